// `zomvara api` on the register: its rooms and a room's cards, and batches
// through their prompts. These suites run on every register backend
// (ZV_TEST_REGISTER, as the register's own suites do).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "api_service.h"
#include "register_support.h"

namespace {

using zvtest::ApiService;

class ApiRegister : public ApiService {
 protected:
  // A fresh register on the suite's backend, named in sys.ini, with these
  // rooms (number, building, floor, room).
  void UseRegister(const std::vector<std::tuple<const char *, int, int, int>> &rooms) {
    zvtest::CreateRegister();
    WriteSysIni("", zvtest::RegisterSection());
    zvtest::Register reg;
    for (const auto &[number, building, floor, room] : rooms)
      reg.AddRoom(number, building, floor, room);
  }
};

}  // namespace

namespace {

using zvtest::ApiService;
using zvtest::HttpAnswer;

// The register's rooms and a room's cards, paged, read beside the card work.
TEST_F(ApiRegister, RoomsAndTheirCardsComeFromTheRegister) {
  token_ = AddToken("desk1");
  UseRegister({{"101", 1, 1, 1}, {"102", 1, 1, 2}, {"201", 1, 2, 1}});
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  const zvtest::ToolRun batch = Tool(
      "batch-card --room 101 --count 1 --guest Li --operator night --check-in 2405061200 "
      "--check-out 9805071200");
  ASSERT_EQ(batch.status, 0) << batch.err;
  ASSERT_TRUE(Start()) << startError;

  const HttpAnswer rooms = Call("GET", "/v1/rooms");
  ASSERT_EQ(rooms.status, 200) << rooms.body;
  EXPECT_EQ(rooms.json()["total"], 3);
  ASSERT_EQ(rooms.json()["rooms"].size(), 3u);
  EXPECT_EQ(rooms.json()["rooms"][0]["room"], "101");
  EXPECT_EQ(rooms.json()["rooms"][0]["cards"], 1);
  const HttpAnswer page = Call("GET", "/v1/rooms?limit=2&offset=2");
  ASSERT_EQ(page.json()["rooms"].size(), 1u);
  EXPECT_EQ(page.json()["rooms"][0]["room"], "201");

  const HttpAnswer cards = Call("GET", "/v1/rooms/101/cards");
  ASSERT_EQ(cards.status, 200) << cards.body;
  ASSERT_EQ(cards.json()["cards"].size(), 1u);
  const auto card = cards.json()["cards"][0];
  EXPECT_EQ(card["valid"], true);
  EXPECT_EQ(card["operator"], "night");
  EXPECT_EQ(card["guest"], "Li");
  EXPECT_EQ(card["check_out"], "2098-05-07T12:00");
  EXPECT_EQ(Call("GET", "/v1/rooms/102/cards").json()["cards"].size(), 0u);

  struct Case {
    const char *target;
    int status;
  } cases[] = {
      {"/v1/rooms/999/cards", 404},         {"/v1/rooms/101", 404},
      {"/v1/rooms?limit=0", 422},           {"/v1/rooms?offset=-1", 422},
      {"/v1/rooms/101/cards?limit=x", 422}, {"/v1/rooms/%27%20or%201%3D1--/cards", 404},
  };
  for (const auto &c : cases) {
    const HttpAnswer a = Call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target << "\n" << a.body;
    EXPECT_EQ(a.header("content-type"), "application/problem+json") << c.target;
  }
}

// A room number comes from the path as it is: '+' is no blank there.
TEST_F(ApiRegister, ARoomNumberIsTakenFromThePathAsItIs) {
  token_ = AddToken("desk1");
  UseRegister({{"1+2", 1, 1, 2}, {"3 4", 1, 3, 4}});
  ASSERT_TRUE(Start()) << startError;
  for (const char *target : {"/v1/rooms/1+2/cards", "/v1/rooms/1%2B2/cards"}) {
    const HttpAnswer a = Call("GET", target);
    EXPECT_EQ(a.status, 200) << target << "\n" << a.body;
    EXPECT_EQ(a.json()["room"], "1+2") << target;
  }
  EXPECT_EQ(Call("GET", "/v1/rooms/3%204/cards").json()["room"], "3 4");
}

}  // namespace

namespace {

using zvtest::ApiService;
using zvtest::HttpAnswer;

// TLS with a certificate made here: the network address is served then,
// with a token.
TEST_F(ApiService, ServesTlsWithACertificateMadeHere) {
  ASSERT_EQ(std::system("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                        "-days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 "
                        ">/dev/null 2>&1"),
            0);
  ASSERT_EQ(chmod("key.pem", 0600), 0);
  token_ = AddToken("desk1");
  EXPECT_FALSE(Start({"--tls-cert", "cert.pem", "--tls-key", "missing.pem"}));
  EXPECT_TRUE(zvtest::Contains(startError, "--tls-cert and --tls-key name a PEM")) << startError;

  ASSERT_TRUE(Start({"--listen", "0.0.0.0:0", "--tls-cert", "cert.pem", "--tls-key", "key.pem"}))
      << startError;
  EXPECT_FALSE(zvtest::Contains(Log(), "WARNING")) << Log();
  const HttpAnswer status = zvtest::Https(port_, "/v1/status", "cert.pem");
  EXPECT_EQ(status.status, 200) << status.body;
  const HttpAnswer none = zvtest::Https(port_, "/v1/cards/current", "cert.pem");
  EXPECT_EQ(none.status, 401);
  const HttpAnswer card = zvtest::Https(port_, "/v1/cards/current", "cert.pem",
                                        {{"Authorization", "Bearer " + token_}});
  EXPECT_EQ(card.status, 404) << card.body;  // no card on the encoder
  // Plain HTTP on the TLS port gets no answer.
  const int plain = zvtest::Connect(port_);
  ASSERT_GE(plain, 0);
  const std::string request = "GET /v1/status HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(write(plain, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EXPECT_FALSE(zvtest::Contains(zvtest::ReadToEnd(plain), "200 OK"));
  close(plain);
}

}  // namespace

namespace {

using zvtest::ApiService;
using zvtest::HttpAnswer;

// Reads a stream of events until `marker` has come; what came.
std::string ReadUntil(int socket, std::string &seen, const std::string &marker) {
  char buffer[4096];
  while (seen.find(marker) == std::string::npos) {
    const ssize_t n = read(socket, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

class ApiBatch : public ApiRegister {
 protected:
  int Follow(const std::string &id) {
    const int s = zvtest::Connect(port_);
    const std::string request = "GET /v1/batches/" + id +
                                "/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_ +
                                "\r\n\r\n";
    EXPECT_EQ(write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    return s;
  }
};

// A two-card batch for one room through its prompts: each card is laid when
// asked, written and recorded with the token's name as the operator.
TEST_F(ApiBatch, ATwoCardBatchGoesThroughItsPrompts) {
  token_ = AddToken("desk1");
  UseRegister({{"101", 1, 1, 1}});
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  const HttpAnswer started =
      Call("POST", "/v1/batches",
           R"({"room":"101","count":2,"guest":"Li",)"
           R"("check_in":"2024-05-06T12:00","check_out":"2098-05-07T12:00"})");
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string id = started.json()["id"];
  const int events = Follow(id);
  std::string seen;
  ReadUntil(events, seen, R"("card":1,"of":2)");
  EXPECT_TRUE(zvtest::Contains(seen, "Content-Type: text/event-stream")) << seen;
  EXPECT_EQ(Call("POST", "/v1/batches/" + id + "/next").status, 202);
  ReadUntil(events, seen, R"("card":2,"of":2)");
  EXPECT_TRUE(zvtest::Contains(seen, R"("card":1,"room":"101","written":true)")) << seen;
  PlaceSiteCard({0x55, 0x66, 0x77, 0x88});
  EXPECT_EQ(Call("POST", "/v1/batches/" + id + "/next").status, 202);
  ReadUntil(events, seen, "event: end");
  ReadUntil(events, seen, "}\n\n");
  close(events);
  EXPECT_TRUE(zvtest::Contains(seen, R"({"written":2,"asked":2,"end":"done"})")) << seen;
  EXPECT_EQ(Call("POST", "/v1/batches/" + id + "/next").status, 409);

  const auto cards = Call("GET", "/v1/rooms/101/cards").json()["cards"];
  ASSERT_EQ(cards.size(), 2u);
  for (const auto &card : cards) {
    EXPECT_EQ(card["operator"], "desk1");
    EXPECT_EQ(card["valid"], true);
  }
}

// A stop request ends a batch that waits for its prompt at once, and starts
// none of the card work still waiting for the encoder: nobody would be
// answered.
TEST_F(ApiBatch, StoppingEndsAWaitingBatchAndStartsNoQueuedCard) {
  token_ = AddToken("desk1");
  UseRegister({{"101", 1, 1, 1}});
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start({"--prompt-timeout", "3600", "--queue-timeout", "3600"})) << startError;
  const HttpAnswer started =
      Call("POST", "/v1/batches",
           R"({"room":"101","count":2,"guest":"Li",)"
           R"("check_in":"2024-05-06T12:00","check_out":"2098-05-07T12:00"})");
  ASSERT_EQ(started.status, 202) << started.body;
  const int events = Follow(started.json()["id"]);
  std::string seen;
  ReadUntil(events, seen, R"("card":1,"of":2)");
  // A card request behind the batch, whose answer never comes.
  const std::string body = zvtest::CardRequest();
  const std::string issue = "POST /v1/cards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                            token_ + "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
  const int waiting = zvtest::Connect(port_);
  ASSERT_GE(waiting, 0);
  ASSERT_EQ(write(waiting, issue.data(), issue.size()), static_cast<ssize_t>(issue.size()));
  EXPECT_EQ(Call("GET", "/v1/status").status, 200);

  EXPECT_EQ(Stop(), 0);
  // The stream closes; its end event may come first, and says so.
  ReadUntil(events, seen, "\"end\":\"stopped\"}\n\n");
  char byte;
  EXPECT_LE(read(events, &byte, 1), 0) << seen;
  close(events);
  close(waiting);
  EXPECT_FALSE(zvtest::Contains(seen, R"("card":1,"room")")) << seen;
  ASSERT_TRUE(Start()) << startError;
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  EXPECT_EQ(Call("GET", "/v1/rooms/101/cards").json()["total"], 0);
}

// The service keeps the last hundred batches for their clients; a batch that
// still waits for the encoder is never the one that makes room.
TEST_F(ApiBatch, AFullListOfBatchesKeepsTheOnesStillWaiting) {
  token_ = AddToken("desk1");
  UseRegister({{"101", 1, 1, 1}});
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start({"--prompt-timeout", "3600", "--queue-timeout", "3600"})) << startError;
  const std::string batch = R"({"room":"101","guest":"Li",)"
                            R"("check_in":"2024-05-06T12:00","check_out":"2098-05-07T12:00"})";
  // The first runs and holds the encoder; the others wait behind it.
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const HttpAnswer started = Call("POST", "/v1/batches", batch);
    ASSERT_EQ(started.status, 202) << started.body;
    ids.push_back(started.json()["id"]);
  }
  const std::string first = *std::min_element(ids.begin() + 1, ids.end());
  ASSERT_EQ(Call("POST", "/v1/batches", batch).status, 202);
  // Still there: it asks for no card yet (409), rather than gone (404).
  const HttpAnswer waiting = Call("POST", "/v1/batches/" + first + "/next");
  EXPECT_EQ(waiting.status, 409) << waiting.body;
  EXPECT_EQ(Stop(), 0);
}

// Nobody answers: the batch ends after its time limit and writes nothing.
TEST_F(ApiBatch, ABatchNobodyAnswersEndsAfterItsTimeLimit) {
  token_ = AddToken("desk1");
  UseRegister({{"101", 1, 1, 1}, {"102", 1, 1, 2}});
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start({"--prompt-timeout", "0.2"})) << startError;
  const std::string stay =
      R"("guest":"Li","check_in":"2024-05-06T12:00","check_out":"2098-05-07T12:00")";
  const HttpAnswer unknown = Call("POST", "/v1/batches", R"({"rooms":["101","999"],)" + stay + "}");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_EQ(unknown.json()["field"], "rooms");
  EXPECT_EQ(Call("POST", "/v1/batches", R"({"rooms":"101",)" + stay + "}").status, 422);
  EXPECT_EQ(Call("POST", "/v1/batches", R"({"room":"101","count":0,)" + stay + "}").status, 422);

  const HttpAnswer started = Call("POST", "/v1/batches", R"({"rooms":["101","102"],)" + stay + "}");
  ASSERT_EQ(started.status, 202) << started.body;
  const int events = Follow(started.json()["id"]);
  std::string seen;
  ReadUntil(events, seen, "event: end");
  ReadUntil(events, seen, "}\n\n");
  close(events);
  EXPECT_TRUE(zvtest::Contains(seen, R"({"written":0,"asked":2,"end":"timed_out"})")) << seen;
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  EXPECT_EQ(Call("GET", "/v1/rooms/101/cards").json()["total"], 0);
}

}  // namespace

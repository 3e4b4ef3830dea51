// `zomvara api` over real HTTP on loopback, against the simulated encoder:
// logins, the card endpoints, bad input, and what a busy or vanished
// encoder or client does.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <thread>

#include "api_service.h"
#include "zomvara.h"

namespace {

using zvtest::ApiService;
using zvtest::CardRequest;
using zvtest::Contains;
using zvtest::HttpAnswer;

TEST_F(ApiService, StatusAnswersWithoutATokenAndShowsNoKey) {
  ASSERT_TRUE(Start()) << startError;
  const HttpAnswer status = Call("GET", "/v1/status");
  ASSERT_EQ(status.status, 200) << status.body;
  const auto doc = status.json();
  EXPECT_EQ(doc["library"], "KV-ALL-Ver2.0");
  EXPECT_TRUE(doc["encoder"]["state"] == "answers" || doc["encoder"]["state"] == "unknown");
  EXPECT_EQ(doc["register"], "sqlite");
  EXPECT_FALSE(Contains(status.body, "key")) << status.body;
  EXPECT_TRUE(Contains(Log(), "listening on 127.0.0.1:")) << Log();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ApiService, OnlyAValidTokenIsLetIn) {
  const std::string desk = AddToken("desk1");
  const std::string gone = AddToken("old-desk");
  ASSERT_TRUE(Start()) << startError;
  ASSERT_EQ(Json("api token remove old-desk", 0)["name"], "old-desk");
  std::string upper = desk;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char *what;
    std::string authorization;
    int status;
  } cases[] = {
      {"no token", "", 401},
      {"not a bearer token", "Basic " + desk, 401},
      {"a wrong token", "Bearer zvt_" + std::string(64, '0'), 401},
      {"a removed token", "Bearer " + gone, 401},
      {"the token (no card on the encoder)", "Bearer " + desk, 404},
      {"the token, the scheme in lower case", "bearer " + desk, 404},
      {"the token in upper case", "Bearer " + upper, 401},
  };
  for (const auto &c : cases) {
    zvtest::HttpHeaders headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    const HttpAnswer a = zvtest::Http(port_, "GET", "/v1/cards/current", "", headers);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    if (c.status == 401) {
      EXPECT_EQ(a.header("content-type"), "application/problem+json") << c.what;
      EXPECT_EQ(a.json()["status"], 401) << c.what;
    }
  }
  const auto list = Json("api token list", 0);
  ASSERT_EQ(list["tokens"].size(), 1u);
  EXPECT_EQ(list["tokens"][0]["name"], "desk1");
  // The file keeps hashes only.
  EXPECT_FALSE(Contains(zvtest::ReadFile("api-tokens.json"), desk));
}

TEST_F(ApiService, APeerThatKeepsFailingIsSlowedDown) {
  token_ = AddToken("desk1");
  ASSERT_TRUE(Start()) << startError;
  const std::string right = token_;
  token_ = "zvt_wrong";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Call("GET", "/v1/rooms").status, 401) << i;
  // Even the right token waits now: the address is what is slowed down.
  token_ = right;
  const HttpAnswer slowed = Call("GET", "/v1/rooms");
  EXPECT_EQ(slowed.status, 429) << slowed.body;
  EXPECT_FALSE(slowed.header("retry-after").empty());
  // The status stays open.
  EXPECT_EQ(Call("GET", "/v1/status").status, 200);
}

TEST_F(ApiService, RefusesATokensFileOthersCanRead) {
  AddToken("desk1");
  ASSERT_EQ(chmod("api-tokens.json", 0644), 0);
  EXPECT_FALSE(Start());
  EXPECT_TRUE(Contains(startError, "api-tokens.json has mode 644")) << startError;
  EXPECT_TRUE(Contains(startError, "chmod 600")) << startError;
  const zvtest::ToolRun list = Tool("api token list");
  EXPECT_EQ(list.status, 66) << list.err;
  EXPECT_TRUE(Contains(list.err, "mode 644")) << list.err;
}

TEST_F(ApiService, RefusesANetworkAddressWithoutTokensAndTls) {
  EXPECT_FALSE(Start({"--listen", "0.0.0.0:0"}));
  EXPECT_TRUE(Contains(startError, "refusing to listen on 0.0.0.0:0")) << startError;
  EXPECT_TRUE(Contains(startError, "--insecure-network")) << startError;
  AddToken("desk1");
  EXPECT_FALSE(Start({"--listen", "0.0.0.0:0"})) << "tokens without TLS";

  ASSERT_TRUE(Start({"--listen", "0.0.0.0:0", "--insecure-network"})) << startError;
  EXPECT_TRUE(Contains(Log(), "WARNING: --insecure-network")) << Log();
  EXPECT_EQ(Call("GET", "/v1/status").status, 200);
}

// The refusals at start and those of a token's name speak the user's
// language, as the rest of the tool does.
TEST_F(ApiService, StartAndTokenRefusalsSpeakTheUsersLanguage) {
  AddToken("desk1");
  const char *english = "LANGUAGE= LC_ALL=C.UTF-8";
  const char *chinese = "LANGUAGE= LC_ALL=zh_CN.UTF-8";
  const struct {
    const char *locale;
    std::string args;
    int status;
    std::vector<std::string> parts;
  } cases[] = {
      {english, "api --listen nowhere", 64, {"--listen 'nowhere' is not ADDRESS:PORT"}},
      {chinese, "api --listen nowhere", 64, {"--listen 'nowhere' 不是 地址:端口", "例如给出"}},
      {english, "api --listen 0.0.0.0:0", 64, {"refusing to listen on 0.0.0.0:0"}},
      {chinese, "api --listen 0.0.0.0:0", 64, {"拒绝在 0.0.0.0:0 上监听", "承担风险"}},
      {chinese, "api token add 'front desk'", 65, {"令牌名称不能含空白或控制字符"}},
      {chinese, "api token add " + std::string(65, 'a'), 65, {"令牌名称须为 1 到 64 个字节"}},
      {chinese, "api token add desk1", 73, {"名为 desk1 的令牌已存在"}},
  };
  for (const auto &c : cases) {
    const zvtest::ToolRun run = Tool(c.args, c.locale);
    EXPECT_EQ(run.status, c.status) << c.locale << " " << c.args << "\n" << run.err;
    for (const auto &part : c.parts)
      EXPECT_TRUE(Contains(run.err, part)) << c.locale << " " << c.args << "\n" << run.err;
  }
  ASSERT_EQ(chmod("api-tokens.json", 0644), 0);
  for (const char *args : {"api", "api token list"}) {
    const zvtest::ToolRun run = Tool(args, chinese);
    EXPECT_EQ(run.status, 66) << args << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, "api-tokens.json 的权限为 644")) << args << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, "chmod 600")) << args << "\n" << run.err;
  }
  EXPECT_TRUE(Contains(Tool("api", chinese).err, "无法使用令牌文件"));

  // The log speaks the user's language too; the HTTP answers are for
  // programs and stay as they are.
  ASSERT_EQ(chmod("api-tokens.json", 0600), 0);
  locale_ = "zh_CN.UTF-8";
  ASSERT_TRUE(Start({"--listen", "0.0.0.0:0", "--insecure-network"})) << startError;
  EXPECT_TRUE(Contains(Log(), "警告：--insecure-network：在 0.0.0.0:0 上监听但没有 TLS")) << Log();
  EXPECT_TRUE(Contains(Log(), "正在 0.0.0.0:")) << Log();
  const HttpAnswer refused = Call("GET", "/v1/cards/current");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.json()["title"], "A token is needed") << refused.body;
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(Contains(Log(), "正在停止")) << Log();
}

TEST_F(ApiService, IssuesReadsAndCancelsACard) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x1A, 0x2B, 0x3C, 0x4D});
  ASSERT_TRUE(Start({"-v"})) << startError;
  const HttpAnswer issued = Call("POST", "/v1/cards", CardRequest(1, 2, 3));
  ASSERT_EQ(issued.status, 201) << issued.body;
  EXPECT_EQ(issued.header("location"), "/v1/cards/current");
  const auto card = issued.json();
  // The keys of `zomvara read --json --as summary`.
  const auto tool = Json("read --as summary", 0);
  for (const char *key : {"type", "building", "floor", "room", "sub_room", "serial_hex", "serial",
                          "check_in", "check_out", "issue_type", "summary"}) {
    EXPECT_EQ(card[key], tool[key]) << key;
  }
  EXPECT_EQ(card["serial_hex"], "1A2B3C4D");
  EXPECT_EQ(card["check_out"], "2098-05-07T12:00");

  const HttpAnswer read = Call("GET", "/v1/cards/current");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["room"], 3);
  EXPECT_EQ(read.json()["blank"], false);

  // Only a blank card is issued.
  const HttpAnswer again = Call("POST", "/v1/cards", CardRequest(4, 5, 6));
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.json()["code"], 9);
  EXPECT_EQ(again.header("content-type"), "application/problem+json");

  EXPECT_EQ(Call("DELETE", "/v1/cards/current").status, 200);
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  const HttpAnswer nothing = Call("DELETE", "/v1/cards/current");
  EXPECT_EQ(nothing.status, 409) << nothing.body;
  EXPECT_EQ(nothing.json()["code"], 7);
  // The operator is the token's name in the log.
  EXPECT_TRUE(Contains(Log(), "127.0.0.1 desk1 POST /v1/cards -> 201")) << Log();
}

TEST_F(ApiService, NoCardAndASilentEncoderAreTold) {
  token_ = AddToken("desk1");
  ASSERT_TRUE(Start({"--queue-timeout", "60"})) << startError;
  const HttpAnswer none = Call("GET", "/v1/cards/current");
  EXPECT_EQ(none.status, 404) << none.body;
  EXPECT_EQ(none.json()["code"], 1);
  EXPECT_EQ(none.json()["reason"], 7);  // ZV_REASON_NO_CARD

  // The encoder's device gone (unplugged for good).
  sim().stop();
  const HttpAnswer silent = Call("POST", "/v1/cards", CardRequest());
  EXPECT_EQ(silent.status, 503) << silent.body;
  EXPECT_FALSE(silent.header("retry-after").empty());
  EXPECT_FALSE(silent.json()["reason_text"].get<std::string>().empty());
  EXPECT_EQ(Call("GET", "/v1/status").json()["encoder"]["state"], "silent");
}

// Bad input: the field named, nothing written, and the next client served.
TEST_F(ApiService, BadInputNamesTheFieldAndWritesNothing) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  const std::string in = R"("check_in":"2024-05-06T12:00")";
  const std::string out = R"("check_out":"2098-05-07T12:00")";
  const std::string room = R"("building":1,"floor":2,"room":3)";
  struct Case {
    std::string body;
    int status;
    const char *field;
  } cases[] = {
      {"{\"building\":1,", 400, ""},
      {"[1,2,3]", 400, ""},
      {"{" + room + "," + in + "}", 422, "check_out"},
      {R"({"building":"1","floor":2,"room":3,)" + in + "," + out + "}", 422, "building"},
      {R"({"building":1,"floor":2,"room":256,)" + in + "," + out + "}", 422, "room"},
      {R"({"building":-1,"floor":2,"room":3,)" + in + "," + out + "}", 422, "building"},
      {"{" + room + R"(,"check_in":"2024-02-30T12:00",)" + out + "}", 422, "check_in"},
      {"{" + room + R"(,"check_in":"2024-05-06T25:00",)" + out + "}", 422, "check_in"},
      {"{" + room + R"(,"check_in":"2024-05-06 12:00",)" + out + "}", 422, "check_in"},
      {"{" + room + R"(,"check_in":20240506,)" + out + "}", 422, "check_in"},
      {"{" + room + "," + in + R"(,"check_out":"2001-01-01T12:00"})", 422, "check_out"},
      {"{" + room + R"(,"check_in":"2097-05-06T12:00","check_out":"2097-05-06T11:00"})", 422,
       "check_out"},
      {"{" + room + "," + in + "," + out + R"(,"type":16})", 422, "type"},
      {"{" + room + "," + in + "," + out + R"(,"type":"0"})", 422, "type"},
      {"{" + room + "," + in + "," + out + R"(,"issue_type":1})", 422, "issue_type"},
      {"{" + room + "," + in + "," + out + R"(,"checkout":"x"})", 422, "checkout"},
      {"{" + in + "," + out + R"(,"type":4})", 422, "cleaner"},
  };
  for (const auto &c : cases) {
    const HttpAnswer a = Call("POST", "/v1/cards", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << "\n" << a.body;
    EXPECT_EQ(a.header("content-type"), "application/problem+json") << c.body;
    if (*c.field) {
      EXPECT_EQ(a.json()["field"], c.field) << c.body << "\n" << a.body;
    }
  }
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  // A card of another type, from the same fields.
  const HttpAnswer floorCard =
      Call("POST", "/v1/cards",
           "{" + std::string(R"("building":7,"floor":8,)") + in + "," + out + R"(,"type":3})");
  ASSERT_EQ(floorCard.status, 201) << floorCard.body;
  EXPECT_EQ(floorCard.json()["type"], 3);
  EXPECT_EQ(floorCard.json()["floor"], 8);
}

TEST_F(ApiService, ABodyOver64KiBIsRefusedAndTheNextClientServed) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  for (const char *path : {"/v1/cards", "/v1/batches"}) {
    const HttpAnswer big = Call("POST", path, std::string(10 * 1024 * 1024, ' '));
    EXPECT_EQ(big.status, 413) << path << ": " << big.body;
    EXPECT_EQ(big.json()["status"], 413) << path;
  }
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
}

TEST_F(ApiService, ASlowOrVanishedClientIsDroppedAndTheNextServed) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start({"--read-timeout", "0.2"})) << startError;
  const std::string body = CardRequest();
  const std::string head = "POST /v1/cards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_ +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Slow: half the body, then nothing; the service closes after its read
  // timeout (or answers 408).
  const int slow = zvtest::Connect(port_);
  ASSERT_GE(slow, 0);
  const std::string half = head + body.substr(0, body.size() / 2);
  ASSERT_EQ(write(slow, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  const std::string got = zvtest::ReadToEnd(slow);
  close(slow);
  EXPECT_TRUE(got.empty() || Contains(got, " 408 ")) << got;
  // Gone: the request cut off in the middle.
  const int gone = zvtest::Connect(port_);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(write(gone, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  close(gone);

  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  EXPECT_EQ(Call("POST", "/v1/cards", body).status, 201);
}

// Requests sent one after the other without waiting for the answers, on
// one connection: each is answered, in order.
TEST_F(ApiService, PipelinedRequestsAreEachAnswered) {
  ASSERT_TRUE(Start()) << startError;
  const int s = zvtest::Connect(port_);
  ASSERT_GE(s, 0);
  const std::string requests =
      "GET /v1/status HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /v1/nothing HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /v1/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(s, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  const std::string got = zvtest::ReadToEnd(s);
  close(s);
  std::vector<std::string> statuses;
  for (size_t at = 0; (at = got.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
    statuses.push_back(got.substr(at + 9, 3));
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "401", "200"})) << got;
}

// Twenty desks at once on one encoder: each is answered, one card is
// written, the others find it written.
TEST_F(ApiService, ManyClientsAreServedOneCardAtATime) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start({"--queue-timeout", "120"})) << startError;
  std::vector<std::future<HttpAnswer>> answers;
  for (int i = 0; i < 20; ++i) {
    answers.push_back(std::async(
        std::launch::async, [this, i] { return Call("POST", "/v1/cards", CardRequest(1, 2, i)); }));
  }
  int written = 0, refused = 0, writtenRoom = -1;
  for (auto &a : answers) {
    const HttpAnswer answer = a.get();
    if (answer.status == 201) {
      ++written;
      writtenRoom = answer.json()["room"];
    }
    if (answer.status == 409) ++refused;
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(refused, 19);
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["room"], writtenRoom);
}

// A request that waits too long for the encoder gets 503 and never starts.
TEST_F(ApiService, ARequestWaitingTooLongGets503) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start({"--queue-timeout", "0.3"})) << startError;
  // Behind the probe of the start, which the fault must not meet.
  ASSERT_EQ(Call("GET", "/v1/cards/current").status, 200);
  ClearRequests();
  // The first request's read of the card takes long: the encoder waits
  // before it answers.
  sim().injectFault(zv::sim::Fault::Delay(std::chrono::milliseconds(900)).atRequest(1));
  auto first = std::async(std::launch::async, [this] { return Call("GET", "/v1/cards/current"); });
  ASSERT_TRUE(sim().waitForRequests(1, std::chrono::seconds(10)));
  const HttpAnswer second = Call("POST", "/v1/cards", CardRequest());
  EXPECT_EQ(second.status, 503) << second.body;
  EXPECT_FALSE(second.header("retry-after").empty());
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
}

// The encoder unplugged in the middle of an issue: 503, and the card is
// not left half written.
TEST_F(ApiService, AnEncoderUnpluggedMidIssueGets503) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  ASSERT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  ClearRequests();
  // The open's identify, the card's select, its authentication and reads:
  // the encoder goes during the writes.
  sim().injectFault(zv::sim::Fault::Unplug(std::chrono::milliseconds(100)).atRequest(12));
  const HttpAnswer cut = Call("POST", "/v1/cards", CardRequest());
  EXPECT_EQ(cut.status, 503) << cut.body;
  EXPECT_FALSE(cut.header("retry-after").empty());
  // Back on a new device: the card is blank or holds no valid card.
  ASSERT_TRUE(sim().waitForRequests(0, std::chrono::seconds(1)));
  const HttpAnswer after = Call("GET", "/v1/cards/current");
  EXPECT_TRUE(after.status == 200 || after.status == 422) << after.body;
  if (after.status == 200 && !after.json()["blank"].get<bool>())
    ADD_FAILURE() << "a half-written card reads as valid: " << after.body;
}

// Headers and paths may carry bytes that are no UTF-8; the answer that
// echoes them must not end the service, with or without a token.
TEST_F(ApiService, BytesThatAreNoUtf8AreAnsweredAndTheServiceStaysUp) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
  const std::string body = CardRequest();
  const struct {
    const char *what;
    std::string request;
    const char *status;
  } cases[] = {
      {"an origin", "OPTIONS /v1/cards HTTP/1.1\r\nHost: x\r\nOrigin: http://\xff\xfe\r\n",
       " 403 "},
      {"a path", "GET /v1/\xff\xfe HTTP/1.1\r\nHost: x\r\n" + auth, " 404 "},
      {"a batch's path", "GET /v1/batches/\xff/events HTTP/1.1\r\nHost: x\r\n" + auth, " 404 "},
      {"an Idempotency-Key",
       "POST /v1/cards HTTP/1.1\r\nHost: x\r\n" + auth + "Idempotency-Key: k\xff\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n",
       " 422 "},
  };
  for (const auto &c : cases) {
    const int s = zvtest::Connect(port_);
    ASSERT_GE(s, 0) << c.what;
    const std::string request =
        c.request + "Connection: close\r\n\r\n" + (Contains(c.request, "POST") ? body : "");
    ASSERT_EQ(write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const std::string got = zvtest::ReadToEnd(s);
    close(s);
    EXPECT_TRUE(Contains(got.substr(0, got.find('\n')), c.status)) << c.what << ":\n" << got;
  }
  // Nothing was written, and the service still answers.
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);
  EXPECT_EQ(Call("GET", "/v1/status").status, 200);
  EXPECT_EQ(Stop(), 0);
}

// The card is written but taken away before it reads back: 201 still, with
// the serial the write gave, as the contract describes.
TEST_F(ApiService, ACardWrittenButNotReadBackIsStillAnswered201) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  // How many requests an issue with its read-back takes.
  const int issue = static_cast<int>(RequestsOfAnIssue().size());
  ASSERT_FALSE(HasFailure());
  // Gone before the read-back's last request.
  sim().injectFault(zv::sim::Fault::RemoveCardAfter(issue - 1));
  const HttpAnswer written = Call("POST", "/v1/cards", CardRequest());
  EXPECT_EQ(written.status, 201) << written.body;
  EXPECT_EQ(written.json()["serial_hex"], "11223344") << written.body;
  EXPECT_EQ(written.header("location"), "/v1/cards/current");
}

// Taken away after its trailer was written, before the write read it back:
// the card may open the room, and no 404 invites a second card.
TEST_F(ApiService, ACardTakenAwayMidWriteMayOpenAndGets409) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  const auto requests = RequestsOfAnIssue();
  ASSERT_FALSE(HasFailure());
  // The trailer's write: block 47 and its 16 bytes.
  const auto trailer = std::find_if(requests.begin(), requests.end(),
                                    [](const auto &r) { return r.size() > 3 && r[2] == 0x2F; });
  ASSERT_NE(trailer, requests.end());
  sim().injectFault(
      zv::sim::Fault::RemoveCardAfter(static_cast<int>(trailer - requests.begin()) + 1));
  const HttpAnswer left = Call("POST", "/v1/cards", CardRequest());
  EXPECT_EQ(left.status, 409) << left.body;
  EXPECT_EQ(left.json()["type"], "urn:zomvara:problem:card-may-open") << left.body;
  EXPECT_EQ(left.json()["reason"], ZV_REASON_CARD_LEFT) << left.body;
  EXPECT_TRUE(Contains(left.json()["reason_text"], "may open room")) << left.body;
  EXPECT_TRUE(Contains(left.json()["detail"], "DELETE /v1/cards/current")) << left.body;
}

TEST_F(ApiService, StopsOnSigtermAndOnlyKnownPathsAnswer) {
  token_ = AddToken("desk1");
  ASSERT_TRUE(Start()) << startError;
  EXPECT_EQ(Call("GET", "/v1/nothing").status, 404);
  EXPECT_EQ(Call("PUT", "/v1/cards").status, 405);
  EXPECT_EQ(Call("POST", "/v1/status").status, 405);
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(Contains(Log(), "stopping")) << Log();
}

}  // namespace

namespace {

using zvtest::ApiService;
using zvtest::CardRequest;
using zvtest::HttpAnswer;

// A retry with the key of a request that wrote a card gets the first answer
// and writes nothing, also after a restart; another body with the key is
// refused.
TEST_F(ApiService, AnIdempotencyKeyAnswersARetryWithTheFirstAnswer) {
  token_ = AddToken("desk1");
  const std::string other = AddToken("desk2");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  const zvtest::HttpHeaders key{{"Idempotency-Key", "stay-4711"}};
  const HttpAnswer first = Call("POST", "/v1/cards", CardRequest(1, 2, 3), key);
  ASSERT_EQ(first.status, 201) << first.body;
  // Cancelled in between: a retry that wrote again would leave a card.
  ASSERT_EQ(Call("DELETE", "/v1/cards/current").status, 200);

  const HttpAnswer retry = Call("POST", "/v1/cards", CardRequest(1, 2, 3), key);
  EXPECT_EQ(retry.status, 201);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(retry.header("idempotent-replayed"), "true");
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);

  const HttpAnswer changed = Call("POST", "/v1/cards", CardRequest(1, 2, 4), key);
  EXPECT_EQ(changed.status, 422) << changed.body;
  EXPECT_EQ(changed.json()["field"], "Idempotency-Key");

  // The keys are kept beside the tokens, for their owner only.
  struct stat st {};
  ASSERT_EQ(stat("api-tokens-keys.json", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(Stop(), 0);
  ASSERT_TRUE(Start()) << startError;
  const HttpAnswer afterRestart = Call("POST", "/v1/cards", CardRequest(1, 2, 3), key);
  EXPECT_EQ(afterRestart.body, first.body);
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], true);

  // Keys are the token's own: another desk's same key is a new request.
  token_ = other;
  const HttpAnswer otherDesk = Call("POST", "/v1/cards", CardRequest(1, 2, 3), key);
  EXPECT_EQ(otherDesk.status, 201);
  EXPECT_TRUE(otherDesk.header("idempotent-replayed").empty());
  EXPECT_EQ(Call("GET", "/v1/cards/current").json()["blank"], false);
}

// The connection drops right after the request is sent: the retry with the
// same key waits for the first request's answer instead of writing again.
TEST_F(ApiService, ARetryAfterADroppedConnectionWritesOneCard) {
  token_ = AddToken("desk1");
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(Start()) << startError;
  ASSERT_EQ(Call("GET", "/v1/cards/current").status, 200);
  ClearRequests();
  // Slow enough that the retry comes while the first one runs.
  sim().injectFault(zv::sim::Fault::Delay(std::chrono::milliseconds(300)).atRequest(1));
  const std::string body = CardRequest(1, 2, 3);
  const std::string request =
      "POST /v1/cards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token_ +
      "\r\nIdempotency-Key: k-dropped\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const int dropped = zvtest::Connect(port_);
  ASSERT_GE(dropped, 0);
  ASSERT_EQ(write(dropped, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  close(dropped);
  ASSERT_TRUE(sim().waitForRequests(1, std::chrono::seconds(10)));

  const HttpAnswer retry = Call("POST", "/v1/cards", body, {{"Idempotency-Key", "k-dropped"}});
  EXPECT_EQ(retry.status, 201) << retry.body;
  EXPECT_EQ(retry.header("idempotent-replayed"), "true");
  EXPECT_EQ(retry.json()["room"], 3);
  const HttpAnswer again = Call("POST", "/v1/cards", body, {{"Idempotency-Key", "k-dropped"}});
  EXPECT_EQ(again.body, retry.body);
}

}  // namespace

namespace {

using zvtest::ApiService;
using zvtest::HttpAnswer;

// A page of another origin is answered only for the origins allowed.
TEST_F(ApiService, OnlyTheAllowedOriginsGetCors) {
  token_ = AddToken("desk1");
  ASSERT_TRUE(Start({"--allow-origin", "https://desk.example"})) << startError;
  const zvtest::HttpHeaders preflight{{"Origin", "https://desk.example"},
                                      {"Access-Control-Request-Method", "POST"}};
  const HttpAnswer allowed = Call("OPTIONS", "/v1/cards", "", preflight);
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.header("access-control-allow-origin"), "https://desk.example");
  EXPECT_TRUE(zvtest::Contains(allowed.header("access-control-allow-headers"), "Authorization"));
  const HttpAnswer other = Call("OPTIONS", "/v1/cards", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(other.status, 403);
  EXPECT_TRUE(other.header("access-control-allow-origin").empty());

  EXPECT_EQ(Call("GET", "/v1/status", "", {{"Origin", "https://desk.example"}})
                .header("access-control-allow-origin"),
            "https://desk.example");
  EXPECT_TRUE(Call("GET", "/v1/status", "", {{"Origin", "https://evil.example"}})
                  .header("access-control-allow-origin")
                  .empty());
  // The page itself, from the service's own origin.
  const HttpAnswer page = Call("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(zvtest::Contains(page.header("content-type"), "text/html"));
  EXPECT_TRUE(zvtest::Contains(page.body, "/desk.js"));
}

}  // namespace

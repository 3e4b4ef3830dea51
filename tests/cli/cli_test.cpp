// The zomvara tool against the simulated encoder: what a person or a script
// sees, in text and in JSON, and the exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "zomvara_tool.h"

namespace {

using zvtest::Contains;
using zvtest::ToolRun;
using zvtest::ZomvaraTool;

TEST_F(ZomvaraTool, IssuesReadsAndCancelsAGuestCard) {
  PlaceSiteCard({0x1A, 0x2B, 0x3C, 0x4D});
  // The two dates are given in different forms on purpose; both must come out alike. The dates are
  // past, hence --allow-past.
  const ToolRun issued = Tool("issue --allow-past 1-2-3 2405061200 \"2024-05-07 12:00\"");
  ASSERT_EQ(issued.status, 0) << issued.err;
  // The value is the building, floor and room at three digits each, then both times: 001002003,
  // 2405061200, 2405071200.
  EXPECT_TRUE(Contains(issued.out, "room_and_times: 00100200324050612002405071200\n"));
  EXPECT_TRUE(Contains(issued.out, "check_out: 2024-05-07T12:00\n"));

  const ToolRun read = Tool("read");
  EXPECT_EQ(read.status, 0) << read.err;
  // The whole output is compared, so the order of the lines is fixed too. The serial takes the
  // first card byte as the highest: 0x1A2B3C4D is 439041101.
  EXPECT_EQ(read.out,
            "reply: {type:1,chainNo:\"12345678\",\"001002003\",\"2024-05-06 12:00\","
            "\"2024-05-07 12:00\",\"439041101\"}\n"
            "chain_no: 12345678\nbuilding: 1\nfloor: 2\nroom: 3\n"
            "check_in: 2024-05-06T12:00\ncheck_out: 2024-05-07T12:00\n"
            "serial_hex: 1A2B3C4D\nserial: 439041101\n");

  EXPECT_EQ(Json("cancel", 0)["code"], 0);
  // Cancelling leaves a card that can still be found but holds no stay, so the read ends with 7
  // and must not carry a reply.
  const auto blank = Json("read", 7);
  EXPECT_EQ(blank["message"], "blank card");
  EXPECT_EQ(blank["library_message"], "新卡");
  EXPECT_FALSE(blank.contains("reply"));
}

// Every form of a read gives the serial as serial_hex and serial, and dates
// as YYYY-MM-DDTHH:MM; the reply and the summary also come parsed.
TEST_F(ZomvaraTool, EveryReadFormSpeaksOneSchema) {
  // This serial has its top bit set: 0x80000001 is 2147483649, just past the largest signed 32-bit
  // number, so a signed conversion anywhere would show up as a negative value.
  PlaceSiteCard({0x80, 0x00, 0x00, 0x01});
  const auto issued = Json("issue-data --allow-past \"T3|R7-8|D2405061200|O2405071200\"", 0);
  EXPECT_EQ(issued["serial_hex"], "80000001");
  EXPECT_EQ(issued["serial"], 2147483649LL);

  const auto summary = Json("read --as summary", 0);
  // The room was given as R7-8 without a third part, and it reads back as 0.
  EXPECT_EQ(summary["summary"], "T3|R7-8-0|S0|C80000001|D2405061200|O2405071200|L0");
  EXPECT_EQ(summary["type"], 3);
  EXPECT_EQ(summary["building"], 7);
  EXPECT_EQ(summary["floor"], 8);
  EXPECT_EQ(summary["sub_room"], 0);
  EXPECT_EQ(summary["check_in"], "2024-05-06T12:00");
  EXPECT_EQ(summary["check_out"], "2024-05-07T12:00");
  EXPECT_EQ(summary["issue_type"], false);
  EXPECT_EQ(summary["library_message"], "操作成功");

  for (const char *form : {"reply", "room", "summary", "serial", "number", "info"}) {
    const auto json = Json(std::string("read --as ") + form, 0);
    EXPECT_EQ(json["command"], "read") << form;
    EXPECT_EQ(json["code"], 0) << form;
    EXPECT_EQ(json["serial_hex"], "80000001") << form;
    EXPECT_EQ(json["serial"], 2147483649LL) << form;
    // Not every form has to carry times, so the date format is checked only where the key is
    // present.
    if (json.contains("check_in")) {
      EXPECT_EQ(json["check_in"], "2024-05-06T12:00") << form;
    }
  }
  const auto info = Json("read --as info", 0);
  EXPECT_EQ(info["card_name"], "GuestCard");
  EXPECT_EQ(info["check_out"], "2024-05-07T12:00");
}

TEST_F(ZomvaraTool, FailureIsExplainedWithTheLibrarysTextAndExitCode) {
  const ToolRun run = Tool("read");  // no card on the encoder
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, "zomvara read: no card on the encoder [no card] (code 1)"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "Lay a card on the encoder"));

  // A failed command prints no data as if it had worked.
  const ToolRun issue = Tool("issue --allow-past 1-2-3 2405061200 2405071200");
  EXPECT_EQ(issue.status, 1);
  EXPECT_EQ(issue.out, "");

  // The same failure as JSON: message follows the user's language while library_message keeps the
  // library's Chinese text, and the data key of a successful issue must be absent.
  const auto json = Json("issue --allow-past 1-2-3 2405061200 2405071200", 1);
  EXPECT_EQ(json["code"], 1);
  EXPECT_EQ(json["message"], "no card");
  EXPECT_EQ(json["library_message"], "无卡");
  EXPECT_TRUE(json["error"].is_string());
  EXPECT_TRUE(json.contains("hint"));
  EXPECT_FALSE(json.contains("room_and_times"));
}

TEST_F(ZomvaraTool, DeviceFailureNamesTheSettingsToCheck) {
  // Port 3 is redirected by the [ports] section to a path that does not exist, so the advice has
  // to name that section as the place to look.
  zvtest::WriteFile("sys.ini", "[sys]\ncom=3\n[ports]\nCOM3=" +
                                   (workdir_.path() / "nothing-here").string() + "\n");
  const ToolRun run = Tool("beep");
  EXPECT_EQ(run.status, 4);
  EXPECT_TRUE(Contains(run.err, "[ports]")) << run.err;
}

TEST_F(ZomvaraTool, RegisterCommandsMakeAndListRooms) {
  EXPECT_EQ(Tool("db create").status, 0);
  const ToolRun again = Tool("db create");
  EXPECT_EQ(again.status, 73);  // never replaces a register
  EXPECT_TRUE(Contains(again.err, "already exists")) << again.err;
  EXPECT_EQ(Tool("db add-room 101 1 2 3").status, 0);
  // The room number 101 is already taken, so a different room id does not make the entry
  // acceptable.
  EXPECT_EQ(Tool("db add-room 101 1 2 4").status, 65);
  const ToolRun wide = Tool("db add-room 102 1 2 300");
  EXPECT_EQ(wide.status, 65);
  EXPECT_TRUE(Contains(wide.err, "room id 300 is outside 0-255")) << wide.err;
  EXPECT_EQ(Tool("db add-room --status room_dirty 12 10 20 30").status, 0);
  const auto rooms = Json("db rooms", 0)["rooms"];
  // This must stop the test on failure, because the entries are indexed next. A count of two also
  // shows that neither refused room was stored.
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0]["room_id"], 3);
  EXPECT_EQ(rooms[0]["status"], "room_empty");

  // People get an aligned table.
  EXPECT_EQ(Tool("db rooms").out,
            "ROOM  BUILDING  FLOOR  ROOM ID  CARDS  STATUS\n"
            "101   1         2      3        0      room_empty\n"
            "12    10        20     30       0      room_dirty\n");
  EXPECT_EQ(Tool("db rooms -f missing.db").status, 66);
}

TEST_F(ZomvaraTool, BatchIssuesWithTheRegisterAndShowsThePrompt) {
  ASSERT_EQ(Tool("db create").status, 0);
  ASSERT_EQ(Tool("db add-room 101 1 2 3").status, 0);
  PlaceSiteCard({0x0A, 0x0B, 0x0C, 0x0D});
  // The prompt goes to standard error, which keeps standard output a single JSON object that can
  // be parsed even while the batch talks to the user.
  const ToolRun run = Tool(
      "--json batch-card --room 101 --count 1 --guest 李 --check-in 2405061200 "
      "--check-out \"2024-05-07 12:00\"");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["written"], 1);
  EXPECT_TRUE(Contains(run.err, "Note: cards in all: 1; lay card 1 on the encoder")) << run.err;
  const auto rooms = Json("db rooms", 0)["rooms"];
  // The batch must update the register as well as the card: the room began with no cards and the
  // status room_empty.
  EXPECT_EQ(rooms[0]["cards"], 1);
  EXPECT_EQ(rooms[0]["status"], "room_used");
  // The serial is written without its leading zero here: bytes 0A 0B 0C 0D give A0B0C0D after the
  // letter C.
  EXPECT_EQ(Json("read --as summary", 0)["summary"],
            "T0|R1-2-3|S0|CA0B0C0D|D2405061200|O2405071200|L0");
}

TEST_F(ZomvaraTool, ServeAnswersPeersUntilInterrupted) {
  Service service = StartService();
  ASSERT_GE(service.pid, 0);
  // The tool names the port the system chose before it waits.
  const size_t at = service.said.find("listening on 0.0.0.0:");
  ASSERT_NE(at, std::string::npos) << service.said;
  // The text searched for is 21 characters long, so the port starts right after it, and stoi stops
  // at the first character that is not a digit.
  const int port = std::stoi(service.said.substr(at + 21));

  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The service listens on all interfaces, so loopback reaches it.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(sock, "E", 1), 1);
  // A lone E is answered with empty fields and placeholder times. The loop stops at the expected
  // length, so it does not depend on the service closing the connection.
  const std::string expected = "|T|R|N|C|D189912300000|O189912300000|Q0";
  std::string reply;
  char c;
  while (reply.size() < expected.size() && read(sock, &c, 1) == 1) reply += c;
  close(sock);
  EXPECT_EQ(reply, expected);

  const int status = StopService(service);
  // The exit status can only be read if the process ended by itself, so this is checked before it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

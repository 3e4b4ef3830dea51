// The zomvara tool against the simulated encoder: what a person or a script
// sees, in text and in JSON, and the exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "zv_sim_fixture.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

class ZomvaraTool : public zvtest::SimulatedEncoderTest {
 protected:
  // Runs the tool in the test's workdir with standard input closed.
  ToolRun Tool(const std::string &args) {
    const std::string errFile = (workdir_.path() / "stderr.txt").string();
    const std::string command = std::string(ZV_CLI_PATH) + " " + args + " </dev/null 2>" + errFile;
    ToolRun run;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = zvtest::ReadFile(errFile);
    return run;
  }
  nlohmann::json Json(const std::string &args, int expectedStatus) {
    const ToolRun run = Tool("--json " + args);
    EXPECT_EQ(run.status, expectedStatus) << args << "\n" << run.out << run.err;
    return nlohmann::json::parse(run.out);
  }
};

TEST_F(ZomvaraTool, IssuesReadsAndCancelsAGuestCard) {
  PlaceSiteCard({0x1A, 0x2B, 0x3C, 0x4D});
  const ToolRun issued = Tool("issue 1-2-3 2405061200 \"2024-05-07 12:00\"");
  ASSERT_EQ(issued.status, 0) << issued.err;
  EXPECT_NE(issued.out.find("room_and_times: 00100200324050612002405071200"), std::string::npos);

  const ToolRun read = Tool("read");
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "reply: {type:1,chainNo:\"12345678\",\"001002003\",\"2024-05-06 12:00\","
            "\"2024-05-07 12:00\",\"439041101\"}\n");

  const auto summary = Json("read --as summary", 0);
  EXPECT_EQ(summary["summary"], "T0|R1-2-3|S0|C1A2B3C4D|D2405061200|O2405071200|L0");
  EXPECT_EQ(summary["message"], "操作成功");

  const auto room = Json("read --as room", 0);
  EXPECT_EQ(room["building"], 1);
  EXPECT_EQ(room["check_out"], "2024-05-07 12:00");
  EXPECT_EQ(room["card_number_hex"], "1A2B3C4D");

  EXPECT_EQ(Json("cancel", 0)["code"], 0);
  const auto blank = Json("read", 7);
  EXPECT_EQ(blank["message"], "新卡");
  EXPECT_FALSE(blank.contains("reply"));
}

TEST_F(ZomvaraTool, IssueDataAndSerialNumbers) {
  PlaceSiteCard({0x80, 0x00, 0x00, 0x01});
  const auto issued = Json("issue-data \"T3|R7-8|D2405061200|O2405071200\"", 0);
  EXPECT_EQ(issued["card_number_hex"], "80000001");
  EXPECT_EQ(Json("read --as summary", 0)["summary"],
            "T3|R7-8-0|S0|C80000001|D2405061200|O2405071200|L0");
  EXPECT_EQ(Json("read --as number", 0)["card_number"], 2147483649LL);
  EXPECT_EQ(Json("read --as serial", 0)["card_number_hex"], "80000001");
}

TEST_F(ZomvaraTool, FailureIsExplainedWithTheLibrarysTextAndExitCode) {
  const ToolRun run = Tool("read");  // no card on the encoder
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("zomvara read: 无卡 (code 1)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Lay a card on the encoder"), std::string::npos);

  const auto json = Json("issue 1-2-3 2405061200 2405071200", 1);
  EXPECT_EQ(json["code"], 1);
  EXPECT_EQ(json["message"], "无卡");
  EXPECT_TRUE(json.contains("hint"));

  const ToolRun bad = Tool("issue 1-2-3 2402301200 2405071200");  // 30 February
  EXPECT_EQ(bad.status, 10);
  EXPECT_NE(bad.err.find("yymmddhhnn"), std::string::npos);
}

TEST_F(ZomvaraTool, DeviceFailureNamesTheSettingsToCheck) {
  WriteSysIni("", "", kSector);
  zvtest::WriteFile("sys.ini", "[sys]\ncom=3\n[ports]\nCOM3=" +
                                   (workdir_.path() / "nothing-here").string() + "\n");
  const ToolRun run = Tool("beep");
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("[ports]"), std::string::npos) << run.err;
}

TEST_F(ZomvaraTool, RegisterCommandsMakeAndListRooms) {
  EXPECT_EQ(Tool("db create").status, 0);
  EXPECT_EQ(Tool("db create").status, 10);  // never replaces a register
  EXPECT_EQ(Tool("db add-room 101 1 2 3").status, 0);
  EXPECT_EQ(Tool("db add-room 101 1 2 4").status, 10);
  EXPECT_NE(Tool("db add-room 102 1 2 300").status, 0);
  const auto rooms = Json("db rooms", 0)["rooms"];
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]["room_id"], 3);
  EXPECT_EQ(rooms[0]["status"], "room_empty");
}

TEST_F(ZomvaraTool, BatchIssuesWithTheRegisterAndShowsThePrompt) {
  ASSERT_EQ(Tool("db create").status, 0);
  ASSERT_EQ(Tool("db add-room 101 1 2 3").status, 0);
  PlaceSiteCard({0x0A, 0x0B, 0x0C, 0x0D});
  const ToolRun run = Tool(
      "--json batch-card --room 101 --count 1 --guest Li --check-in 2405061200 "
      "--check-out \"2024-05-07 12:00\"");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["written"], 1);
  EXPECT_NE(run.err.find("提示: 共发行1张卡,请放上第1卡片"), std::string::npos) << run.err;
  const auto rooms = Json("db rooms", 0)["rooms"];
  EXPECT_EQ(rooms[0]["cards"], 1);
  EXPECT_EQ(rooms[0]["status"], "room_used");
  EXPECT_EQ(Json("read --as summary", 0)["summary"],
            "T0|R1-2-3|S0|CA0B0C0D|D2405061200|O2405071200|L0");
}

TEST_F(ZomvaraTool, ServeAnswersPeersUntilInterrupted) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    execl(ZV_CLI_PATH, ZV_CLI_PATH, "serve", "--port", "0", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(err[1]);
  // The tool names the port the system chose before it waits.
  std::string said;
  char c;
  while (said.find("; Ctrl-C") == std::string::npos && read(err[0], &c, 1) == 1) said += c;
  const size_t at = said.find("serving on port ");
  ASSERT_NE(at, std::string::npos) << said;
  const int port = std::stoi(said.substr(at + 16));

  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(sock, "E", 1), 1);
  const std::string expected = "|T|R|N|C|D189912300000|O189912300000|Q0";
  std::string reply;
  while (reply.size() < expected.size() && read(sock, &c, 1) == 1) reply += c;
  close(sock);
  EXPECT_EQ(reply, expected);

  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ZomvaraTool, HelpSaysWhatEachCommandDoes) {
  const ToolRun help = Tool("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *command :
       {"read", "issue", "issue-data", "issue-json", "cancel", "records", "restore", "beep",
        "serve", "batch-card", "batch-rooms", "db", "ports", "settings"}) {
    EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command;
  }
  EXPECT_NE(Tool("read --help").out.find("summary"), std::string::npos);
}

}  // namespace

// What the zomvara tool says happened when the library's code alone would
// blame the wrong thing: settings files, an encoder that did not answer, a
// port in use, the end of a record walk, the system's own texts, and the
// dates of a card in every form of a read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>

#include "zomvara.h"
#include "zomvara_tool.h"

namespace {

using zvtest::Contains;
using zvtest::ToolRun;
using zvtest::ZomvaraTool;

// yymmddhhnn of `days` from today at `hour`:00, by this computer's clock.
std::string CardDateFromToday(int days, int hour) {
  std::time_t t = std::time(nullptr) + days * 24 * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d", &tm);
  return std::string(text) + (hour < 10 ? "0" : "") + std::to_string(hour) + "00";
}

struct SettingsCase {
  const char *name;
  int status;
  const char *says;  // first on standard error, before anything of the port
};

TEST_F(ZomvaraTool, SettingsProblemsAreReportedBeforeThePort) {
  const std::string ports = "[ports]\nCOM3=" + portLink().string() + "\n";
  const SettingsCase cases[] = {
      {"missing", 4, "sys.ini is missing: the library goes on with its defaults"},
      {"folder", 66, "sys.ini is not a regular file but a folder: the settings cannot be read"},
      {"fifo", 66, "sys.ini is not a regular file but a FIFO"},
      {"com=abc", 0, "com=abc is not a number: the library uses the default 3 (allowed: 1-255)"},
      {"com=256", 10, "com=256 is outside 1-255: the library would use 0, which names no serial"},
      {"sector=99", 10, "sector=99 is outside 0-39: the library would use 99, which no card has"},
      {"sector=x", 0, "sector=x is not a number: the library uses the default 11"},
      {"checkout_time=25:00", 10, "the settings could not be loaded completely"},
  };
  for (const SettingsCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("sys.ini");
    const std::string name = c.name;
    if (name == "folder") {
      std::filesystem::create_directory("sys.ini");
    } else if (name == "fifo") {
      ASSERT_EQ(mkfifo("sys.ini", 0600), 0);
    } else if (name != "missing") {
      zvtest::WriteFile("sys.ini", "[sys]\n" + name + "\n" + ports);
    }
    const ToolRun run = Tool("beep");
    EXPECT_EQ(run.status, c.status) << run.err;
    const size_t said = run.err.find(c.says);
    EXPECT_NE(said, std::string::npos) << run.err;
    EXPECT_LT(said, run.err.find("serial port")) << run.err;
    if (c.status == 0) {
      EXPECT_TRUE(Contains(run.err, "warning: ")) << run.err;
    }
  }
  std::filesystem::remove_all("sys.ini");
}

// A code 5 because the encoder gave no identity at the open, or because the
// service found the encoder held, is not about a card.
TEST_F(ZomvaraTool, AnUnansweredIdentifyIsNotBlamedOnTheCard) {
  PlaceSiteCard({0x61, 0x62, 0x63, 0x64});
  const struct {
    const char *args;
    int status;  // IssueData's 9 stands for any card that is not blank
  } cases[] = {{"issue 1-2-3 3001011200 3001021200", 5},
               {"cancel", 5},
               {"issue-data \"T0|R1-2-3|D3001011200|O3001021200\"", 9}};
  for (const auto &[args, status] : cases) {
    SCOPED_TRACE(args);
    sim().injectFault(zv::sim::Fault::DropReplies(1));  // the identify request's
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_TRUE(Contains(run.err, "the encoder did not answer its identify request")) << run.err;
    EXPECT_FALSE(Contains(run.err, "another encoder")) << run.err;
    EXPECT_FALSE(Contains(run.err, "use the encoder that made it")) << run.err;
    EXPECT_FALSE(Contains(run.err, "cancel the card first")) << run.err;
  }
  ExpectBlankCard();
}

// A card taken away after its trailer was written, before the write read it
// back, may open the room: the tool says to lay it back and cancel it, not to
// lay a card, in the user's language; the exit code stays the library's.
TEST_F(ZomvaraTool, ACardThatMayOpenIsToBeCancelled) {
  PlaceSiteCard({0x61, 0x62, 0x63, 0x64});
  const std::string issue =
      "issue 1-2-3 " + CardDateFromToday(0, 0) + " " + CardDateFromToday(2, 12);
  ClearRequests();
  ASSERT_EQ(Tool(issue).status, 0);
  const auto requests = Requests();
  const auto trailer = std::find_if(requests.begin(), requests.end(), [](const auto &r) {
    return r.size() > 3 && r[2] == 0x2F;  // block 47 written
  });
  ASSERT_NE(trailer, requests.end());
  const int after = static_cast<int>(trailer - requests.begin()) + 1;
  const struct {
    const char *env;
    const char *hint;
  } cases[] = {
      {"LANGUAGE= LC_ALL=C", "lay it back on the encoder and cancel it ('zomvara cancel')"},
      {"LANGUAGE= LC_ALL=zh_CN.UTF-8", "请把它放回发卡器并注销（'zomvara cancel'）"},
  };
  for (const auto &[env, hint] : cases) {
    SCOPED_TRACE(env);
    PlaceSiteCard({0x61, 0x62, 0x63, 0x64});
    ClearRequests();
    sim().injectFault(zv::sim::Fault::RemoveCardAfter(after));
    const ToolRun run = Tool(issue, env);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "may open room 1-2-3")) << run.err;
    EXPECT_TRUE(Contains(run.err, hint)) << run.err;
    EXPECT_FALSE(Contains(run.err, "Lay a card on the encoder")) << run.err;
  }
  PlaceSiteCard({0x61, 0x62, 0x63, 0x64});
  ClearRequests();
  sim().injectFault(zv::sim::Fault::RemoveCardAfter(after));
  const nlohmann::json json = Json(issue, 1);
  EXPECT_EQ(json["reason"], ZV_REASON_CARD_LEFT) << json.dump();
  EXPECT_TRUE(Contains(json["hint"], "zomvara cancel")) << json.dump();
}

TEST_F(ZomvaraTool, ASecondServiceSaysThePortIsInUse) {
  Service first = StartService();
  ASSERT_GE(first.pid, 0);
  ASSERT_TRUE(Contains(first.said, "listening on")) << first.said;

  const ToolRun second = Tool("serve --port 0");
  EXPECT_EQ(second.status, 5);
  EXPECT_TRUE(Contains(second.err,
                       "the socket service could not start: the encoder's serial "
                       "port is in use (code 5)"))
      << second.err;
  EXPECT_FALSE(Contains(second.err, "another encoder")) << second.err;
  EXPECT_EQ(Json("serve --port 0", 5)["message"],
            "the socket service could not start: the encoder's serial port is in use");

  StopService(first);
}

// The system's text in the user's language, not through ASCII.
TEST_F(ZomvaraTool, TheSystemsTextKeepsTheUsersLanguage) {
  zvtest::WriteFile("sys.ini", "[sys]\ncom=3\n[ports]\nCOM3=" +
                                   (workdir_.path() / "nothing-here").string() + "\n");
  const std::string chinese = "LANGUAGE= LC_ALL=zh_CN.UTF-8";
  const std::string noFile = "没有那个文件或目录";
  const ToolRun text = Tool("beep", chinese);
  EXPECT_EQ(text.status, 4);
  EXPECT_TRUE(Contains(text.err, noFile)) << text.err;
  const ToolRun json = Tool("--json beep", chinese);
  EXPECT_TRUE(Contains(nlohmann::json::parse(json.out)["detail"], noFile)) << json.out;
  const ToolRun traced = Tool("beep", chinese + " ZOMVARA_DEBUG=1");
  EXPECT_TRUE(Contains(traced.err, "OpenPort = 4 (port: serial port")) << traced.err;
  zvtest::WriteFile("afile", "");  // the tool's own: init cannot make afile/system
  const ToolRun init = Tool("init afile", chinese);
  EXPECT_TRUE(Contains(init.err, "不是目录")) << init.err;
  const ToolRun token = Tool("api --tokens afile/tokens.json token add desk", chinese);
  EXPECT_EQ(token.status, 73);
  EXPECT_TRUE(Contains(token.err, "不是目录")) << token.err;
  for (const ToolRun *run : {&text, &json, &traced, &init, &token})
    EXPECT_FALSE(Contains(run->out + run->err, "??")) << run->out << run->err;
}

// A guest card laid on a blank 1K card keeps the blank's walk bound 255: the
// walk ends at the card's last block, and the code 1 of its last sector is
// not "no card".
TEST_F(ZomvaraTool, ARecordWalkEndsAtTheCardsLastBlockInWords) {
  PlaceSiteCard({0x71, 0x72, 0x73, 0x74});
  ASSERT_EQ(Tool("issue 1-2-3 " + CardDateFromToday(0, 0) + " " + CardDateFromToday(1, 12)).status,
            0);
  ClearRequests();
  const ToolRun run = Tool("records --any-card");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err,
                       "the walk ended at block 62 of 63: its sector did not accept the "
                       "system key B"))
      << run.err;
  EXPECT_FALSE(Contains(run.err, "no card")) << run.err;
  EXPECT_FALSE(Contains(run.err, "无卡")) << run.err;
  for (const auto &request : Requests()) {
    if (request.size() == 3 && request[0] == 0x02 && request[1] == 0x08) {
      EXPECT_LT(request[2], 64) << "a block past the 1K card's end";
    }
  }
}

// A card issued without dates holds year byte 155 (the empty date of
// 1899-12-30, less 2000, in one byte): every form reads 2155.
TEST_F(ZomvaraTool, EveryFormReadsTheSameYearOfACardWithoutDates) {
  PlaceSiteCard({0x81, 0x82, 0x83, 0x84});
  ASSERT_EQ(Tool("issue-data --allow-past \"T0|R1-2-3\"").status, 0);
  for (const char *form : {"reply", "room", "summary", "info"}) {
    SCOPED_TRACE(form);
    const auto json = Json(std::string("read --as ") + form, 0);
    EXPECT_EQ(json["check_in"], "2155-12-30T00:00");
    EXPECT_EQ(json["check_out"], "2155-12-30T00:00");
  }
  const ToolRun refused = Tool("restore");
  EXPECT_EQ(refused.status, 65);
  EXPECT_TRUE(Contains(refused.err, "for room 1-2-3, check-out 2155-12-30T00:00")) << refused.err;
}

TEST_F(ZomvaraTool, ACheckOutFromTodayIssuesWithoutAllowPast) {
  PlaceSiteCard({0x91, 0x92, 0x93, 0x94});
  const std::string in = CardDateFromToday(0, 0), out = CardDateFromToday(1, 12);
  const ToolRun run = Tool("issue-data \"T0|R1-2-3|D" + in + "|O" + out + "\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Json("read --as summary", 0)["summary"],
            "T0|R1-2-3|S0|C91929394|D" + in + "|O" + out + "|L0");
}

}  // namespace

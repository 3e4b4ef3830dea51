// What the tool says and in which language: one JSON object with one set of
// keys for every run, one language per locale, help that lists the commands.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zomvara_tool.h"

namespace {

using zvtest::Contains;
using zvtest::ExpectHead;
using zvtest::ToolRun;
using zvtest::ZomvaraTool;

// A stay from tomorrow to the day after, as yymmddhhnn.
std::pair<std::string, std::string> ComingStay() {
  auto text = [](int days) {
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%y%m%d1200", &local);
    return std::string(buffer);
  };
  return {text(1), text(2)};
}

bool HasNonAscii(const std::string &text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

struct JsonRun {
  const char *args;
  int status;
  const char *command;
  std::vector<const char *> keys;  // beyond the head
};

// Help, version, usage errors and data alike: standard output is one JSON
// object, and it starts with the same keys.
TEST_F(ZomvaraTool, EveryJsonRunIsOneObjectWithOneSetOfKeys) {
  PlaceSiteCard({0x71, 0x72, 0x73, 0x74});
  const auto [in, out] = ComingStay();
  const std::string issue = "issue 1-2-3 " + in + " " + out;
  const JsonRun cases[] = {
      {"help", 0, "help", {"topic", "usage", "commands"}},
      {"help db", 0, "help", {"topic", "usage", "commands"}},
      {"--help", 0, "help", {"topic", "usage", "commands"}},
      {"read --help", 0, "help", {"topic", "usage", "commands"}},
      {"help nothing", 64, "help", {"error", "hint"}},
      {"--version", 0, "version", {"tool", "library"}},
      {"info", 0, "info", {"tool", "library"}},
      {"isue", 64, "", {"error", "hint"}},
      {"read --as colour", 64, "read", {"error", "hint"}},
      {issue.c_str(), 0, "issue", {"serial_hex", "serial", "room_and_times", "check_out"}},
      {"read", 0, "read", {"serial_hex", "serial", "check_out"}},
      {"cancel", 0, "cancel", {}},
      {"read", 7, "read", {"error", "hint"}},
      {"ports", 0, "ports", {"devices"}},
      {"completion bash", 0, "completion", {"shell", "script"}},
  };
  for (const JsonRun &c : cases) {
    const ToolRun run = Tool(std::string("--json ") + c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
    const auto doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << c.args << "\n" << run.out;
    ExpectHead(doc, c.command, c.status);
    for (const char *key : c.keys) EXPECT_TRUE(doc.contains(key)) << c.args << ": " << key;
  }

  const auto help = Json("help", 0);
  std::vector<std::string> names;
  for (const auto &command : help["commands"]) names.push_back(command["name"]);
  for (const char *name : {"read", "issue", "db", "serve", "init"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(Json("help db", 0)["commands"].size(), 3u);
  EXPECT_EQ(Json("read --help", 0)["topic"], "read");

  // A device without a USB description still has every key, empty.
  const auto ports = Json("ports", 0);
  for (const auto &device : ports["devices"]) {
    for (const char *key : {"path", "kind", "description", "usb_id", "usb_serial", "aliases",
                            "encoder", "identity", "probe_error"})
      EXPECT_TRUE(device.contains(key)) << key << " in " << device;
  }
}

TEST_F(ZomvaraTool, HelpListsTheCommandsAsHelpOptionDoes) {
  const ToolRun help = Tool("help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, Tool("--help").out);
  EXPECT_TRUE(Contains(help.out, "Usage: zomvara [OPTIONS] SUBCOMMAND")) << help.out;
  EXPECT_TRUE(Contains(help.out, "  issue ")) << help.out;
  EXPECT_EQ(Tool("help read").out, Tool("read --help").out);
}

struct Said {
  const char *locale;
  const char *args;
  std::vector<const char *> parts;  // what standard error (or, for help, output) must hold
};

// Under an English locale nothing Chinese reaches the user, the library's
// own texts for its codes and its prompts included; under zh_CN every
// command speaks Chinese.
TEST_F(ZomvaraTool, OneLanguagePerLocale) {
  ASSERT_EQ(Tool("db create").status, 0);
  ASSERT_EQ(Tool("db add-room 101 1 2 3").status, 0);
  const auto [in, out] = ComingStay();
  const std::string batch =
      "batch-card --room 101 --count 1 --guest Li --check-in " + in + " --check-out " + out;
  const char *english = "LANGUAGE= LC_ALL=C.UTF-8";
  const char *chinese = "LANGUAGE= LC_ALL=zh_CN.UTF-8";
  const Said cases[] = {
      {english, "read", {"no card on the encoder [no card] (code 1)"}},
      {english, "cancel", {"no card"}},
      {english, "--device /nonexistent/tty read", {"the device could not be opened (code 4)"}},
      {english, "db rooms -f missing.db", {"no register at missing.db"}},
      {chinese, "read", {"[无卡] (代码 1)"}},
      {chinese, "db rooms -f missing.db", {"missing.db 处没有登记库"}},
      {chinese, "db add-room 102 1 2 300", {"超出 0-255"}},
      {english, "serve", {"--port is required", "Run 'zomvara help serve'"}},
      {chinese, "serve", {"必须给出 --port", "zomvara help serve"}},
      {chinese, "read --as colour", {"--as：colour 不在 {reply"}},
      {chinese, "db", {"需要给出一个命令"}},
      {chinese, "api --help", {"运行供前台软件使用的 HTTP/JSON 服务", "令牌文件"}},
      {chinese, "api token --help", {"为 NAME 生成一个令牌并只显示一次"}},
      {english, "api --tls-cert x", {"--tls-cert and --tls-key go together"}},
      {chinese, "api --tls-cert x", {"--tls-cert 和 --tls-key 必须一起给出"}},
  };
  for (const Said &c : cases) {
    const ToolRun run = Tool(c.args, c.locale);
    for (const char *part : c.parts)
      EXPECT_TRUE(Contains(run.err + run.out, part)) << c.locale << " " << c.args << "\n"
                                                     << run.err << run.out;
    if (c.locale == english) {
      EXPECT_FALSE(HasNonAscii(run.err)) << c.args << "\n" << run.err;
    }
  }
  EXPECT_TRUE(Contains(Tool("help db", chinese).out, "批量发卡的登记库"));
  EXPECT_TRUE(Contains(Tool("help db rooms", chinese).out, "用法: zomvara db rooms [选项]"));
  EXPECT_FALSE(HasNonAscii(Tool("--help", english).out));

  // The batch's prompt, in each language.
  PlaceSiteCard({0x75, 0x76, 0x77, 0x78});
  const ToolRun prompted = Tool(batch, english);
  EXPECT_EQ(prompted.status, 0) << prompted.err;
  EXPECT_TRUE(Contains(prompted.err, "Note: cards in all: 1; lay card 1 on the encoder"))
      << prompted.err;
  EXPECT_FALSE(HasNonAscii(prompted.err)) << prompted.err;
  ASSERT_EQ(Tool("cancel").status, 0);
  EXPECT_TRUE(Contains(Tool(batch, chinese).err, "提示: 共发行1张卡,请放上第1卡片"));

  // JSON: the code's text in the user's language, the library's beside it.
  ASSERT_EQ(Tool("cancel").status, 0);
  const auto blank = nlohmann::json::parse(Tool("--json read", english).out);
  EXPECT_EQ(blank["message"], "blank card");
  EXPECT_EQ(blank["library_message"], "新卡");
  EXPECT_EQ(nlohmann::json::parse(Tool("--json read", chinese).out)["message"], "新卡");
}

// issue confirms its card with the same line as cancel.
TEST_F(ZomvaraTool, IssueAndCancelSayTheSameSuccessLine) {
  PlaceSiteCard({0x79, 0x7A, 0x7B, 0x7C});
  ASSERT_EQ(Tool("beep").status, 0);  // the desk's first open, which makes its site key
  const auto [in, out] = ComingStay();
  for (const char *locale : {"LANGUAGE= LC_ALL=C.UTF-8", "LANGUAGE= LC_ALL=zh_CN.UTF-8"}) {
    const ToolRun issue = Tool("issue 1-2-3 " + in + " " + out, locale);
    ASSERT_EQ(issue.status, 0) << issue.err;
    EXPECT_TRUE(Contains(issue.out, "serial_hex: ")) << issue.out;
    const ToolRun cancel = Tool("cancel", locale);
    ASSERT_EQ(cancel.status, 0) << cancel.err;
    const auto lastLine = [](const std::string &text) {
      const size_t end = text.find_last_not_of('\n');
      return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
    };
    EXPECT_EQ(lastLine(issue.err), lastLine(cancel.err)) << issue.err << cancel.err;
    EXPECT_TRUE(lastLine(cancel.err) == "success" || lastLine(cancel.err) == "操作成功")
        << cancel.err;
  }
}

// The service unit finds the files where init put them and keeps the site
// key in the same registry as the desk commands; the service starts on
// loopback.
TEST_F(ZomvaraTool, TheServiceUnitRunsTheInstallationInitLaysOut) {
  const ToolRun run = Tool("init desk");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto init = Json("init desk", 0);
  const std::string folder = init["folder"];
  EXPECT_TRUE(Contains(run.err, "ZOMVARA_REGISTRY=" + init["registry"].get<std::string>()))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "to serve the desks' network")) << run.err;

  std::map<std::string, std::string> environment;
  std::istringstream unit(zvtest::ReadFile(ZV_SERVICE_UNIT));
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind("Environment=", 0) != 0) continue;
    const std::string setting = line.substr(12);
    std::string value = setting.substr(setting.find('=') + 1);
    for (size_t at; (at = value.find("%f")) != std::string::npos;) value.replace(at, 2, folder);
    environment[setting.substr(0, setting.find('='))] = value;
  }
  EXPECT_EQ(environment["ZOMVARA_SYSTEM_DIR"], init["system_dir"]);
  EXPECT_EQ(environment["ZOMVARA_REGISTRY"], init["registry"]);

  const ToolRun settings = Tool("--json -C desk settings",
                                "LC_ALL=C ZOMVARA_SYSTEM_DIR=" + environment["ZOMVARA_SYSTEM_DIR"]);
  EXPECT_FALSE(Contains(settings.err, "warning")) << settings.err;
  EXPECT_TRUE(Contains(zvtest::ReadFile("desk/sys.ini"), "\n[socket]\n"));
  EXPECT_TRUE(Contains(zvtest::ReadFile("desk/sys.ini"), "\naddress=127.0.0.1\n"));
}

}  // namespace

// zomvara: drives the interface library from a terminal or a script.
//
// The tool is a host like any other: it reaches the library only through
// its C ABI. The library works in the current directory (sys.ini, the
// register), so --dir chooses the installation to work on.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/api.h"
#include "checks.h"
#include "commands.h"
#include "platform/serial_devices.h"
#include "zomvara.h"

#ifndef ZV_TOOL_VERSION
#define ZV_TOOL_VERSION "0"
#endif

namespace zvcli {
namespace {

// The library's message boxes: shown on standard error; the user
// acknowledges with Enter (a batch waits there for the next card). At the
// end of standard input the tool goes on.
void ShowMessage(const char *text, const char *caption, int /*icon*/, void *) {
  std::cerr << UserTextOfLibrary(FromGb(caption)) << ": " << UserTextOfLibrary(FromGb(text))
            << std::endl;
  if (isatty(STDIN_FILENO)) std::cerr << Tr("(press Enter)") << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

std::string LibraryVersion() {
  char version[32] = {};
  GetDLLInfo(version);
  return version;
}

int Info(const Output &out) {
  return Succeed(out, "info", Json{{"library", LibraryVersion()}, {"tool", ZV_TOOL_VERSION}});
}

// Without SetCard.ini and ic.ini the library goes on with defaults: every
// card type named GuestCard, placeholder texts. Say so.
void WarnMissingSystemFiles() {
  const auto settings = LoadedSettings();
  if (!settings) return;
  for (const char *name : {"SetCard.ini", "ic.ini"}) {
    const std::string path = (*settings)["files"].value(name, "");
    std::error_code ec;
    if (!path.empty() && !std::filesystem::exists(path, ec)) {
#ifdef _WIN32
      // The library reads them from the system folder; no variable moves it.
      Note(Format(Tr("warning: %s is missing: the library goes on with its defaults ('zomvara "
                     "init' writes examples of SetCard.ini and ic.ini into the Windows system "
                     "folder)"),
                  path.c_str()));
#else
      Note(Format(Tr("warning: %s is missing: the library goes on with its defaults "
                     "('zomvara init' writes an example; ZOMVARA_SYSTEM_DIR names its folder)"),
                  path.c_str()));
#endif
    }
  }
}

// sys.ini where the library reads it.
std::filesystem::path SysIniPath() {
  const auto settings = LoadedSettings();
  const std::string path = settings ? (*settings)["files"].value("sys.ini", "") : "";
  return path.empty() ? std::filesystem::path("sys.ini") : std::filesystem::path(path);
}

// A settings file that stops the command before it starts: the exit status.
struct SettingsFailed {
  int code;
};

int Settings(const Output &out) {
  const bool loaded = initconnect() == 1;
  const auto settings = LoadedSettings();
  if (!settings) return Emit(out, "settings", 10, Json::object());
  if (!loaded) {
    Failure f;
    f.code = 10;
    f.detail = LibraryLastError();
    f.error = Tr("the settings could not be loaded completely");
    f.hint =
        Tr("Check 'checkout_time' in sys.ini (a time like 12:00:00) and that ic.ini and "
           "SetCard.ini are readable files.");
    f.fields = Json{{"settings", *settings}};
    return Fail(out, "settings", f);
  }
  if (!out.json) {
    std::cout << settings->dump(2) << std::endl;
    return 0;
  }
  return Succeed(out, "settings", Json{{"settings", *settings}});
}

// What the identify request found on a device: "encoder (identity N)",
// "no answer", or why it could not be asked.
std::string ProbeText(const std::string &path, Json &entry) {
  uint8_t identity = 0;
  const int code = zv_ProbeDevice(path.c_str(), &identity);
  const LastError why = LibraryLastError();
  entry["encoder"] = code == 0;
  if (code == 0) {
    entry["identity"] = identity;
    return Format(Tr("ENCODER (identity %d)"), identity);
  }
  if (code == ZV_RC_NO_CARD) return Tr("no answer");
  entry["probe_error"] = why.text;
  return why.reason == ZV_REASON_PORT_BUSY ? Tr("held by another program: not asked")
                                           : Format(Tr("not asked: %s"), why.text.c_str());
}

int Ports(const Output &out, bool probe) {
  Json list = Json::array();
  std::vector<std::vector<std::string>> rows{{Tr("DEVICE"), Tr("KIND"), Tr("DESCRIPTION")}};
  if (probe) rows[0].push_back(Tr("PROBE"));
  for (const SerialDevice &d : ListSerialDevices("sys.ini")) {
    // Every key is there, empty where the device has no such value.
    Json entry{{"path", d.path},     {"kind", d.kind},         {"description", d.description},
               {"usb_id", d.usbId},  {"usb_serial", d.serial}, {"aliases", d.aliases},
               {"encoder", nullptr}, {"identity", nullptr},    {"probe_error", ""}};
    list.push_back(entry);
    std::string description = d.description;
    if (!d.usbId.empty()) description += " [" + d.usbId + "]";
    for (const auto &a : d.aliases) description += (description.empty() ? "" : "  ") + a;
    rows.push_back({d.path, d.kind, description});
    if (probe) rows.back().push_back(ProbeText(d.path, list.back()));
  }
  if (out.json) return Succeed(out, "ports", Json{{"devices", list}});
  if (list.empty())
    Note(Tr("no serial devices found"));
  else
    PrintTable(rows);
  return 0;
}

// Edit distance, for a mistyped command.
size_t Distance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The first word of the command line that is no global option: the command.
std::string CommandWord(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-C" || arg == "--dir" || arg == "--device") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    return arg;
  }
  return {};
}

int UsageError(const Output &out, const std::string &what, const std::string &command = {}) {
  Failure f;
  f.code = kExitUsage;
  f.error = what;
  f.hint = command.empty() || command == "help"
               ? std::string(Tr("Run 'zomvara help' for the commands and options."))
               : Format(Tr("Run 'zomvara help %s' for its options."), command.c_str());
  if (out.json) {
    Json doc = Head(command, f.code);
    doc["error"] = f.error;
    doc["hint"] = f.hint;
    std::cout << doc.dump(2) << std::endl;
  }
  std::cerr << "zomvara: " << what << "\n  " << f.hint << std::endl;
  return kExitUsage;
}

const char *ExitCodes() {
  return Tr(
      "Exit status:\n"
      "  0   success\n"
      "  1   no card on the encoder (or the encoder did not answer)\n"
      "  2   a card of another installation\n"
      "  3   the card's sector refused the key\n"
      "  4   the encoder or its serial device failed\n"
      "  5   a card made on another encoder, or the encoder did not answer its identify\n"
      "      request, or the serial or TCP port is in use (the message says which)\n"
      "  7   a blank card\n"
      "  9   the card is issued already (issue-data: only blank cards)\n"
      "  10  the library failed (bad settings, register, arguments)\n"
      "  64  usage: the command line is wrong\n"
      "  65  refused: a value a card or the register cannot hold; nothing was written\n"
      "  66  a file the command needs (the register) is missing or unusable\n"
      "  69  a program the command needs (Quarvel.exe) is missing\n"
      "  73  a file to be made exists already or cannot be written\n"
      "0-10 are the library's result codes; 64-73 are the tool's own (sysexits).");
}

// What `zomvara --help` says above the commands.
const char *ToolDescription() {
  return Tr(
      "zomvara: issue, read and cancel hotel key cards on the serial card encoder.\n"
      "Works on the installation in the current directory (sys.ini, Darnex.db).");
}

// `zomvara help [command...]`, `--help`: the help of the tool or of the
// command that `topic` names, words of nested commands in order.
int ShowHelp(const CLI::App &app, const std::vector<std::string> &topic, const Output &out) {
  const CLI::App *shown = &app;
  std::string name = app.get_name();
  for (const std::string &word : topic) {
    const CLI::App *next = nullptr;
    for (const CLI::App *s : shown->get_subcommands({}))
      if (s->check_name(word)) next = s;
    if (next == nullptr) {
      return UsageError(out, Format(Tr("'%s' is not a zomvara command"), word.c_str()), "help");
    }
    shown = next;
    name += " " + shown->get_name();
  }
  // The formatter, not App::help: that one shows the command being run,
  // which is `help` itself.
  const std::string text =
      shown->get_formatter()->make_help(shown, name, CLI::AppFormatMode::Normal);
  if (!out.json) {
    std::cout << text;
    return 0;
  }
  Json commands = Json::array();
  for (const CLI::App *s : shown->get_subcommands({})) {
    if (!s->get_group().empty())
      commands.push_back({{"name", s->get_name()}, {"description", s->get_description()}});
  }
  std::string words;
  for (const std::string &word : topic) words += (words.empty() ? "" : " ") + word;
  return Succeed(out, "help", Json{{"topic", words}, {"usage", text}, {"commands", commands}});
}

// The words of the command a --help stands after: "db rooms --help".
std::vector<std::string> ChosenCommand(const CLI::App &app) {
  std::vector<std::string> words;
  for (const CLI::App *at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    words.push_back(at->get_name());
  }
  return words;
}

// The command nearest to a mistyped `word`: one it starts, else one at most
// two edits away; empty when none is that near.
std::string NearestCommand(const std::string &word, const std::vector<std::string> &names) {
  std::string best;
  size_t bestDistance = 3;
  for (const auto &name : names) {
    const size_t d = name.rfind(word, 0) == 0 ? 1 : Distance(word, name);
    if (d < bestDistance) best = name, bestDistance = d;
  }
  return best;
}

// Whether --json is anywhere on the command line, for errors found before
// or while parsing it.
bool JsonAsked(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") return true;
  return false;
}

// A mistyped command: the usage error with the nearest command, before
// CLI11 reports the word as an unexpected argument; nullopt when the command
// word is known or absent.
std::optional<int> RejectUnknownCommand(const CLI::App &app, int argc, char **argv, Output &out) {
  const std::string word = CommandWord(argc, argv);
  if (word.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const CLI::App *s : app.get_subcommands({})) names.push_back(s->get_name());
  if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
  out.json = out.json || JsonAsked(argc, argv);
  const std::string best = NearestCommand(word, names);
  return UsageError(out, best.empty()
                             ? Format(Tr("'%s' is not a zomvara command"), word.c_str())
                             : Format(Tr("'%s' is not a zomvara command; did you mean '%s'?"),
                                      word.c_str(), best.c_str()));
}

// The words CLI11 puts into a help text, in the user's language; the
// subcommands made after this inherit the help flag.
void TranslateHelp(CLI::App &app) {
  const std::pair<const char *, const char *> labels[] = {{"Usage", Tr("Usage")},
                                                          {"OPTIONS", Tr("OPTIONS")},
                                                          {"SUBCOMMAND", Tr("SUBCOMMAND")},
                                                          {"SUBCOMMANDS", Tr("SUBCOMMANDS")},
                                                          {"Positionals", Tr("Positionals")},
                                                          {"REQUIRED", Tr("REQUIRED")}};
  for (const auto &[key, text] : labels) app.get_formatter()->label(key, text);
  app.option_defaults()->group(Tr("Options"));
  app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
}

// The heading the commands are listed under, in the user's language; the
// hidden ones (no group) stay hidden.
void GroupCommands(CLI::App &app) {
  if (CLI::Option *help = app.get_help_ptr()) help->group(Tr("Options"));
  for (CLI::App *sub : app.get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    sub->group(Tr("Subcommands"));
    GroupCommands(*sub);
  }
}

}  // namespace
}  // namespace zvcli

int main(int argc, char **argv) {
  using namespace zvcli;
  SetUpMessages();
  CLI::App app{ToolDescription()};
  app.name("zomvara");
  TranslateHelp(app);
  app.footer(ExitCodes());
  app.require_subcommand(1);
  app.fallthrough();  // global options after the command too
  app.set_version_flag(
      "--version",
      [] {
        return std::string("zomvara ") + ZV_TOOL_VERSION + "\n" + Tr("library") + " " +
               LibraryVersion();
      },
      Tr("Show the tool's and the library's versions and exit"));
  Output out;
  std::string dir, device;
  bool probe = false;
  app.add_flag("--json", out.json, Tr("Print the result as one JSON object on standard output"));
  app.add_option("-C,--dir", dir, Tr("Work in this folder (where sys.ini lives)"))
      ->check(CLI::ExistingDirectory);
  app.add_option("--device", device,
                 Tr("Use this serial device for this run instead of the one sys.ini names "
                    "(sys.ini is not changed)"));
  int exitCode = 0;
  app.parse_complete_callback([&] {
    if (!dir.empty()) std::filesystem::current_path(dir);
    zv_SetMessageHandler(ShowMessage, nullptr);
    if (!device.empty()) zv_SetDevice(device.c_str());
    static const std::set<std::string> quiet = {"info", "ports", "db",
                                                "help", "init",  "completion"};
    const auto chosen = app.get_subcommands();
    if (!chosen.empty() && !quiet.count(chosen.front()->get_name())) {
      const bool loaded = initconnect() == 1;
      const LastError loadError = loaded ? LastError{} : LibraryLastError();
      WarnMissingSystemFiles();
      // Before a port error could hide it; `settings` shows what was loaded.
      const std::string name = chosen.front()->get_name();
      if (auto failure = CheckSysIni(SysIniPath(), loadError)) {
        if (name != "settings") throw SettingsFailed{Fail(out, name, *failure)};
        Note(failure->error);
      }
    }
  });

  app.add_subcommand("info", Tr("Show the tool's and the library's versions"))->callback([&] {
    exitCode = Info(out);
  });
  app.add_subcommand("settings", Tr("Load the settings of this folder and show them"))
      ->callback([&] { exitCode = Settings(out); });
  auto *ports = app.add_subcommand("ports", Tr("List the serial devices, to find the encoder"));
  ports->add_flag("--probe", probe,
                  Tr("Ask each device that no other program holds whether the encoder is on it"));
  ports->callback([&] { exitCode = Ports(out, probe); });
  std::vector<std::string> helpTopic;
  auto *help = app.add_subcommand("help", Tr("Show the help of the tool or of one command"));
  help->add_option("command", helpTopic, Tr("The command, e.g. issue or db rooms"));
  help->callback([&] { exitCode = ShowHelp(app, helpTopic, out); });
  Options options;
  AddCardCommands(app, out, options.card, exitCode);
  AddServiceCommands(app, out, options.service, exitCode);
  AddDbCommands(app, out, options.db, exitCode);
  AddInitCommand(app, out, exitCode);
  AddCompletionCommand(app, out, exitCode);
  zvapi::AddApiCommand(app, out, exitCode);

  GroupCommands(app);
  if (const auto rejected = RejectUnknownCommand(app, argc, argv, out)) return *rejected;
  try {
    app.parse(argc, argv);
    NoteNewSiteKey();
  } catch (const SettingsFailed &e) {
    return e.code;
  } catch (const CLI::ParseError &e) {
    out.json = out.json || JsonAsked(argc, argv);
    if (dynamic_cast<const CLI::CallForHelp *>(&e) || dynamic_cast<const CLI::CallForAllHelp *>(&e))
      return ShowHelp(app, ChosenCommand(app), out);
    if (dynamic_cast<const CLI::CallForVersion *>(&e)) {
      if (!out.json) return app.exit(e);
      return Succeed(out, "version",
                     Json{{"tool", ZV_TOOL_VERSION}, {"library", LibraryVersion()}});
    }
    std::string command;
    for (const CLI::App *s : app.get_subcommands()) command = s->get_name();
    return UsageError(out, CommandLineErrorText(e.what()), command);
  }
  return exitCode;
}

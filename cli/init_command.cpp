// `zomvara init`: lays out a new installation; `zomvara completion bash`.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "commands.h"
#include "common/text.h"
#include "examples.h"

namespace zvcli {
namespace {

namespace fs = std::filesystem;

struct InitOptions {
  std::string dir = ".";
};

// Writes `text` to a new file; an existing one is left as it is.
bool WriteNew(const fs::path &file, const char *text, Json &made, Json &kept) {
  // The error_code overload does not throw. If the check itself fails, exists gives false and the
  // code goes on to open the file, so the trouble shows as a write failure below.
  std::error_code ec;
  if (fs::exists(file, ec)) {
    kept.push_back(file.string());
    return true;
  }
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so a full disk may show only now; the stream is tested after this,
  // and the file counts as made only once its text is out.
  out.close();
  if (!out) return false;
  made.push_back(file.string());
  return true;
}

// Where an installation's system files and site key go. On Linux in its
// folder, which the service unit and the user's variables then name; on
// Windows where the library always reads them (no variable moves them).
struct Places {
  fs::path system;
  std::string registry;
};

Places PlacesOf([[maybe_unused]] const fs::path &dir) {
#ifdef _WIN32
  const auto settings = LoadedSettings();
  const std::string setCard = settings ? (*settings)["files"].value("SetCard.ini", "") : "";
  return {fs::path(setCard).parent_path(), "HKEY_CURRENT_USER\\Class"};
#else
  return {dir / "system", (dir / "registry.ini").string()};
#endif
}

// What to do next, after the files are laid out.
std::string NextSteps(const fs::path &dir, const Places &places) {
#ifdef _WIN32
  // No SQLite here: the register is the installation's Darnex.mdb or a server.
  std::string next = Format(
      Tr("next: set com= in %s to the number of the encoder's COM port (Device Manager lists it "
         "under Ports; 'zomvara ports --probe' finds it), then work in that folder. SetCard.ini "
         "and ic.ini are in %s, where the library reads them; the site key goes into the "
         "registry (%s). No register was made: batches use Darnex.mdb of the folder they run "
         "in, or the ODBC connection of [register] connection= in sys.ini (the Linux build of "
         "zomvara makes one with 'zomvara db create')."),
      (dir / "sys.ini").string().c_str(), places.system.string().c_str(), places.registry.c_str());
#else
  // The same layout as the socket service's unit: one registry, so one site key.
  std::string next = Format(
      Tr("next: name the encoder's device in %s ([ports] COM3=...; 'zomvara ports --probe' finds "
         "it), then work in that folder with\n"
         "  export ZOMVARA_SYSTEM_DIR=%s ZOMVARA_REGISTRY=%s"),
      (dir / "sys.ini").string().c_str(), places.system.string().c_str(), places.registry.c_str());
#endif
  return next + "\n" +
         Tr("The socket service listens on 127.0.0.1 only ([socket] address= in sys.ini); to "
            "serve the desks' network, set address= to this machine's address on it. The "
            "service has no login: let only the desks reach its port.");
}

int Init(const Output &out, const InitOptions &o) {
  const fs::path dir = fs::absolute(o.dir).lexically_normal();
  const Places places = PlacesOf(dir);
  Json made = Json::array(), kept = Json::array();
  Failure f;
  f.code = kExitCantCreate;
  f.hint = kNoHint;
  if (places.system.empty()) {
    f.error = Tr("the library names no folder for SetCard.ini and ic.ini");
    return Fail(out, "init", f);
  }
  std::error_code ec;
  for (const fs::path &folder : {dir, places.system}) {
    if (fs::create_directories(folder, ec); ec) {
      f.error = Format(Tr("cannot make %s: %s"), folder.string().c_str(),
                       zv::SystemErrorMessage(ec.value()).c_str());
      return Fail(out, "init", f);
    }
  }
  for (const auto &[file, text] : {std::pair{dir / "sys.ini", kExampleSysIni},
                                   {places.system / "SetCard.ini", kExampleSetCardIni},
                                   {places.system / "ic.ini", kExampleIcIni}}) {
    if (!WriteNew(file, text, made, kept)) {
      f.error = Format(Tr("cannot write %s"), file.string().c_str());
#ifdef _WIN32
      if (file.parent_path() == places.system)
        f.hint =
            Tr("The Windows system folder takes new files from an administrator only: run "
               "'zomvara init' from a console opened as administrator.");
#endif
      return Fail(out, "init", f);
    }
  }
#ifndef _WIN32
  const fs::path db = dir / "Darnex.db";
  if (fs::exists(db, ec)) {
    kept.push_back(db.string());
  } else if (std::string error; MakeRegister(db.string(), error) != 0) {
    f.error = error;
    return Fail(out, "init", f);
  } else {
    made.push_back(db.string());
  }
#endif
  const Json fields{{"folder", dir.string()},
                    {"made", made},
                    {"kept", kept},
                    {"system_dir", places.system.string()},
                    {"registry", places.registry}};
  if (out.json) return Succeed(out, "init", fields);
  for (const auto &file : made) std::cout << Tr("made") << "  " << file.get<std::string>() << "\n";
  for (const auto &file : kept) std::cout << Tr("kept") << "  " << file.get<std::string>() << "\n";
  Note(NextSteps(dir, places));
  return 0;
}

// Words of a command for completion: its subcommands and long options.
std::string Words(const CLI::App *app) {
  std::string words;
  // The empty filter asks for all subcommands; without an argument CLI11 returns only those parsed
  // on this command line. An empty group marks a hidden command, which is not offered.
  for (const CLI::App *sub : const_cast<CLI::App *>(app)->get_subcommands({}))
    if (!sub->get_group().empty()) words += sub->get_name() + " ";
  // Positional arguments have neither long nor short names, so they add nothing here.
  for (const CLI::Option *opt : app->get_options()) {
    for (const std::string &name : opt->get_lnames()) words += "--" + name + " ";
    for (const std::string &name : opt->get_snames()) words += "-" + name + " ";
  }
  if (!words.empty()) words.pop_back();
  return words;
}

std::vector<const CLI::App *> Listed(const CLI::App *app) {
  std::vector<const CLI::App *> listed;
  for (const CLI::App *sub : const_cast<CLI::App *>(app)->get_subcommands({}))
    if (!sub->get_group().empty()) listed.push_back(sub);
  return listed;
}

// What a positional argument of a command completes to: folders, files.
std::string PathKind(const CLI::App *app) {
  for (const CLI::Option *opt : app->get_options()) {
    if (!opt->get_positional()) continue;
    if (opt->get_name() == "folder") return "-d";
    if (opt->get_name() == "file") return "-f";
  }
  return "";
}

void CaseLines(const CLI::App *app, const std::string &path, std::string &lines) {
  lines += "    \"" + path + "\") words=\"" + Words(app) + "\" paths=" + PathKind(app) + " ;;\n";
  for (const CLI::App *sub : Listed(app))
    CaseLines(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), lines);
}

// `help` takes the commands as its topics, nested ones word by word.
void HelpTopicLines(const CLI::App *app, const std::string &path, std::string &lines) {
  std::string names;
  for (const CLI::App *sub : Listed(app)) names += (names.empty() ? "" : " ") + sub->get_name();
  if (names.empty()) return;
  lines += "    \"" + path + "\") words=\"" + names + "\" ;;\n";
  for (const CLI::App *sub : Listed(app)) HelpTopicLines(sub, path + " " + sub->get_name(), lines);
}

// Options whose values are a fixed set ("TEXT:{reply,room}"): the value's
// completion after the option.
std::string ValueLines(const CLI::App *app) {
  std::string lines;
  for (const CLI::Option *opt : app->get_options()) {
    const std::string type = opt->get_type_name();
    const size_t open = type.find('{'), close = type.rfind('}');
    if (opt->get_positional() || open == std::string::npos || close == std::string::npos) continue;
    std::string values = type.substr(open + 1, close - open - 1);
    std::replace(values.begin(), values.end(), ',', ' ');
    for (const std::string &name : opt->get_lnames())
      lines += "    --" + name + ") COMPREPLY=($(compgen -W \"" + values +
               "\" -- \"$cur\")); return ;;\n";
  }
  for (const CLI::App *sub : Listed(app)) lines += ValueLines(sub);
  return lines;
}

// The man page's section of one command and of each of its subcommands,
// made from the help the command prints (help2man's include format).
std::string Roff(std::string text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

void ManSection(const CLI::App *app, const std::string &name, std::string &page) {
  for (const CLI::App *sub : Listed(app)) {
    const std::string full = name + " " + sub->get_name();
    // The usage line as the command's help gives it, without its label.
    const std::string help = sub->get_formatter()->make_help(sub, full, CLI::AppFormatMode::Normal);
    const size_t at = help.find(": " + full);
    const std::string usage =
        at == std::string::npos ? full : help.substr(at + 2, help.find('\n', at) - at - 2);
    page += ".SS \"" + Roff(usage) + "\"\n" + Roff(sub->get_description()) + "\n";
    for (const CLI::Option *opt : sub->get_options()) {
      if (opt == sub->get_help_ptr()) continue;
      const std::string label = opt->get_positional()
                                    ? "\\fI" + Roff(opt->get_name()) + "\\fR"
                                    : "\\fB" + Roff(opt->get_name(false, true)) + "\\fR";
      page += ".TP\n" + label + "\n" + Roff(opt->get_description()) + "\n";
    }
    ManSection(sub, full, page);
  }
}

std::string BashCompletion(const CLI::App &app) {
  std::string cases;
  CaseLines(&app, "", cases);
  return "# bash completion for zomvara; made by 'zomvara completion bash'.\n"
         "_zomvara() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} path='' words paths i w\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    case $w in\n"
         "      -C|--dir|--device) ((i++)); continue ;;\n"
         "      -*) continue ;;\n"
         "    esac\n"
         "    case $path in help|help\\ *) path=\"$path $w\"; continue ;; esac\n"
         "    case \"${path:+$path }$w\" in\n" +
         [&] {
           std::string known;
           for (size_t at = 0; (at = cases.find("    \"", at)) != std::string::npos;) {
             const size_t end = cases.find('"', at + 5);
             const std::string p = cases.substr(at + 5, end - at - 5);
             if (!p.empty()) known += (known.empty() ? "" : "|") + ("\"" + p + "\"");
             at = end;
           }
           return "      " + known + ") path=\"${path:+$path }$w\" ;;\n";
         }() +
         "    esac\n"
         "  done\n"
         "  case $path in\n" +
         cases +
         "  esac\n"
         "  case $path in\n"
         "    help|help\\ *) case ${path#help} in\n" +
         [&] {
           std::string topics;
           HelpTopicLines(&app, "", topics);
           for (size_t at = 0; (at = topics.find("    \"", at)) != std::string::npos; at += 8)
             topics.insert(at, "    ");
           return topics;
         }() +
         "      esac ;;\n"
         "  esac\n"
         "  case ${COMP_WORDS[COMP_CWORD-1]} in\n"
         "    -C|--dir) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
         "    -f|--file) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    --device)\n"
         "      local d devices=\n"
         "      for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do\n"
         "        [[ -e $d ]] && devices+=\" $d\"\n"
         "      done\n"
         "      COMPREPLY=($(compgen -W \"$devices\" -- \"$cur\") "
         "$([[ $cur == /dev/* ]] || compgen -f -- \"$cur\")); return ;;\n" +
         ValueLines(&app) +
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  [[ -n $paths && $cur != -* ]] && COMPREPLY+=($(compgen $paths -- \"$cur\"))\n"
         "}\n"
         "complete -F _zomvara zomvara\n";
}

}  // namespace

void AddInitCommand(CLI::App &app, const Output &out, int &exitCode) {
  static InitOptions options;
#ifdef _WIN32
  auto *init = app.add_subcommand(
      "init", Tr("Lay out a new installation: sys.ini in a folder, SetCard.ini and ic.ini in the "
                 "Windows system folder (existing files are kept)"));
#else
  auto *init = app.add_subcommand(
      "init", Tr("Lay out a new installation in a folder: sys.ini, system/SetCard.ini, "
                 "system/ic.ini and the register Darnex.db (existing files are kept)"));
#endif
  init->add_option("folder", options.dir, Tr("The folder (default: the current one)"));
  init->callback([&] { exitCode = Init(out, options); });
}

void AddCompletionCommand(CLI::App &app, const Output &out, int &exitCode) {
  auto *completion = app.add_subcommand("completion", Tr("Print the bash completion script"));
  completion->group("");  // not listed: the package installs its output
  static std::string shell;
  // "man": the commands' sections of the man page, for help2man.
  completion->add_option("shell", shell, "bash")->check(CLI::IsMember({"bash", "man"}))->required();
  completion->callback([&] {
    std::string text = "[COMMANDS]\n";
    if (shell == "man")
      ManSection(&app, "zomvara", text);
    else
      text = BashCompletion(app);
    if (out.json) {
      exitCode = Succeed(out, "completion", Json{{"shell", shell}, {"script", text}});
      return;
    }
    std::cout << text;
    exitCode = 0;
  });
}

}  // namespace zvcli

// `zomvara init`: lays out a new installation; `zomvara completion bash`.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "examples.h"

namespace zvcli {
namespace {

namespace fs = std::filesystem;

struct InitOptions {
  std::string dir = ".";
};

// Writes `text` to a new file; an existing one is left as it is.
bool WriteNew(const fs::path &file, const char *text, Json &made, Json &kept) {
  std::error_code ec;
  if (fs::exists(file, ec)) {
    kept.push_back(file.string());
    return true;
  }
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  if (!out) return false;
  made.push_back(file.string());
  return true;
}

int Init(const Output &out, const InitOptions &o) {
  const fs::path dir = fs::absolute(o.dir).lexically_normal();
  const fs::path system = dir / "system";
  std::error_code ec;
  fs::create_directories(system, ec);
  Json made = Json::array(), kept = Json::array();
  Failure f;
  f.code = kExitCantCreate;
  f.hint = kNoHint;
  if (ec) {
    f.error = Format(Tr("cannot make %s: %s"), system.c_str(), ec.message().c_str());
    return Fail(out, "init", f);
  }
  for (const auto &[file, text] : {std::pair{dir / "sys.ini", kExampleSysIni},
                                   {system / "SetCard.ini", kExampleSetCardIni},
                                   {system / "ic.ini", kExampleIcIni}}) {
    if (!WriteNew(file, text, made, kept)) {
      f.error = Format(Tr("cannot write %s"), file.c_str());
      return Fail(out, "init", f);
    }
  }
  const fs::path db = dir / "Darnex.db";
  if (fs::exists(db, ec)) {
    kept.push_back(db.string());
  } else if (std::string error; MakeRegister(db.string(), error) != 0) {
    f.error = error;
    return Fail(out, "init", f);
  } else {
    made.push_back(db.string());
  }
  const Json fields{{"folder", dir.string()},
                    {"made", made},
                    {"kept", kept},
                    {"system_dir", system.string()},
                    {"registry", (dir / "registry.ini").string()}};
  if (out.json) return Succeed(out, "init", fields);
  for (const auto &file : made) std::cout << Tr("made") << "  " << file.get<std::string>() << "\n";
  for (const auto &file : kept) std::cout << Tr("kept") << "  " << file.get<std::string>() << "\n";
  // The same layout as the socket service's unit: one registry, so one site key.
  Note(Format(Tr("next: name the encoder's device in %s ([ports] COM3=...; 'zomvara ports "
                 "--probe' finds it), then work in that folder with\n"
                 "  export ZOMVARA_SYSTEM_DIR=%s ZOMVARA_REGISTRY=%s\n"
                 "The socket service listens on 127.0.0.1 only ([socket] address= in sys.ini); "
                 "to serve the desks' network, set address= to this machine's address on it. "
                 "The service has no login: let only the desks reach its port."),
              (dir / "sys.ini").c_str(), system.c_str(), (dir / "registry.ini").c_str()));
  return 0;
}

// Words of a command for completion: its subcommands and long options.
std::string Words(const CLI::App *app) {
  std::string words;
  for (const CLI::App *sub : const_cast<CLI::App *>(app)->get_subcommands({}))
    if (!sub->get_group().empty()) words += sub->get_name() + " ";
  for (const CLI::Option *opt : app->get_options()) {
    for (const std::string &name : opt->get_lnames()) words += "--" + name + " ";
    for (const std::string &name : opt->get_snames()) words += "-" + name + " ";
  }
  if (!words.empty()) words.pop_back();
  return words;
}

void CaseLines(const CLI::App *app, const std::string &path, std::string &lines) {
  lines += "    \"" + path + "\") words=\"" + Words(app) + "\" ;;\n";
  for (const CLI::App *sub : const_cast<CLI::App *>(app)->get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    CaseLines(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), lines);
  }
}

std::string BashCompletion(const CLI::App &app) {
  std::string cases;
  CaseLines(&app, "", cases);
  return "# bash completion for zomvara; made by 'zomvara completion bash'.\n"
         "_zomvara() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} path='' words i w\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    case $w in\n"
         "      -C|--dir|--device) ((i++)); continue ;;\n"
         "      -*) continue ;;\n"
         "    esac\n"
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
         "  case ${COMP_WORDS[COMP_CWORD-1]} in\n"
         "    -C|--dir) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
         "    --device) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _zomvara zomvara\n";
}

}  // namespace

void AddInitCommand(CLI::App &app, const Output &out, int &exitCode) {
  static InitOptions options;
  auto *init = app.add_subcommand(
      "init", Tr("Lay out a new installation in a folder: sys.ini, system/SetCard.ini, "
                 "system/ic.ini and the register Darnex.db (existing files are kept)"));
  init->add_option("folder", options.dir, Tr("The folder (default: the current one)"));
  init->callback([&] { exitCode = Init(out, options); });
}

void AddCompletionCommand(CLI::App &app, int &exitCode) {
  auto *completion = app.add_subcommand("completion", Tr("Print the bash completion script"));
  completion->group("");  // not listed: the package installs its output
  static std::string shell;
  completion->add_option("shell", shell, "bash")->check(CLI::IsMember({"bash"}))->required();
  completion->callback([&] {
    std::cout << BashCompletion(app);
    exitCode = 0;
  });
}

}  // namespace zvcli

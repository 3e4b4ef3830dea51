// zomvara: drives the interface library from a terminal or a script.
//
// The tool is a host like any other: it reaches the library only through
// its C ABI. The library works in the current directory (sys.ini, the
// register), so --dir chooses the installation to work on.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands.h"
#include "serial_devices.h"
#include "zomvara.h"

namespace zvcli {
namespace {

// The library's message boxes: shown on standard error; the user
// acknowledges with Enter (a batch waits there for the next card). At the
// end of standard input the tool goes on.
void ShowMessage(const char *text, const char *caption, int /*icon*/, void *) {
  std::cerr << FromGb(caption) << ": " << FromGb(text) << std::endl;
  if (isatty(STDIN_FILENO)) std::cerr << "(press Enter)" << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

int Info(const Output &out) {
  char version[32] = {};
  const int code = GetDLLInfo(version);
  return Emit(out, "info", code, Json{{"library", version}});
}

int Settings(const Output &out) {
  const bool loaded = initconnect() == 1;
  const int32_t size = zv_GetSettingsJson(nullptr, 0);
  std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  if (size <= 0 || zv_GetSettingsJson(text.data(), size) != size)
    return Emit(out, "settings", 10, Json::object());
  text.resize(static_cast<size_t>(size - 1));
  Json settings = Json::parse(text);
  if (!out.json) {
    std::cout << settings.dump(2) << std::endl;
    settings = Json::object();
  }
  return Emit(out, "settings", loaded ? 0 : 10, out.json ? Json{{"settings", settings}} : settings,
              "The load stopped early: check 'checkout_time' in sys.ini (a time like 12:00:00) and "
              "that ic.ini and SetCard.ini are readable files.");
}

int Ports(const Output &out) {
  Json list = Json::array();
  for (const SerialDevice &d : ListSerialDevices("sys.ini")) {
    Json entry{{"path", d.path}, {"kind", d.kind}};
    if (!d.description.empty()) entry["description"] = d.description;
    if (!d.usbId.empty()) entry["usb_id"] = d.usbId;
    if (!d.serial.empty()) entry["serial"] = d.serial;
    if (!d.aliases.empty()) entry["aliases"] = d.aliases;
    list.push_back(entry);
    if (!out.json) {
      std::cout << d.path << "  " << d.kind;
      if (!d.description.empty()) std::cout << "  " << d.description;
      if (!d.usbId.empty()) std::cout << " [" << d.usbId << "]";
      for (const auto &a : d.aliases) std::cout << "  " << a;
      std::cout << "\n";
    }
  }
  if (!out.json && list.empty()) std::cout << "no serial devices found\n";
  return Emit(out, "ports", 0, out.json ? Json{{"devices", list}} : Json::object());
}

}  // namespace
}  // namespace zvcli

int main(int argc, char **argv) {
  using namespace zvcli;
  CLI::App app{
      "zomvara: issue, read and cancel hotel key cards on the serial card encoder.\n"
      "Works on the installation in the current directory (sys.ini, Darnex.db); the exit\n"
      "status is the library's result code (0 success, 1 no card, 4 device, 7 blank card, ...)."};
  app.require_subcommand(1);
  Output out;
  std::string dir;
  app.add_flag("--json", out.json, "Print results as a JSON object");
  app.add_option("-C,--dir", dir, "Work in this folder (where sys.ini lives)")
      ->check(CLI::ExistingDirectory);
  int exitCode = 0;
  app.parse_complete_callback([&] {
    if (!dir.empty()) std::filesystem::current_path(dir);
    zv_SetMessageHandler(ShowMessage, nullptr);
  });

  app.add_subcommand("info", "Show the library's version")->callback([&] { exitCode = Info(out); });
  app.add_subcommand("settings", "Load the settings of this folder and show them")->callback([&] {
    exitCode = Settings(out);
  });
  app.add_subcommand("ports", "List the serial devices, to find the encoder")->callback([&] {
    exitCode = Ports(out);
  });
  Options options;
  AddCardCommands(app, out, options.card, exitCode);
  AddServiceCommands(app, out, options.service, exitCode);
  AddDbCommands(app, out, options.db, exitCode);

  CLI11_PARSE(app, argc, argv);
  return exitCode;
}

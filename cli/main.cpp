// zomvara: drives the interface library from a terminal or a script.
#include <CLI/CLI.hpp>
#include <iconv.h>

#include <cstdio>
#include <string>

#include "zomvara.h"

namespace {

std::string Utf8(const char *gb) {
  if (gb == nullptr) return {};
  iconv_t cd = iconv_open("UTF-8", "CP936");
  std::string in(gb), out(in.size() * 3 + 1, '\0');
  char *ip = in.data(), *op = out.data();
  size_t il = in.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

int Info() {
  char version[32] = {};
  GetDLLInfo(version);
  std::printf("library: %s\n", version);
  return 0;
}

int ShowSettings() {
  const uint8_t loaded = initconnect();
  const int32_t size = zv_GetSettingsJson(nullptr, 0);
  if (size <= 0) {
    std::fprintf(stderr, "zomvara: the settings could not be read\n");
    return 10;
  }
  std::string text(static_cast<size_t>(size), '\0');
  zv_GetSettingsJson(text.data(), size);
  std::printf("%s\n", text.c_str());
  if (!loaded) {
    std::fprintf(stderr,
                 "zomvara: the settings load stopped early (%s); check checkout_time in sys.ini "
                 "and that ic.ini and SetCard.ini are readable\n",
                 Utf8(GetCardMsg(10)).c_str());
    return 10;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"zomvara: issue, read and cancel hotel key cards on a serial encoder"};
  app.require_subcommand(1);
  auto *info = app.add_subcommand("info", "show the library's version");
  auto *settings = app.add_subcommand("settings", "load and show the settings");
  CLI11_PARSE(app, argc, argv);
  if (*info) return Info();
  if (*settings) return ShowSettings();
  return 0;
}

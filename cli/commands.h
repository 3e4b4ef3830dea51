// The tool's subcommands, by area. Each one sets `exitCode` when it runs.
#pragma once

#include <CLI/CLI.hpp>

#include "output.h"

namespace zvcli {

void AddCardCommands(CLI::App &app, const Output &out, int &exitCode);
void AddServiceCommands(CLI::App &app, const Output &out, int &exitCode);
void AddDbCommands(CLI::App &app, const Output &out, int &exitCode);

// Date-time texts of the command line: yymmddhhnn (the card's own form) or
// "YYYY-MM-DD HH:MM". nullopt for anything else.
struct DateTime {
  int year, month, day, hour, minute;
};
std::optional<DateTime> ParseDateTime(std::string_view text);

}  // namespace zvcli

// Command-line options of a minted card, shared by the program's arguments
// and the run-time `mint` command.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "encoder-sim/Card.h"

namespace zv::sim {

struct MintArgs {
  bool fourK = false;
  std::string uid;
  std::string sector = "11";
  std::string encoderId;
  bool allSectors = false;
  std::string checkKey;
  std::string systemKeyB;

  // Throws std::invalid_argument with a message for the user.
  MintOptions resolve(uint8_t defaultEncoderId) const;
};

void AddMintOptions(CLI::App &app, MintArgs &args);

// A decimal number, or hexadecimal after 0x, within [low, high].
// Throws std::invalid_argument naming `what`.
int ParseNumber(std::string_view text, int low, int high, std::string_view what);
// Milliseconds with an optional fraction ("2.5"), 0 to 60000.
std::chrono::microseconds ParseMillis(std::string_view text, std::string_view what);

}  // namespace zv::sim

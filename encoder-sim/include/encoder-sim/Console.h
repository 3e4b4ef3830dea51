// The simulator's run-time commands, one text line each, shared by standard
// input and the control socket. `help` lists them.
#pragma once

#include <string>
#include <string_view>

#include "encoder-sim/Simulator.h"

namespace zv::sim {

class Console {
 public:
  struct Result {
    bool ok = true;
    std::string output;  // lines for the user; the error text when !ok
    bool quit = false;   // the user asked the program to end
  };

  explicit Console(Simulator &sim) : sim_(sim) {}
  Result run(std::string_view line);

 private:
  Simulator &sim_;
};

}  // namespace zv::sim

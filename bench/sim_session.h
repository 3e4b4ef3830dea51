// What a benchmark against the simulated encoder stands on: a scratch folder
// as the current directory (sys.ini with port 3 on the simulator's link and
// the card sector, the system folder and registry inside it), the simulator
// paced at 9600 baud, and the link opened by OpenPort (unless the session is
// for other programs to open it). All undone at the end.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "encoder-sim/Simulator.h"
#include "zomvara.h"

namespace zvbench {

class PacedEncoderSession {
 public:
  explicit PacedEncoderSession(int sector = 11, bool openLink = true)
      : sim_(zv::sim::SimulatorOptions{.pace = true}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directory(dir_ / "system");
    std::filesystem::current_path(dir_);
    setenv("ZOMVARA_SYSTEM_DIR", (dir_ / "system").c_str(), 1);
    setenv("ZOMVARA_REGISTRY", (dir_ / "registry.ini").c_str(), 1);
    std::ofstream("sys.ini") << "[sys]\ncom=3\nsector=" << sector
                             << "\n[ports]\nCOM3=" << (dir_ / "com3").string() << "\n";
    sim_.start(dir_ / "com3");
    if (!openLink) return;
    open_ = OpenPort() == 0;
    if (!open_) {
      std::fprintf(stderr, "OpenPort failed: the simulated encoder at %s cannot be opened\n",
                   (dir_ / "com3").c_str());
    }
  }
  ~PacedEncoderSession() {
    ClosePort();
    sim_.stop();
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  PacedEncoderSession(const PacedEncoderSession &) = delete;
  PacedEncoderSession &operator=(const PacedEncoderSession &) = delete;

  bool open() const { return open_; }
  zv::sim::Simulator &sim() { return sim_; }

 private:
  std::filesystem::path dir_;
  zv::sim::Simulator sim_;
  bool open_ = false;
};

}  // namespace zvbench

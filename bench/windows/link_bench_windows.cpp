// The link on Windows, under Wine against the simulated encoder running
// natively: how soon an exchange ends after its reply is there, and what an
// unanswered wait costs in CPU.
//
// The encoder (COM3) answers at once and without line pacing, so an
// exchange's whole time is reaction: the library's, Wine's serial emulation
// and the simulator's. Targets: under 1 ms a exchange (informative only:
// Wine's scheduling is part of it), under 1% CPU while a request waits its
// full second on COM4, where nobody answers.
//
//   zv_link_bench_windows [rounds]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "zomvara.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void UsePort(int port) {
  std::ofstream("sys.ini") << "[sys]\ncom=" << port << "\n";
  initconnect();
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  UsePort(3);
  if (OpenPort() != 0) {
    std::fprintf(stderr, "zv_link_bench_windows: COM3 (the simulated encoder) cannot be opened\n");
    return 1;
  }
  ClosePort();
  pbOpenPort();
  std::vector<double> exchanges;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const uint8_t answered = beep();
    const double ms = Millis(Clock::now() - start).count();
    if (answered != 1) {
      std::fprintf(stderr, "zv_link_bench_windows: the encoder did not answer\n");
      return 1;
    }
    exchanges.push_back(ms);
  }
  ClosePort();

  // The identify request of the open goes unanswered on COM4: one full wait.
  UsePort(4);
  std::vector<double> cpu, wall;
  for (int i = 0; i < 3; ++i) {
    const auto cpu0 = zv::platform::ThreadCpuTime();
    const auto start = Clock::now();
    pbOpenPort();
    const double ms = Millis(Clock::now() - start).count();
    const double cpuMs = Millis(zv::platform::ThreadCpuTime() - cpu0).count();
    ClosePort();
    wall.push_back(ms);
    cpu.push_back(100.0 * cpuMs / ms);
  }

  const double reaction = Median(exchanges);
  std::printf("%-40s %10s %8s\n", "figure", "value", "target");
  std::printf("%-40s %9.3f ms %6s  %s\n", "median reaction per exchange (beep)", reaction, "< 1 ms",
              reaction < 1.0 ? "met" : "over (informative under Wine)");
  std::printf("%-40s %9.3f ms\n", "worst exchange",
              *std::max_element(exchanges.begin(), exchanges.end()));
  std::printf("%-40s %9.0f ms\n", "unanswered wait (median)", Median(wall));
  std::printf("%-40s %9.2f %% %6s  %s\n", "CPU while a request waits (median)", Median(cpu), "< 1%",
              Median(cpu) < 1.0 ? "met" : "over");
  return 0;
}

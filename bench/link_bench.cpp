// How close the link's exchanges come to the time their bytes need on a
// 9600-baud line, and what an unanswered wait costs in CPU.
//
// The simulated encoder paces its side at 9600 baud 8N1 (the request's bytes
// and then the reply's, about 1.04 ms each, each byte readable once it has
// crossed) and charges each card command the card's own time; the floor is
// the two together, and whatever the exchange takes beyond it is the
// library's own delay. Targets: each exchange within 1 ms of the encoder's
// last reply byte, under 1% CPU while a request waits its full second for
// no answer.
//
//   zv_link_bench [rounds]     (default 40)
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "card/card.h"
#include "encoder-sim/Simulator.h"
#include "library/state.h"
#include "settings/settings.h"
#include "zomvara.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  std::string what;
  int exchanges;    // requests in one round; 0 for the wait row
  double lineMs;    // every byte of requests and replies at 9600 baud, plus card time
  double medianMs;  // wall time of a round
  double worstMs;
  double reactMs;     // median per exchange: last reply byte out to the library's next step
  double cpuPercent;  // of the wall time, median
};

void PrintTable(const std::vector<Row> &rows) {
  std::printf("%-34s %8s %8s %8s %8s %6s %9s %6s  %s\n", "exchange", "floor ms", "median", "worst",
              "over ms", "ratio", "react ms", "cpu %", "target");
  for (const Row &r : rows) {
    if (r.exchanges > 0) {
      std::printf("%-34s %8.3f %8.3f %8.3f %8.3f %6.3f %9.3f %6.2f  %s\n", r.what.c_str(), r.lineMs,
                  r.medianMs, r.worstMs, r.medianMs - r.lineMs, r.medianMs / r.lineMs, r.reactMs,
                  r.cpuPercent,
                  r.reactMs <= 1.0 ? "ok (<= 1 ms an exchange)" : "MISSED (> 1 ms an exchange)");
    } else {
      std::printf("%-34s %8s %8.3f %8.3f %8s %6s %9s %6.2f  %s\n", r.what.c_str(), "-", r.medianMs,
                  r.worstMs, "-", "-", "-", r.cpuPercent,
                  r.cpuPercent < 1.0 ? "ok (< 1% cpu)" : "MISSED (>= 1% cpu)");
    }
  }
}

// The library's part of each exchange of the round that ended at `end`: from
// the encoder's last reply byte going out to the next request arriving, or
// to the round's end. Under load this includes the scheduler's wake-up.
double ReactionMs(const std::vector<zv::sim::LogEntry> &log, Clock::time_point end) {
  using Kind = zv::sim::LogEntry::Kind;
  double total = 0;
  int gaps = 0;
  bool replied = false;
  Clock::time_point lastSent{};
  for (const auto &e : log) {
    if (e.kind == Kind::Sent) {
      lastSent = e.time;
      replied = true;
    } else if (e.kind == Kind::Received && replied) {
      total += Millis(e.time - lastSent).count();
      ++gaps;
      replied = false;
    }
  }
  if (replied) {
    total += Millis(end - lastSent).count();
    ++gaps;
  }
  return gaps ? total / gaps : 0;
}

Row Run(zv::sim::Simulator &sim, const std::string &what, int exchanges, int bytesOnLine,
        int rounds, const std::function<void()> &body) {
  std::vector<double> wall, cpu, react;
  double cardMs = 0;
  for (int i = 0; i < rounds; ++i) {
    sim.clearLog();
    const double cpu0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    body();
    const auto t1 = Clock::now();
    const double ms = Millis(t1 - t0).count();
    wall.push_back(ms);
    cpu.push_back(100.0 * (ThreadCpuMs() - cpu0) / ms);
    react.push_back(ReactionMs(sim.requestLog(), t1));
    cardMs = 0;
    for (const auto &e : sim.requestLog())
      if (e.kind == zv::sim::LogEntry::Kind::Received && e.bytes.size() > 1)
        cardMs += Millis(sim.options().cardTimes.of(e.bytes[1])).count();
  }
  const double byteMs = Millis(zv::sim::kByteTime9600).count();
  return {what,
          exchanges,
          bytesOnLine * byteMs + cardMs,
          Median(wall),
          *std::max_element(wall.begin(), wall.end()),
          Median(react),
          Median(cpu)};
}

// A scratch folder as the current directory, with the files the library reads.
std::filesystem::path MakeWorkdir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directory(dir / "system");
  std::filesystem::current_path(dir);
  setenv("ZOMVARA_SYSTEM_DIR", (dir / "system").c_str(), 1);
  setenv("ZOMVARA_REGISTRY", (dir / "registry.ini").c_str(), 1);
  std::ofstream("sys.ini") << "[sys]\ncom=3\nsector=11\n[ports]\nCOM3=" << (dir / "com3").string()
                           << "\n";
  return dir;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const std::filesystem::path dir = MakeWorkdir();

  zv::sim::SimulatorOptions options;
  options.pace = true;
  zv::sim::Simulator sim(options);
  sim.start(dir / "com3");

  int status = 0;
  if (OpenPort() != 0) {
    std::fprintf(stderr, "OpenPort failed: the simulated encoder at %s cannot be opened\n",
                 (dir / "com3").c_str());
    status = 1;
  } else {
    zv::sim::MintOptions card;
    card.uid = zv::sim::Uid{0x12, 0x34, 0x56, 0x78};
    sim.placeCard(zv::sim::Card::Mint(card));
    zv::TCard &engine = *zv::State().CardEngine();

    std::vector<Row> rows;
    // 02 0B 0F -> 01 00
    rows.push_back(Run(sim, "beep (export)", 1, 3 + 2, rounds, [] { beep(); }));
    // 02 02 52 -> 03 00 04 00, 01 03 -> 05 00 uid, 01 04 -> 02 00 08, 04 05 61 0B 2C -> 01 00
    rows.push_back(Run(sim, "select + authenticate (4 requests)", 4, 7 + 8 + 5 + 7, rounds, [&] {
      engine.SelectCard();
      engine.Authenticate(zv::TCard::kKeyB);
    }));
    sim.injectFault(zv::sim::Fault::Silent());
    rows.push_back(
        Run(sim, "unanswered beep (1 s wait)", 0, 0, std::max(2, rounds / 10), [] { beep(); }));
    sim.clearFaults();

    std::printf(
        "9600 baud 8N1, %.3f ms a byte; %d rounds. over = median - line; react = the library's\n"
        "part of an exchange, from the last reply byte to its next step (median)\n\n",
        Millis(zv::sim::kByteTime9600).count(), rounds);
    PrintTable(rows);
  }
  ClosePort();
  sim.stop();
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(dir, ec);
  return status;
}

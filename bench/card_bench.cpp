// The card engine against the simulated encoder on a 9600-baud line, next
// to its floor: a full record walk of a 4K data card (bound 254), and a
// ReadImage plus WriteImage of a guest card. Target: within 2% of the floor.
// Of the write it also times the checks after the trailer (the same card
// selected again, key B, the image read back, key A loaded and proven): what
// they add to a card, next to their own floor.
//
// The line floor is the fixed pauses (100 ms twice per walked block) plus the
// line time of every byte both ways; the floor adds the card's own time for
// each command (the simulator's card times, from the MIFARE datasheet), and
// is the least any host could take against the paced simulator or a real
// encoder.
//
//   zv_card_bench [rounds]     (default 10; the walk runs once, about 50 s)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "card/card.h"
#include "core/failure.h"
#include "encoder-sim/Simulator.h"
#include "library/state.h"
#include "sim_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using zv::sim::Card;
using zv::sim::CardKind;

constexpr int kSector = 11;
constexpr double kWalkPauseMs = 100;

struct Row {
  std::string what;
  int rounds = 0;
  double lineFloorMs = 0;  // pauses + every byte's line time, per round
  double floorMs = 0;      // the same plus the card time of every command
  double medianMs = 0;
  double worstMs = 0;
};

// The floors of what the simulator logged since its last clearLog.
void AddFloors(const zv::sim::Simulator &sim, Row &row) {
  int64_t bytes = 0, keyLoads = 0;
  double cardMs = 0;
  const zv::sim::CardTimes cardTimes = sim.options().cardTimes;
  for (const zv::sim::LogEntry &e : sim.requestLog()) {
    if (e.kind == zv::sim::LogEntry::Kind::Received && e.bytes.size() > 1) {
      // The walk loads key B; a write's proof of key A is no walk.
      keyLoads += e.bytes[1] == 0x06 && e.bytes.size() > 2 && e.bytes[2] == 0x61;
      cardMs += Millis(cardTimes.of(e.bytes[1])).count();
    }
    if (e.kind != zv::sim::LogEntry::Kind::Event) bytes += static_cast<int64_t>(e.bytes.size());
  }
  // A walk loads a key for each block, with a pause after the load and after
  // the authentication; nothing else here loads keys or pauses.
  const double pauses = 2.0 * static_cast<double>(keyLoads);
  const double byteMs = Millis(zv::sim::kByteTime9600).count();
  row.lineFloorMs = pauses * kWalkPauseMs + static_cast<double>(bytes) * byteMs;
  row.floorMs = row.lineFloorMs + cardMs;
}

void SetTimes(Row &row, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  row.medianMs = times[times.size() / 2];
  row.worstMs = times.back();
}

// Runs `body` `rounds` times; `body` returns false when the card work failed.
// `afterRound`, if given, looks at each round's log.
bool Run(zv::sim::Simulator &sim, Row &row, const std::function<bool()> &body,
         const std::function<void()> &afterRound = nullptr) {
  std::vector<double> times;
  for (int i = 0; i < row.rounds; ++i) {
    sim.clearLog();
    const auto t0 = Clock::now();
    const bool ok = body();
    times.push_back(Millis(Clock::now() - t0).count());
    if (!ok) {
      std::fprintf(stderr, "%s: the card work failed\n", row.what.c_str());
      return false;
    }
    if (afterRound) afterRound();
  }
  AddFloors(sim, row);
  SetTimes(row, std::move(times));
  return true;
}

// The checks after a write's trailer, in one round's log: from the moment
// the trailer's reply is in to the moment the beep's request is, its own
// bytes' line time taken off. Their floor is the line and card time of the
// requests and replies in between. False when the log holds no such write.
bool CheckSpan(const zv::sim::Simulator &sim, double &spanMs, Row &row, int &requests) {
  const std::vector<zv::sim::LogEntry> log = sim.requestLog();
  const zv::sim::CardTimes cardTimes = sim.options().cardTimes;
  const double byteMs = Millis(zv::sim::kByteTime9600).count();
  using Kind = zv::sim::LogEntry::Kind;
  size_t trailer = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    const auto &b = log[i].bytes;
    if (log[i].kind == Kind::Received && b.size() == 19 && b[1] == 0x09 && b[2] == kSector * 4 + 3)
      trailer = i;
  }
  size_t reply = trailer + 1;
  while (reply < log.size() && log[reply].kind != Kind::Sent) ++reply;
  double lineMs = 0, cardMs = 0;
  requests = 0;
  for (size_t i = reply + 1; i < log.size(); ++i) {
    const zv::sim::LogEntry &e = log[i];
    if (e.kind == Kind::Received && e.bytes.size() > 1 && e.bytes[1] == 0x0B) {
      spanMs =
          Millis(e.due - log[reply].due).count() - static_cast<double>(e.bytes.size()) * byteMs;
      row.lineFloorMs = lineMs;
      row.floorMs = lineMs + cardMs;
      return true;
    }
    if (e.kind == Kind::Event) continue;
    lineMs += static_cast<double>(e.bytes.size()) * byteMs;
    if (e.kind == Kind::Received && e.bytes.size() > 1) {
      cardMs += Millis(cardTimes.of(e.bytes[1])).count();
      ++requests;
    }
  }
  return false;
}

void PrintTable(const std::vector<Row> &rows) {
  std::printf("%-38s %6s %11s %11s %11s %11s %8s  %s\n", "card work", "rounds", "line floor",
              "floor", "median", "worst", "vs floor", "target");
  for (const Row &r : rows) {
    const double over = 100.0 * (r.medianMs / r.floorMs - 1);
    std::printf("%-38s %6d %11.1f %11.1f %11.1f %11.1f %+7.2f%%  %s\n", r.what.c_str(), r.rounds,
                r.lineFloorMs, r.floorMs, r.medianMs, r.worstMs, over,
                over <= 2.0 ? "ok (within 2% of the floor)" : "MISSED (over 2%)");
  }
}

// A card of this site with every sector keyed like the card sector.
Card SiteCard(const zv::sim::Simulator &sim, CardKind kind) {
  zv::sim::MintOptions options;
  options.kind = kind;
  options.uid = zv::sim::Uid{0x9C, 0x21, 0x05, 0xE7};
  options.sector = kSector;
  options.encoderId = sim.identity()[0];
  options.keyAllSectors = true;
  return Card::Mint(options);
}

// A 4K data card whose walk bound is 254, with a record in every block walked.
Card FullDataCard(const zv::sim::Simulator &sim) {
  Card card = SiteCard(sim, CardKind::Classic4K);
  const int image = kSector * 4 + 1;
  zv::sim::Block first = card.block(image), second = card.block(image + 1);
  first[0] = 0x80;
  second[27 - 17] = 254;
  card.setBlock(image, first);
  card.setBlock(image + 1, second);
  for (int b = 1; b <= 254; ++b) {
    if (zv::sim::IsTrailer(b) || (b >= 44 && b <= 46)) continue;
    card.setBlock(b, {0x01, 0x02, 0x03, 0x04, 0x1A, 0x01, 0x01, 0x00, 0x00, 0x00});
  }
  return card;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  zvbench::PacedEncoderSession session(kSector);
  if (!session.open()) return 1;
  zv::sim::Simulator &sim = session.sim();
  zv::TCard &card = *zv::State().CardEngine();
  std::vector<Row> rows;
  int status = 0;

  sim.placeCard(FullDataCard(sim));
  static char records[zv::TCard::kRecordsBufferSize];
  Row walk{.what = "record walk, 4K card, bound 254", .rounds = 1};
  // 212 blocks walked, each reporting a record of 20 hex digits.
  if (Run(sim, walk, [&] {
        return card.ReadRecords(records) == zv::rcOk && std::strlen(records) == 212 * 20;
      }))
    rows.push_back(walk);
  else
    status = 1;

  sim.placeCard(SiteCard(sim, CardKind::Classic1K));
  Row image{.what = "ReadImage + WriteImage, 1K card", .rounds = rounds};
  Row checks{.what = "  of it: the checks after the trailer", .rounds = rounds};
  std::vector<double> checkTimes;
  int checkRequests = 0;
  const auto timeChecks = [&] {
    double span = 0;
    if (CheckSpan(sim, span, checks, checkRequests)) checkTimes.push_back(span);
  };
  if (Run(
          sim, image,
          [&] {
            const uint8_t read = card.ReadImage();
            card.Clear();
            card.Building = 1;
            card.Floor = 2;
            card.Room = 3;
            card.CheckIn = 46085.5;  // 2026-03-04 12:00
            card.CheckOut = 46086.5;
            card.BuildImage();
            return (read == zv::rcOk || read == zv::rcNewCard) && card.WriteImage(1) == zv::rcOk;
          },
          timeChecks)) {
    rows.push_back(image);
    if (checkTimes.size() == static_cast<size_t>(rounds)) {
      SetTimes(checks, checkTimes);
      rows.push_back(checks);
    } else {
      std::fprintf(stderr, "the write's checks were not found in the request log\n");
      status = 1;
    }
  } else {
    status = 1;
  }

  std::printf("9600 baud 8N1, %.4f ms a byte; times in ms, per round\n\n",
              Millis(zv::sim::kByteTime9600).count());
  PrintTable(rows);
  if (!checkTimes.empty()) {
    std::printf(
        "\nthe checks after the trailer: %d requests, %.1f ms a card (median; floor %.1f ms)\n",
        checkRequests, checks.medianMs, checks.floorMs);
  }
  return status;
}

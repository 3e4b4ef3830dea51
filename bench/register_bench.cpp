// What the card register costs a batch per card, on a register of a large
// hotel after years of use: 10,000 rooms and 1,000,000 log rows.
//
// Each card is measured the way a batch does it: the room lookup, then the
// bookkeeping transaction of a card re-issued from another room (the old
// record found and cancelled, both rooms counted, the new record inserted),
// the longest path. The register is a file on disk with SQLite's default
// durability, so every card's commit reaches the disk. Target: under 5 ms
// per card, so the register never slows the card work.
//
//   zv_register_bench [cards] [folder]   (default 2000 cards, in /tmp)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TheSystem.h"
#include "Un_main.h"
#include "Un_main_batch.h"
#include "f_datam.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kRooms = 10'000;
constexpr int kLogRows = 1'000'000;
constexpr double kTargetMs = 5.0;

std::string RoomNo(int i) { return std::to_string(1000 + i); }

// The 64 digits of log row `i`: distinct for every row.
std::string CardHex(int i) {
  char hex[65];
  std::snprintf(hex, sizeof hex, "%016X%016X%016X%016X", i, i * 7 + 1, i * 13 + 5, i ^ 0x5A5A);
  return hex;
}

void Check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
}

// A register made from the project's schema, filled in one transaction.
void Fill(const std::filesystem::path &file) {
  std::ifstream in(std::filesystem::path(ZV_SOURCE_DIR) / "interface-library/sql/darnex.sql");
  std::stringstream schema;
  schema << in.rdbuf();
  sqlite3 *db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "create");
  Check(sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr), db, "schema");
  Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt *room = nullptr, *log = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "insert into room (room_no, building_id, floor, room_no_id, card_num, "
                           "room_status_code) values (?, ?, ?, ?, 100, 'room_used')",
                           -1, &room, nullptr),
        db, "prepare room");
  for (int i = 0; i < kRooms; ++i) {
    const std::string no = RoomNo(i);
    sqlite3_bind_text(room, 1, no.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(room, 2, i / 2500 + 1);
    sqlite3_bind_int(room, 3, i / 100 % 25 + 1);
    sqlite3_bind_int(room, 4, i % 100 + 1);
    Check(sqlite3_step(room), db, "room");
    sqlite3_reset(room);
  }
  Check(sqlite3_prepare_v2(
            db,
            "insert into issue_card_log (card_hard_no, publish_datetime, publish_operator, "
            "card_status_code, checkin_datetime, checkout_datetime, own_name, card_type, "
            "card_type_name, room_no, yn_loss, card_date_hex) values ('0', '2024-01-01 "
            "12:00:00', 'op', ?, '2024-01-01 12:00:00', '2024-01-02 12:00:00', 'guest', '0', "
            "'GuestCard', ?, 0, ?)",
            -1, &log, nullptr),
        db, "prepare log");
  for (int i = 0; i < kLogRows; ++i) {
    const std::string no = RoomNo(i % kRooms), hex = CardHex(i);
    // Most cards of the past were cancelled long ago; the newest are valid.
    sqlite3_bind_text(log, 1, i < kLogRows - 100'000 ? "GC_ISCANCEL" : "GC_AVAILABLE", -1,
                      SQLITE_STATIC);
    sqlite3_bind_text(log, 2, no.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(log, 3, hex.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(log), db, "log");
    sqlite3_reset(log);
  }
  sqlite3_finalize(room);
  sqlite3_finalize(log);
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char **argv) {
  const int cards = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp";
  const std::filesystem::path file =
      folder / ("zv-register-bench-" + std::to_string(getpid()) + ".db");

  const auto t0 = Clock::now();
  Fill(file);
  std::printf("register: %d rooms, %d log rows, made in %.1f s (%s)\n", kRooms, kLogRows,
              std::chrono::duration<double>(Clock::now() - t0).count(), file.c_str());

  zv::Settings &settings = zv::State().settings;
  settings.room_empty = "room_empty";
  settings.room_used = "room_used";
  settings.GC_AVAILABLE = "GC_AVAILABLE";
  settings.GC_ISCANCEL = "GC_ISCANCEL";
  settings.CardTypeTable[0].card_name = "GuestCard";

  std::vector<double> ms;
  {
    zv::TDataM db(file);
    zv::BatchRegister reg(db, settings);
    for (int k = 0; k < cards; ++k) {
      // A valid card of one room re-issued for another.
      const int old = kLogRows - 1 - k;
      zv::BatchRegister::WrittenCard card;
      card.roomNo = RoomNo((old + 17) % kRooms);
      card.ownName = "guest";
      card.operatorName = "bench";
      card.previousHex = CardHex(old);
      card.image[0] = static_cast<uint8_t>(k);
      card.image[1] = static_cast<uint8_t>(k >> 8);
      card.checkIn = 46000.5;
      card.checkOut = 46001.5;
      const auto start = Clock::now();
      if (!reg.RoomForCard(card.roomNo, 0)) return 2;
      reg.RecordCard(card);
      ms.push_back(Millis(Clock::now() - start).count());
    }
  }
  std::filesystem::remove(file);

  double sum = 0;
  for (double m : ms) sum += m;
  const double mean = sum / static_cast<double>(ms.size());
  std::printf(
      "per card (room lookup + bookkeeping, %d cards): mean %.3f ms, median %.3f ms, "
      "p95 %.3f ms, max %.3f ms\n",
      cards, mean, Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(ms, 1.0));
  std::printf("target: mean under %.1f ms per card: %s\n", kTargetMs,
              mean < kTargetMs ? "met" : "MISSED");
  return mean < kTargetMs ? 0 : 1;
}

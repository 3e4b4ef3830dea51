// What the card register costs a batch per card, on a register of a large
// hotel after years of use: 10,000 rooms and 1,000,000 log rows, on each
// backend: the SQLite file through SQLite's C API and through the SQLite
// ODBC driver, and PostgreSQL through psqlODBC when a server is given.
//
// Each card is measured the way a batch does it: the room lookup, then the
// bookkeeping transaction of a card re-issued from another room (the old
// record found and cancelled, both rooms locked and counted, the new record
// inserted), the longest path. Every card's commit reaches the disk.
// Target: under 5 ms per card, so the register never slows the card work.
//
// Then 4 desks (processes) record cards at once for the same few rooms:
// cards per second, and the lost updates (room counts that miss a card),
// which must be 0.
//
//   zv_register_bench [cards] [folder] [postgres-server]
//     default 2000 cards, in /tmp; the server is an ODBC connection string
//     without a database (scripts/register-server start DIR prints one),
//     also taken from $ZV_BENCH_POSTGRES.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/batch.h"
#include "library/state.h"
#include "register/batch_bookkeeping.h"
#include "register/queries.h"
#include "register/register.h"
#include "settings/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kRooms = 10'000;
constexpr int kLogRows = 1'000'000;
constexpr double kTargetMs = 5.0;
constexpr int kDesks = 4;
constexpr int kHotRooms = 8;  // the rooms the desks all issue for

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

// The same register on PostgreSQL, filled by the server itself.
void FillPostgres(zv::RegisterLink &db) {
  std::ifstream in(std::filesystem::path(ZV_SOURCE_DIR) /
                   "interface-library/sql/darnex-postgresql.sql");
  std::string statement, line;
  while (std::getline(in, line)) {
    if (line.starts_with("--")) continue;
    statement += line + "\n";
    if (line.ends_with(";")) {
      statement.pop_back();
      statement.pop_back();
      db.Run(statement, {}, zv::RegisterLink::Mode::kWrite, nullptr);
      statement.clear();
    }
  }
  auto run = [&](const std::string &sql) {
    db.Run(sql, {}, zv::RegisterLink::Mode::kWrite, nullptr);
  };
  run("insert into room (room_no, building_id, floor, room_no_id, card_num, room_status_code) "
      "select (1000 + i)::text, i / 2500 + 1, i / 100 % 25 + 1, i % 100 + 1, 100, 'room_used' "
      "from generate_series(0, " +
      std::to_string(kRooms - 1) + ") as i");
  auto hex = [](const char *e) { return std::string("lpad(upper(to_hex(") + e + ")), 16, '0')"; };
  run("insert into issue_card_log (card_hard_no, publish_datetime, publish_operator, "
      "card_status_code, checkin_datetime, checkout_datetime, own_name, card_type, "
      "card_type_name, room_no, yn_loss, card_date_hex) select '0', '2024-01-01 12:00:00', 'op', "
      "case when i < " +
      std::to_string(kLogRows - 100'000) +
      " then 'GC_ISCANCEL' else 'GC_AVAILABLE' end, '2024-01-01 12:00:00', "
      "'2024-01-02 12:00:00', 'guest', '0', 'GuestCard', (1000 + i % " +
      std::to_string(kRooms) + ")::text, 0, " + hex("i") + " || " + hex("i * 7 + 1") + " || " +
      hex("i * 13 + 5") + " || " + hex("i # 23130") + " from generate_series(0, " +
      std::to_string(kLogRows - 1) + ") as i");
  run("analyze");
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void UseBenchSettings() {
  zv::Settings &settings = zv::State().settings;
  settings.room_empty = "room_empty";
  settings.room_used = "room_used";
  settings.GC_AVAILABLE = "GC_AVAILABLE";
  settings.GC_ISCANCEL = "GC_ISCANCEL";
  settings.CardTypeTable[0].card_name = "GuestCard";
}

// One card of the past re-issued for another room, per k.
zv::BatchRegister::WrittenCard ReissuedCard(int k) {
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
  return card;
}

struct Row {
  std::string backend;
  double mean = 0, median = 0, p95 = 0, max = 0;
  double desksCardsPerSecond = 0;
  int64_t lostUpdates = 0;
};

Row Bookkeeping(const std::string &backend, const zv::RegisterOptions &options, int cards) {
  Row row{backend};
  std::vector<double> ms;
  zv::TDataM db(options);
  zv::BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
  for (int k = 0; k < cards; ++k) {
    const zv::BatchRegister::WrittenCard card = ReissuedCard(k);
    const auto start = Clock::now();
    if (!reg.RoomForCard(card.roomNo, 0)) std::exit(2);
    reg.RecordCard(card);
    ms.push_back(Millis(Clock::now() - start).count());
  }
  double sum = 0;
  for (double m : ms) sum += m;
  row.mean = sum / static_cast<double>(ms.size());
  row.median = Percentile(ms, 0.5);
  row.p95 = Percentile(ms, 0.95);
  row.max = Percentile(ms, 1.0);
  return row;
}

int64_t HotCards(zv::TDataM &db) {
  db.Q_room.Open(
      "select sum(card_num) as n from room where room_no in ('1000', '1001', '1002', "
      "'1003', '1004', '1005', '1006', '1007')");
  return db.Q_room.FieldByName("n").AsInteger();
}

// kDesks processes record `cards` new cards each for the hot rooms at once.
void Desks(Row &row, const zv::RegisterOptions &options, int cards) {
  int64_t before = 0;
  {
    zv::TDataM db(options);
    before = HotCards(db);
  }
  const auto start = Clock::now();
  std::vector<pid_t> desks;
  for (int d = 0; d < kDesks; ++d) {
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        zv::TDataM db(options);
        zv::BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
        for (int k = 0; k < cards; ++k) {
          zv::BatchRegister::WrittenCard card;
          card.roomNo = RoomNo((k + d) % kHotRooms);
          card.ownName = "guest";
          card.operatorName = "desk" + std::to_string(d);
          card.image[0] = static_cast<uint8_t>(d);
          card.image[1] = static_cast<uint8_t>(k);
          card.image[2] = static_cast<uint8_t>(k >> 8);
          card.checkIn = 46000.5;
          card.checkOut = 46001.5;
          if (!reg.RoomForCard(card.roomNo, 0)) _exit(2);
          reg.RecordCard(card);
        }
        _exit(0);
      } catch (const std::exception &e) {
        std::fprintf(stderr, "desk %d: %s\n", d, e.what());
        _exit(1);
      }
    }
    desks.push_back(pid);
  }
  for (pid_t pid : desks) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a desk failed\n");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  zv::TDataM db(options);
  row.desksCardsPerSecond = kDesks * cards / seconds;
  row.lostUpdates = before + int64_t{kDesks} * cards - HotCards(db);
}

}  // namespace

int main(int argc, char **argv) {
  const int cards = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp";
  std::string postgres = argc > 3 ? argv[3] : "";
  if (postgres.empty() && std::getenv("ZV_BENCH_POSTGRES") != nullptr) {
    postgres = std::getenv("ZV_BENCH_POSTGRES");
  }
  if (!postgres.empty() && postgres.back() != ';') postgres += ';';
  UseBenchSettings();
  const int deskCards = std::max(10, cards / 10);
  std::vector<Row> rows;

  const std::filesystem::path file =
      folder / ("zv-register-bench-" + std::to_string(getpid()) + ".db");
  auto t0 = Clock::now();
  Fill(file);
  std::printf("SQLite: %d rooms, %d log rows, made in %.1f s (%s)\n", kRooms, kLogRows,
              std::chrono::duration<double>(Clock::now() - t0).count(), file.c_str());
  zv::RegisterOptions sqlite;
  sqlite.file = file;
  rows.push_back(Bookkeeping("SQLite (C API)", sqlite, cards));
  Desks(rows.back(), sqlite, deskCards);
  zv::RegisterOptions sqliteOdbc;
  sqliteOdbc.connection = "Driver={SQLite3};Database=" + file.string() + ";NoCreat=1;";
  rows.push_back(Bookkeeping("SQLite (ODBC)", sqliteOdbc, cards));
  Desks(rows.back(), sqliteOdbc, deskCards);
  std::filesystem::remove(file);

  if (!postgres.empty()) {
    const std::string name = "zv_bench_" + std::to_string(getpid());
    zv::RegisterOptions admin;
    admin.connection = postgres + "Database=postgres;";
    auto server = zv::OpenRegisterLink(admin);
    server->Run("CREATE DATABASE " + name, {}, zv::RegisterLink::Mode::kWrite, nullptr);
    zv::RegisterOptions pg;
    pg.connection = postgres + "Database=" + name + ";";
    t0 = Clock::now();
    zv::RegisterOptions filling = pg;
    filling.statementLimitMs = 3'600'000;  // a million rows take longer than a host's statement
    FillPostgres(*zv::OpenRegisterLink(filling));
    std::printf("PostgreSQL: %d rooms, %d log rows, made in %.1f s\n", kRooms, kLogRows,
                std::chrono::duration<double>(Clock::now() - t0).count());
    rows.push_back(Bookkeeping("PostgreSQL (psqlODBC)", pg, cards));
    Desks(rows.back(), pg, deskCards);
    server->Run("DROP DATABASE " + name, {}, zv::RegisterLink::Mode::kWrite, nullptr);
  } else {
    std::printf("PostgreSQL: no server given (third argument or ZV_BENCH_POSTGRES)\n");
  }

  std::printf("\nper card: room lookup + bookkeeping of a re-issued card, %d cards\n", cards);
  std::printf("%-22s %9s %9s %9s %9s | %d desks at once: %9s %6s\n", "backend", "mean ms", "median",
              "p95", "max", kDesks, "cards/s", "lost");
  bool met = true;
  for (const Row &r : rows) {
    std::printf("%-22s %9.3f %9.3f %9.3f %9.3f | %24.1f %6lld\n", r.backend.c_str(), r.mean,
                r.median, r.p95, r.max, r.desksCardsPerSecond,
                static_cast<long long>(r.lostUpdates));
    met = met && r.mean < kTargetMs && r.lostUpdates == 0;
  }
  std::printf("target: mean under %.1f ms per card and no lost update: %s\n", kTargetMs,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}

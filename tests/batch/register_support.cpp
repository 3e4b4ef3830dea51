/*
 * Builds SQLite card registers for tests, fills and queries them, and tells a test when a
 * connection begins to wait for a lock. CreateRegister throws when the schema cannot be applied,
 * whereas Register mostly reports trouble as a test failure and carries on. LockWaitSignal works
 * through one shared VFS and one shared promise pointer, so only one may live at a time, and it
 * must exist before the connection it watches is opened.
 */
#include "register_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

#include "zv_test_support.h"

namespace zvtest {
namespace {

std::mutex lockWaitMutex;
sqlite3_vfs *systemVfs = nullptr;
sqlite3_vfs lockWaitVfs;
std::promise<void> *firstSleep = nullptr;  // guarded by lockWaitMutex

int SleepAfterTelling(sqlite3_vfs *, int microseconds) {
  {
    std::lock_guard lock(lockWaitMutex);
    if (firstSleep != nullptr) {
      // A promise can be fulfilled once only, so the pointer is cleared and later sleeps pass
      // straight through.
      firstSleep->set_value();
      firstSleep = nullptr;
    }
  }
  // Sleeps with the mutex released, so that other connections and the destructor are not held up.
  return systemVfs->xSleep(systemVfs, microseconds);
}

}  // namespace

LockWaitSignal::LockWaitSignal() {
  std::lock_guard lock(lockWaitMutex);
  firstSleep = &firstSleep_;
  // Looked up once, before our copy first becomes the default; finding the copy instead would make
  // SleepAfterTelling call itself.
  if (systemVfs == nullptr) systemVfs = sqlite3_vfs_find(nullptr);
  lockWaitVfs = *systemVfs;
  lockWaitVfs.zName = "zv-lock-wait";
  lockWaitVfs.pNext = nullptr;
  lockWaitVfs.xSleep = SleepAfterTelling;
  if (sqlite3_vfs_register(&lockWaitVfs, 1) != SQLITE_OK) ADD_FAILURE() << "VFS not registered";
}

LockWaitSignal::~LockWaitSignal() {
  std::lock_guard lock(lockWaitMutex);
  // Connections that still sleep later must not reach the promise, which dies with this object.
  firstSleep = nullptr;
  // Connections still open keep the VFS, which outlives every test.
  sqlite3_vfs_unregister(&lockWaitVfs);
}

void LockWaitSignal::Wait() { waiting_.wait(); }

std::filesystem::path SchemaFile() {
  return std::filesystem::path(ZV_SOURCE_DIR) / "interface-library/sql/darnex.sql";
}

std::filesystem::path DarnexScript() {
  return std::filesystem::path(ZV_SOURCE_DIR) / "scripts/darnex-db";
}

void CreateRegister(const std::filesystem::path &file) {
  const std::string schema = ReadFile(SchemaFile());
  // An empty script would run without error and leave a register without tables.
  if (schema.empty()) throw std::runtime_error("schema missing: " + SchemaFile().string());
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it must still be closed.
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + file.string());
  }
  char *error = nullptr;
  const int rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &error);
  const std::string reason = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("schema failed: " + reason);
}

Register::Register(const std::filesystem::path &file) {
  // Without the create flag a missing file is an error and not a new, empty database.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
  }
  sqlite3_busy_timeout(db_, 10000);
}

Register::~Register() { sqlite3_close_v2(db_); }

void Register::Exec(std::string_view sql) {
  char *error = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << text << ": " << (error != nullptr ? error : "?");
  }
  sqlite3_free(error);
}

std::string Register::Text(std::string_view sql) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return "<error>";
  }
  std::string result = "<none>";
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    // Copied now, because the column's text ends with sqlite3_finalize.
    result = text != nullptr ? text : "<null>";
  }
  sqlite3_finalize(stmt);
  return result;
}

int64_t Register::Int(std::string_view sql) { return std::stoll(Text(sql)); }

void Register::AddRoom(std::string_view roomNo, int building, int floor, int room) {
  Exec("insert into room (room_no, building_id, floor, room_no_id) values (" + Quoted(roomNo) +
       ", " + std::to_string(building) + ", " + std::to_string(floor) + ", " +
       std::to_string(room) + ")");
}

void Register::AddValidRecord(std::string_view roomNo, std::string_view hex,
                              std::string_view cardType) {
  Exec(
      "insert into issue_card_log (room_no, card_date_hex, card_status_code, card_type, "
      "publish_datetime) values (" +
      Quoted(roomNo) + ", " + Quoted(hex) + ", 'GC_AVAILABLE', " + Quoted(cardType) +
      ", '2024-01-01 10:00:00')");
  // The room must exist already, or this changes no row.
  Exec("update room set card_num = card_num + 1, room_status_code = 'room_used' where room_no = " +
       Quoted(roomNo));
}

std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // Doubling keeps a quote inside the literal: a'b becomes 'a''b'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace zvtest

// The host's SQL of Sql_link and Sql_Exec, run by the register's query
// object on an in-memory register made from the project's schema. Random SQL
// must not reach files: an authorizer refuses ATTACH (which VACUUM INTO uses
// too) and no database may be attached at all. A statement that runs away is
// interrupted, and the heap is bounded, so that a slow input is not mistaken
// for a hang.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "register/queries.h"

namespace {

constexpr int kStepsPerCheck = 1000;
constexpr int kChecksAllowed = 200;  // 200,000 virtual-machine steps per statement
constexpr sqlite3_int64 kHeapLimit = 64 << 20;

int Authorize(void *, int action, const char *, const char *, const char *, const char *) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

int Budget(void *left) { return --*static_cast<int *>(left) < 0 ? 1 : 0; }

const std::string &Schema() {
  static const std::string text = [] {
    std::ifstream in(ZV_SCHEMA_FILE);
    if (!in) std::abort();
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int configured = [] {
    sqlite3_hard_heap_limit64(kHeapLimit);
    return 0;
  }();
  (void)configured;
  sqlite3 *conn = nullptr;
  if (sqlite3_open_v2(":memory:", &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK)
    std::abort();
  sqlite3_exec(conn, Schema().c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(conn,
               "insert into room(room_no, building_id, floor, room_no_id) "
               "values('0101', 1, 1, 1), ('0102', 1, 1, 2)",
               nullptr, nullptr, nullptr);
  sqlite3_limit(conn, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(conn, Authorize, nullptr);
  int left = kChecksAllowed;
  sqlite3_progress_handler(conn, kStepsPerCheck, Budget, &left);
  {
    std::unique_ptr<zv::RegisterLink> link = zv::UseSqliteConnection(conn);
    zv::TQuery query(link);
    const std::string_view statement = zvfuzz::AsText(data, size);
    if (zv::Sql_link(statement, query)) {
      if (!query.Active()) std::abort();
    } else if (query.Active()) {
      std::abort();
    }
    left = kChecksAllowed;
    zv::Sql_Exec(statement, query);
  }
  sqlite3_close_v2(conn);
  return 0;
}

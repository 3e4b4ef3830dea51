// A fresh card register for each test, made from the project's schema, and
// a plain connection of its own to look at what the library stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

struct sqlite3;

namespace zvtest {

std::filesystem::path SchemaFile();
std::filesystem::path DarnexScript();

// Makes `file` from the schema, as scripts/darnex-db create does.
void CreateRegister(const std::filesystem::path &file = "Darnex.db");

// A connection of the test's own: another front desk on the same file.
class Register {
 public:
  explicit Register(const std::filesystem::path &file = "Darnex.db");
  ~Register();
  Register(const Register &) = delete;
  Register &operator=(const Register &) = delete;

  // Runs statements; a failure fails the test.
  void Exec(std::string_view sql);
  // The first column of the first row as text ("<null>" for NULL, "<none>"
  // without a row).
  std::string Text(std::string_view sql);
  int64_t Int(std::string_view sql);

  // A room row with no cards, state room_empty.
  void AddRoom(std::string_view roomNo, int building, int floor, int room);
  // A valid guest-card record of `hex` for `roomNo`, counted in the room.
  void AddValidRecord(std::string_view roomNo, std::string_view hex,
                      std::string_view cardType = "0");

  sqlite3 *handle() { return db_; }

 private:
  sqlite3 *db_ = nullptr;
};

// Tells when a connection starts waiting for another's lock, so that a test
// lets go of its lock only once the other side truly waits. SQLite's busy
// timeout waits by sleeping through the connection's VFS: while this object
// lives, connections opened meanwhile get a VFS that is the system's with
// one change, that its first sleep is reported before it sleeps.
class LockWaitSignal {
 public:
  LockWaitSignal();
  ~LockWaitSignal();
  LockWaitSignal(const LockWaitSignal &) = delete;
  LockWaitSignal &operator=(const LockWaitSignal &) = delete;

  // Blocks until such a connection waits for a lock.
  void Wait();

 private:
  std::promise<void> firstSleep_;
  std::future<void> waiting_ = firstSleep_.get_future();
};

// Quotes a text for a statement of a test.
std::string Quoted(std::string_view text);

}  // namespace zvtest

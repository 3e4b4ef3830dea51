// Idempotency-Key of POST /v1/cards: a retry of a request that wrote a card
// gets the first answer, and nothing is written again. The answers are kept
// for 24 hours in a file, so a restart does not forget them.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/reply.h"

namespace zvapi {

class Idempotency {
 public:
  using Done = std::function<void(Reply)>;
  explicit Idempotency(std::filesystem::path file);

  // Whether a request of `user` carrying `key` and a body whose SHA-256 is
  // `bodyHash` is to run (then Finish must follow). When not, `done` has
  // its answer now, or gets it once the first request with the key ends.
  bool Begin(const std::string &user, const std::string &key, const std::string &bodyHash,
             Done &done);
  // The first request's answer: kept (when a card was written) and given to
  // every request that waited for it.
  void Finish(const std::string &user, const std::string &key, const Reply &reply);

 private:
  struct Entry {
    std::string bodyHash;
    int64_t time = 0;  // seconds since the epoch
    bool running = false;
    Reply reply;
    std::vector<Done> waiting;
  };
  void Load();
  void Save();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by user and key
};

}  // namespace zvapi

#include "api/idempotency.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "api/service.h"
#include "api/system.h"

namespace zvapi {
namespace {

constexpr int64_t kKeptSeconds = 24 * 3600;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// User and key in one map key; a token name holds no blank.
std::string Slot(const std::string &user, const std::string &key) { return user + " " + key; }

}  // namespace

Idempotency::Idempotency(std::filesystem::path file) : file_(std::move(file)) { Load(); }

void Idempotency::Load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const auto doc = Json::parse(text.str());
    for (const auto &e : doc.at("answers")) {
      Entry entry;
      entry.bodyHash = e.at("body_sha256").get<std::string>();
      entry.time = e.at("time").get<int64_t>();
      entry.reply.status = e.at("status").get<unsigned>();
      entry.reply.body = e.at("body").get<std::string>();
      entry.reply.contentType = e.value("content_type", "application/json");
      const Json headers = e.value("headers", Json::object());
      for (const auto &[name, value] : headers.items())
        entry.reply.headers.emplace_back(name, value.get<std::string>());
      if (Now() - entry.time < kKeptSeconds)
        entries_[Slot(e.at("user").get<std::string>(), e.at("key").get<std::string>())] =
            std::move(entry);
    }
  } catch (const std::exception &e) {
    // The file only spares retries; a broken one is logged and replaced.
    Log("the answered Idempotency-Keys in " + file_.string() + " cannot be read (" + e.what() +
        "); they are forgotten");
  }
}

void Idempotency::Save() {
  Json answers = Json::array();
  for (const auto &[slot, e] : entries_) {
    if (e.running) continue;
    const size_t blank = slot.find(' ');
    Json headers = Json::object();
    for (const auto &[name, value] : e.reply.headers) headers[name] = value;
    answers.push_back({{"user", slot.substr(0, blank)},
                       {"key", slot.substr(blank + 1)},
                       {"body_sha256", e.bodyHash},
                       {"time", e.time},
                       {"status", e.reply.status},
                       {"content_type", e.reply.contentType},
                       {"headers", headers},
                       {"body", e.reply.body}});
  }
  try {
    WritePrivateFile(file_, Json{{"answers", answers}}.dump() + "\n");
  } catch (const std::exception &e) {
    Log(std::string("cannot keep the answered Idempotency-Keys: ") + e.what());
  }
}

bool Idempotency::Begin(const std::string &user, const std::string &key,
                        const std::string &bodyHash, Done &done) {
  std::unique_lock lock(mutex_);
  const int64_t now = Now();
  std::erase_if(entries_, [&](const auto &e) {
    return !e.second.running && now - e.second.time >= kKeptSeconds;
  });
  auto it = entries_.find(Slot(user, key));
  if (it == entries_.end()) {
    Entry &e = entries_[Slot(user, key)];
    e.bodyHash = bodyHash;
    e.time = now;
    e.running = true;
    return true;
  }
  Entry &e = it->second;
  if (e.bodyHash != bodyHash) {
    lock.unlock();
    done(BadInput(422, "Idempotency-Key",
                  "this Idempotency-Key was used for another request body: use a new key"));
    return false;
  }
  if (e.running) {
    e.waiting.push_back(std::move(done));
    return false;
  }
  Reply replay = e.reply;
  replay.headers.emplace_back("Idempotent-Replayed", "true");
  lock.unlock();
  done(std::move(replay));
  return false;
}

void Idempotency::Finish(const std::string &user, const std::string &key, const Reply &reply) {
  std::vector<Done> waiting;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(Slot(user, key));
    if (it == entries_.end()) return;
    waiting = std::move(it->second.waiting);
    // Only a written card is kept: a request that wrote nothing may be
    // tried again with its key, once a card lies on the encoder.
    if (reply.status / 100 == 2) {
      it->second.running = false;
      it->second.reply = reply;
      it->second.time = Now();
      Save();
    } else {
      entries_.erase(it);
    }
  }
  for (auto &w : waiting) {
    Reply copy = reply;
    if (reply.status / 100 == 2) copy.headers.emplace_back("Idempotent-Replayed", "true");
    w(std::move(copy));
  }
}

}  // namespace zvapi

// Batches: several cards for one room, or one card for each room of a list,
// with the register. The service asks for each card as an event of the
// batch's stream (Server-Sent Events) and writes it when the client answers
// that the card lies on the encoder. Between cards no export runs, so a
// batch that nobody answers ends after its time limit with nothing more
// touched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/card_desk.h"
#include "api/reply.h"

namespace zvapi {

// The events of one batch, for the clients that follow it.
class BatchEvents {
 public:
  using Listener = std::function<void(const std::string &chunk, bool last)>;
  // Every event so far, then each new one, to `listener`.
  void Follow(Listener listener);
  void Publish(const std::string &event, const Json &data, bool last = false);
  bool Ended();

 private:
  std::mutex mutex_;
  std::vector<std::string> past_;
  bool ended_ = false;
  std::vector<Listener> listeners_;
};

struct BatchPlan {
  bool perRoom = false;  // one card for each room (MoreRoom), else count cards (MoreCard)
  std::vector<std::string> rooms;
  int count = 1;
  std::string guest, operatorName;
  bool loss = false;
  double checkIn = 0, checkOut = 0;
};

class Batch {
 public:
  Batch(std::string id, BatchPlan plan, uint64_t number)
      : id_(std::move(id)), plan_(std::move(plan)), number_(number) {}
  const std::string &id() const { return id_; }
  // Batches in the order they were asked for.
  uint64_t number() const { return number_; }
  // The cards the batch asks for.
  int Asked() const;
  BatchEvents &events() { return events_; }
  // The client says the next card lies on the encoder; false when the batch
  // asks for none now.
  bool Next();
  // Runs the batch on the desk's thread, waiting `promptLimit` at most for
  // each card.
  void Run(std::chrono::milliseconds promptLimit);
  // The service stops: the batch asks for no more cards.
  void Abort();

 private:
  std::string id_;
  BatchPlan plan_;
  uint64_t number_;
  BatchEvents events_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool waiting_ = false, next_ = false, aborted_ = false;
};

class Batches {
 public:
  Batches(CardDesk &desk, std::chrono::milliseconds promptLimit)
      : desk_(desk), promptLimit_(promptLimit) {}
  // POST /v1/batches of `user`: 202 with the batch's id, or the refusal.
  Reply Start(const std::string &body, const std::string &user);
  std::shared_ptr<Batch> Find(const std::string &id);
  // Ends every batch that waits for a card.
  void Stop();

 private:
  CardDesk &desk_;
  std::chrono::milliseconds promptLimit_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Batch>> batches_;
  uint64_t made_ = 0;
};

}  // namespace zvapi

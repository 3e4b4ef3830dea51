// The encoder's queue: card work runs on one thread of its own, one job at a
// time, in order of arrival. A job that waits longer than the queue allows is
// answered 503 and never starts, so no card is ever half written for a
// client that has given up.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/reply.h"

namespace zvapi {

// What the last talk with the encoder showed.
struct EncoderState {
  std::string state = "unknown";  // "answers", "silent", "unknown"
  std::string checked;            // UTC time of the last talk, "" before the first
  std::string detail;             // why it is silent
};

class CardDesk {
 public:
  using Work = std::function<Reply()>;
  using Done = std::function<void(Reply)>;

  CardDesk(boost::asio::io_context &io, std::chrono::milliseconds queueLimit);
  ~CardDesk();
  CardDesk(const CardDesk &) = delete;
  CardDesk &operator=(const CardDesk &) = delete;

  // Queues `work`; `done` receives its reply, or 503 when it waited too long
  // or the service is stopping.
  void Submit(Work work, Done done);
  // Starts no more work and drops what waits (nobody is left to answer it);
  // `interrupt` then ends a job that waits for a client, and the job at work
  // is finished, so that no card is left half written.
  void Stop(const std::function<void()> &interrupt);
  // Asks the encoder whether it answers, unless a job is queued or the last
  // talk is recent.
  void ProbeIfStale();

  EncoderState State() const;
  // After a library call on the desk's thread: what it showed of the encoder.
  void Note(int code, int reason, const std::string &text);

 private:
  struct Job;
  void Run();

  boost::asio::io_context &io_;
  const std::chrono::milliseconds queueLimit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  EncoderState state_;
  std::chrono::steady_clock::time_point lastTalk_{};
  std::thread thread_;
};

// The card work itself, run on the desk's thread.
// Issues a card from an IssueData command; 201 with the card's summary.
Reply IssueOnEncoder(CardDesk &desk, const std::string &command);
// Reads the card on the encoder: 200 with its summary.
Reply ReadOnEncoder(CardDesk &desk);
// Cancels the card on the encoder.
Reply CancelOnEncoder(CardDesk &desk);

}  // namespace zvapi

#include "api/card_desk.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <ctime>

#include "commands.h"
#include "zomvara.h"

namespace zvapi {
namespace {

enum JobState { kQueued, kStarted, kExpired };

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

// The library's message boxes on the desk's thread: no one to show them to,
// so they become part of the answer.
thread_local std::string messages;

void KeepMessage(const char *text, const char *, int, void *) {
  if (!messages.empty()) messages += "; ";
  messages += zvcli::FromGb(text);
}

// A link held for the link-holding exports, closed on every path.
struct Link {
  Link() : code(OpenPort()), why(zvcli::LibraryLastError()) {}
  ~Link() { ClosePort(); }
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;
  int code;
  zvcli::LastError why;
};

Reply Failed(CardDesk &desk, const std::string &what, int code, const zvcli::LastError &why) {
  desk.Note(code, why.reason, why.text);
  Reply r = LibraryFailure(what, code, why);
  if (!messages.empty()) {
    auto doc = Json::parse(r.body);
    doc["messages"] = messages;
    r.body = Serialize(doc);
  }
  return r;
}

// What ReadData says of the card on the open link, in the tool's keys.
std::pair<int, Json> Summary() {
  std::array<char, 128> summary{};
  const int code = ReadData(summary.data());
  return {code, code == 0 ? zvcli::CardSummaryFields(summary.data()) : Json::object()};
}

}  // namespace

struct CardDesk::Job {
  explicit Job(boost::asio::io_context &io) : timer(io) {}
  Work work;
  Done done;
  std::atomic<int> state{kQueued};
  boost::asio::steady_timer timer;
};

CardDesk::CardDesk(boost::asio::io_context &io, std::chrono::milliseconds queueLimit)
    : io_(io), queueLimit_(queueLimit), thread_([this] { Run(); }) {}

CardDesk::~CardDesk() {
  Stop([] {});
}

namespace {

// Whether the job was still waiting: then it never starts.
bool Expire(std::atomic<int> &state) {
  int queued = kQueued;
  return state.compare_exchange_strong(queued, kExpired);
}

Reply NotStarted(bool stopping) {
  Problem p;
  p.status = 503;
  p.slug = stopping ? "stopping" : "encoder-busy";
  p.title = stopping ? "The service is stopping" : "The encoder is busy with other requests";
  p.detail = stopping ? "The request was not started: try again once the service runs again."
                      : "The request waited too long for the encoder and was not started: try "
                        "again.";
  p.retryAfter = stopping ? 5 : 2;
  return ProblemReply(p);
}

}  // namespace

void CardDesk::Stop(const std::function<void()> &interrupt) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto &job : jobs_) Expire(job->state);
    jobs_.clear();
  }
  wake_.notify_all();
  interrupt();
  if (thread_.joinable()) thread_.join();
}

void CardDesk::Submit(Work work, Done done) {
  auto job = std::make_shared<Job>(io_);
  job->work = std::move(work);
  job->done = std::move(done);
  job->timer.expires_after(queueLimit_);
  job->timer.async_wait([job](const boost::system::error_code &ec) {
    if (!ec && Expire(job->state)) job->done(NotStarted(false));
  });
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(job);
      wake_.notify_one();
      return;
    }
  }
  // The timer, which this thread no longer touches, then finds it expired.
  if (Expire(job->state)) job->done(NotStarted(true));
}

void CardDesk::ProbeIfStale() {
  {
    std::lock_guard lock(mutex_);
    if (!jobs_.empty() || std::chrono::steady_clock::now() - lastTalk_ < std::chrono::seconds(10))
      return;
    // Counts as a talk already, so that a crowd of status requests asks once.
    lastTalk_ = std::chrono::steady_clock::now();
  }
  Submit(
      [this] {
        Link link;
        Note(link.code, link.why.reason, link.why.text);
        return Reply{};
      },
      [](Reply) {});
}

EncoderState CardDesk::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void CardDesk::Note(int code, int reason, const std::string &text) {
  const bool silent = reason == ZV_REASON_NO_ANSWER || reason == ZV_REASON_PORT ||
                      reason == ZV_REASON_PORT_BUSY ||
                      (code == ZV_RC_DEVICE_FAILED && reason != ZV_REASON_NO_CARD);
  std::lock_guard lock(mutex_);
  state_.state = silent ? "silent" : "answers";
  state_.detail = silent ? text : std::string();
  state_.checked = UtcNow();
  lastTalk_ = std::chrono::steady_clock::now();
}

void CardDesk::Run() {
  zv_SetMessageHandler(KeepMessage, nullptr);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    if (int queued = kQueued; !job->state.compare_exchange_strong(queued, kStarted)) continue;
    boost::asio::post(io_, [job] { job->timer.cancel(); });
    messages.clear();
    Reply reply = job->work();
    job->done(std::move(reply));
  }
}

Reply IssueOnEncoder(CardDesk &desk, const std::string &command) {
  Link link;
  if (link.code != 0) return Failed(desk, "issue", link.code, link.why);
  std::array<char, 32> number{};
  const int code = IssueData(zvcli::ToGb(command).c_str(), number.data());
  const zvcli::LastError why = zvcli::LibraryLastError();
  if (code != 0) return Failed(desk, "issue", code, why);
  desk.Note(0, 0, {});
  const auto [read, card] = Summary();
  // Written, but not read back: the answer still says which card it was.
  Reply r = JsonReply(201, read == 0 ? card : Json{{"serial_hex", number.data()}});
  r.headers.emplace_back("Location", "/v1/cards/current");
  return r;
}

Reply ReadOnEncoder(CardDesk &desk) {
  Link link;
  if (link.code != 0) return Failed(desk, "read", link.code, link.why);
  const auto [code, card] = Summary();
  const zvcli::LastError why = zvcli::LibraryLastError();
  if (code == ZV_RC_NEW_CARD) {
    desk.Note(0, 0, {});
    return JsonReply(200, Json{{"blank", true}});
  }
  if (code != 0) return Failed(desk, "read", code, why);
  desk.Note(0, 0, {});
  Json body = card;
  body["blank"] = false;
  return JsonReply(200, body);
}

Reply CancelOnEncoder(CardDesk &desk) {
  const int code = CancelCard();
  const zvcli::LastError why = zvcli::LibraryLastError();
  if (code != 0) return Failed(desk, "cancel", code, why);
  desk.Note(0, 0, {});
  return JsonReply(200, Json{{"cancelled", true}});
}

}  // namespace zvapi

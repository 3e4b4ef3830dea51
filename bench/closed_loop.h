// Closed-loop load for the service benchmarks: connections spread over a few
// client threads, each thread with an I/O context of its own, each
// connection sending a request and waiting for its whole answer before the
// next, until a deadline. Works with standalone Asio and Boost.Asio alike.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zvbench {

using LoadClock = std::chrono::steady_clock;

inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The value below which a share `p` of `v` lies (v is reordered).
template <class T>
T Percentile(std::vector<T> &v, double p) {
  if (v.empty()) return T{};
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// The loop's bookkeeping for one connection. A client's Next() sends only
// while Starting() says so, and tells each answer to Answered().
class LoopClient {
 public:
  LoopClient(std::vector<int64_t> &latencies, int &wrong) : latencies_(latencies), wrong_(wrong) {}
  virtual ~LoopClient() = default;
  void Run(LoadClock::time_point until) {
    until_ = until;
    Next();
  }

 protected:
  virtual void Next() = 0;
  bool Starting() {
    sent_ = LoadClock::now();
    return sent_ < until_;
  }
  // `right` false for an answer that is not the one expected.
  void Answered(bool right) {
    latencies_.push_back((LoadClock::now() - sent_).count());
    if (!right) Fail();
  }
  void Fail() { ++wrong_; }

 private:
  std::vector<int64_t> &latencies_;
  int &wrong_;
  LoadClock::time_point sent_, until_;
};

struct LoadRun {
  std::vector<int64_t> latencies;  // nanoseconds, one a request answered
  int wrong = 0;                   // wrong answers and failed connections
  double seconds = 0;              // wall time
  double clientCpuSeconds = 0;     // the client threads' own
};

// `make(io, latencies, wrong)` makes one connection: a client with
// `Run(deadline)` that starts its loop on `io`, pushes each answer's time to
// `latencies` and counts what went wrong in `wrong`.
template <class Io, class Make>
LoadRun DriveClosedLoop(int connections, int clientThreads, double seconds, const Make &make) {
  struct Worker {
    Io io;
    std::vector<int64_t> latencies;
    int wrong = 0;
    double cpu = 0;
    std::vector<decltype(make(std::declval<Io &>(), latencies, wrong))> clients;
  };
  std::vector<Worker> workers(static_cast<size_t>(clientThreads));
  for (int c = 0; c < connections; ++c) {
    Worker &w = workers[static_cast<size_t>(c % clientThreads)];
    w.clients.push_back(make(w.io, w.latencies, w.wrong));
  }
  const LoadClock::time_point start = LoadClock::now();
  const auto until = start + std::chrono::duration_cast<LoadClock::duration>(
                                 std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (Worker &w : workers) {
    threads.emplace_back([&w, until] {
      const double before = ThreadCpuSeconds();
      for (auto &client : w.clients) client->Run(until);
      w.io.run();
      w.cpu = ThreadCpuSeconds() - before;
    });
  }
  for (std::thread &t : threads) t.join();
  LoadRun run;
  run.seconds = std::chrono::duration<double>(LoadClock::now() - start).count();
  for (Worker &w : workers) {
    run.latencies.insert(run.latencies.end(), w.latencies.begin(), w.latencies.end());
    run.wrong += w.wrong;
    run.clientCpuSeconds += w.cpu;
  }
  return run;
}

// What a run tells of the server, given the CPU time it used meanwhile.
struct Load {
  double requestsPerSecond = 0;
  double p50Ms = 0, p99Ms = 0;
  double serverCpuUs = 0;  // per request
  int wrong = 0;
};

inline Load Figures(LoadRun &run, double serverCpuSeconds) {
  Load r;
  const double answered = static_cast<double>(run.latencies.size());
  r.requestsPerSecond = answered / run.seconds;
  r.serverCpuUs = answered == 0 ? 0 : serverCpuSeconds / answered * 1e6;
  r.p50Ms = static_cast<double>(Percentile(run.latencies, 0.50)) / 1e6;
  r.p99Ms = static_cast<double>(Percentile(run.latencies, 0.99)) / 1e6;
  r.wrong = run.wrong;
  return r;
}

}  // namespace zvbench

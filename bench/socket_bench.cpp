// The socket service under load, beside a bare Asio echo server that the
// same clients drive: the echo server (no protocol, no lock) is the floor of
// this machine.
//
// 50 connections on loopback, each sending a tagged request and waiting for
// its reply before the next, for a few seconds per server. The clients run
// on threads of their own with Asio (one by default: with the server's
// thread that fills two cores). Reported per server: requests per
// second, the 50th and 99th percentile of the time from sending a request to
// having its whole reply, and the server's CPU time per request (the
// process's CPU time less the clients' own). Targets: the service at least
// 80% of the echo server's requests per second, its 99th percentile under
// 5 ms.
//
//   zv_socket_bench [seconds per server] [rounds] [client threads]
//                                              (default 2, 5 and 1)
#include <time.h>

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "closed_loop.h"
#include "library/service_protocol.h"

namespace {

using asio::ip::tcp;
using Clock = zvbench::LoadClock;

constexpr int kClients = 50;
constexpr char kRequest[] = "I|T5|R0101|N|D2401011200|O2401021200";
constexpr double kThroughputTarget = 0.80;
constexpr double kP99TargetMs = 5.0;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The floor: reads what comes and writes it back.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    void Read() {
      socket.async_read_some(asio::buffer(buffer),
                             [self = shared_from_this()](const asio::error_code &ec, size_t n) {
                               if (ec) return;
                               asio::async_write(self->socket, asio::buffer(self->buffer, n),
                                                 [self](const asio::error_code &wec, size_t) {
                                                   if (!wec) self->Read();
                                                 });
                             });
    }
    tcp::socket socket;
    std::array<char, 8192> buffer{};
  };

  void Accept() {
    acceptor_.async_accept([this](const asio::error_code &ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      std::make_shared<Session>(std::move(socket))->Read();
      Accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One client connection in a closed loop: request, whole reply, again.
class Client : public zvbench::LoopClient {
 public:
  Client(asio::io_context &io, uint16_t port, std::string expected, std::vector<int64_t> &latencies,
         int &wrong)
      : LoopClient(latencies, wrong),
        socket_(io),
        expected_(std::move(expected)),
        reply_(expected_.size(), '\0') {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(tcp::no_delay(true));
  }

 private:
  void Next() override {
    if (!Starting()) return;
    asio::async_write(socket_, asio::buffer(kRequest, sizeof kRequest - 1),
                      [this](const asio::error_code &ec, size_t) {
                        if (ec) return Fail();
                        asio::async_read(socket_, asio::buffer(reply_),
                                         [this](const asio::error_code &rec, size_t) {
                                           if (rec) return Fail();
                                           Answered(reply_ == expected_);
                                           Next();
                                         });
                      });
  }
  tcp::socket socket_;
  std::string expected_;
  std::string reply_;
};

using Result = zvbench::Load;

Result Drive(uint16_t port, const std::string &expected, double seconds, int clientThreads) {
  const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  zvbench::LoadRun run = zvbench::DriveClosedLoop<asio::io_context>(
      kClients, clientThreads, seconds,
      [port, &expected](asio::io_context &io, std::vector<int64_t> &latencies, int &wrong) {
        return std::make_unique<Client>(io, port, expected, latencies, wrong);
      });
  // The server runs in this process: its CPU time is what the clients did not use.
  return zvbench::Figures(run,
                          CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - run.clientCpuSeconds);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PrintRow(const char *what, const Result &r) {
  std::printf("%-16s %12.0f %10.3f %10.3f %14.1f %6d\n", what, r.requestsPerSecond, r.p50Ms,
              r.p99Ms, r.serverCpuUs, r.wrong);
}

}  // namespace

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 2.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int clientThreads = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kClients) : 1;

  EchoServer echo;
  zv::TEventhandles events;
  zv::TServerSocket service("127.0.0.1", 0,
                            [&events](zv::TClientSocket &client) { events.ClientRead(client); });

  std::printf(
      "%d clients on loopback (%d client threads), %.1f s per server and round, "
      "request \"%s\"\n",
      kClients, clientThreads, seconds, kRequest);
  std::printf("%-16s %12s %10s %10s %14s %6s\n", "server", "requests/s", "p50 ms", "p99 ms",
              "server cpu us", "wrong");
  Drive(echo.Port(), kRequest, 0.5, clientThreads);  // warm-up
  // Rounds alternate the two servers, so that a burst of other work on the
  // machine hits both; the verdict takes the median round.
  std::vector<double> ratios, serviceP99, echoP99;
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    const Result e = Drive(echo.Port(), kRequest, seconds, clientThreads);
    const Result s = Drive(service.Port(), std::string(zv::kAckReply), seconds, clientThreads);
    PrintRow("echo (floor)", e);
    PrintRow("service", s);
    ratios.push_back(s.requestsPerSecond / e.requestsPerSecond);
    serviceP99.push_back(s.p99Ms);
    echoP99.push_back(e.p99Ms);
    wrong += s.wrong + e.wrong;
  }
  const double ratio = Median(ratios);
  const double p99 = Median(serviceP99);
  const bool met = ratio >= kThroughputTarget && p99 < kP99TargetMs;
  std::printf(
      "median round: service at %.0f%% of the floor's requests/s (target >= %.0f%%), "
      "p99 %.3f ms (target < %.0f ms; the floor's %.3f ms): %s\n",
      ratio * 100, kThroughputTarget * 100, p99, kP99TargetMs, Median(echoP99),
      met ? "met" : "MISSED");
  if (wrong != 0) std::printf("%d wrong or failed replies\n", wrong);
  return met && wrong == 0 ? 0 : 1;
}

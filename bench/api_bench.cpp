// `zomvara api` on loopback, against the paced simulated encoder.
//
// Issue: a card issued with POST /v1/cards (on a connection of its own, as a
// desk opens one), beside `zomvara issue` on the same encoder, and beside the
// library work the service does for it (OpenPort, IssueData, ReadData,
// ClosePort) done in this process. Each round lays a fresh blank card before
// each of the three, in turn, so that a burst of other work on the machine
// hits all of them. Target: the API adds under 2 ms a card.
//
// Status: GET /v1/status from 50 keep-alive connections, each sending a
// request and waiting for its whole answer before the next, beside a bare
// Boost.Beast server (this program run as `bare-server`: a fixed JSON, no
// logins, no encoder, as many threads as the service) driven by the same
// clients, and the same bare server with a deadline on each read and write,
// as the service sets them, to show what those cost. Rounds take the servers
// in turn; the verdict takes the median round. Reported per server: requests
// per second, the 50th and 99th percentile of the time from sending a
// request to having its whole answer, and the server's CPU time per request.
// Targets: at least 70% of the bare server's requests per second, a 99th
// percentile under 10 ms.
//
//   zv_api_bench [cards] [seconds per server] [rounds] [client threads]
//                                        (default 20, 2, 5 and 4)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "closed_loop.h"
#include "encoder-sim/Card.h"
#include "sim_session.h"
#include "zomvara.h"

extern char **environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = zvbench::LoadClock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kSector = 11;
constexpr int kClients = 50;
constexpr double kAddedTargetMs = 2.0;
constexpr double kThroughputTarget = 0.70;
constexpr double kP99TargetMs = 10.0;
// The same stay for all three ways of issuing.
constexpr char kRoom[] = "1-2-3", kCheckIn[] = "2405061200", kCheckOut[] = "9805071200";
constexpr char kCardRequest[] =
    R"({"building":1,"floor":2,"room":3,"check_in":"2024-05-06T12:00","check_out":"2098-05-07T12:00"})";
constexpr char kIssueCommand[] = "T0|R1-2-3|S0|D2405061200|O9805071200|L0";
// About what the service's status says.
constexpr char kBareStatus[] =
    R"({"version":"1.0.0","library":"KV-ALL-Ver2.0","encoder":{"state":"answers","checked":"2027-01-03T00:00:00Z"},"register":"sqlite"})";

unsigned ServerThreads() {
  // As many as the service runs.
  return std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
}

// ---- the bare server ----------------------------------------------------

// With `timeouts`, each read and write gets a deadline, as the service's do
// (10 s, its default read timeout), to show what they cost.
class BareSession : public std::enable_shared_from_this<BareSession> {
 public:
  BareSession(tcp::socket socket, bool timeouts)
      : stream_(std::move(socket)), timeouts_(timeouts) {}
  void Read() {
    request_ = {};
    if (timeouts_) stream_.expires_after(std::chrono::seconds(10));
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->Answer();
                     });
  }

 private:
  void Answer() {
    response_ = {http::status::ok, 11};
    response_.set(http::field::server, "bare");
    response_.set(http::field::content_type, "application/json");
    response_.body() = kBareStatus;
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    if (timeouts_) stream_.expires_after(std::chrono::seconds(10));
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (!ec && self->response_.keep_alive()) self->Read();
                      });
  }

  beast::tcp_stream stream_;
  const bool timeouts_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void Accept(asio::io_context &io, tcp::acceptor &acceptor, bool timeouts) {
  acceptor.async_accept(asio::make_strand(io),
                        [&io, &acceptor, timeouts](beast::error_code ec, tcp::socket s) {
                          if (!ec) std::make_shared<BareSession>(std::move(s), timeouts)->Read();
                          Accept(io, acceptor, timeouts);
                        });
}

// Prints its port and serves until it is killed.
int RunBareServer(bool timeouts) {
  asio::io_context io;
  tcp::acceptor acceptor(asio::make_strand(io),
                         tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Accept(io, acceptor, timeouts);
  std::printf("%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < ServerThreads(); ++i) pool.emplace_back([&io] { io.run(); });
  for (auto &t : pool) t.join();
  return 0;
}

// ---- child processes ----------------------------------------------------

// A program started with its standard output on a pipe (or /dev/null) and
// its standard error in a file (or /dev/null).
class Child {
 public:
  Child(const std::vector<std::string> &words, bool readOutput, const std::string &errFile = "") {
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (readOutput) {
      if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     errFile.empty() ? "/dev/null" : errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> copy = words;
    std::vector<char *> argv;
    for (auto &w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (readOutput) {
      close(out[1]);
      out_ = out[0];
    }
    if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
  }
  ~Child() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Its next line of output ("" once it has ended).
  std::string Line() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // All it prints, until it ends.
  std::string Output() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }
  // Its exit status, once it has ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // User and system CPU time of all its threads so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // utime and stime are the 12th and 13th fields after the name.
    for (int i = 0; i < 13 && fields >> field; ++i)
      if (i >= 11) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The tool's JSON answer (`text`); throws unless it tells success.
nlohmann::json Succeeded(const std::string &text, const char *what) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || doc.value("code", -1) != 0)
    throw std::runtime_error(std::string(what) + " failed: " + text);
  return doc;
}

// ---- HTTP clients -------------------------------------------------------

tcp::endpoint Loopback(uint16_t port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

// One request on a connection of its own; the answer's status.
int Request(uint16_t port, http::verb verb, const std::string &target, const std::string &token,
            const std::string &body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Loopback(port));
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return static_cast<int>(response.result_int());
}

// One keep-alive connection in a closed loop: request, whole answer, again.
class StatusClient : public zvbench::LoopClient {
 public:
  StatusClient(asio::io_context &io, uint16_t port, std::vector<int64_t> &latencies, int &wrong)
      : LoopClient(latencies, wrong), stream_(io) {
    stream_.connect(Loopback(port));
    stream_.socket().set_option(tcp::no_delay(true));
    request_ = {http::verb::get, "/v1/status", 11};
    request_.set(http::field::host, "127.0.0.1");
    request_.prepare_payload();
  }

 private:
  void Next() override {
    if (!Starting()) return;
    http::async_write(stream_, request_, [this](beast::error_code ec, size_t) {
      if (ec) return Fail();
      response_ = {};
      http::async_read(stream_, buffer_, response_, [this](beast::error_code rec, size_t) {
        if (rec) return Fail();
        // A closed connection ends this client's loop.
        const bool right = response_.result() == http::status::ok && response_.keep_alive();
        Answered(right);
        if (right) Next();
      });
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response<http::string_body> response_;
};

// ---- figures ------------------------------------------------------------

// Of a copy, so that the figures keep their order.
double Percentile(std::vector<double> v, double p) { return zvbench::Percentile(v, p); }

using zvbench::Load;

Load Drive(uint16_t port, const Child &server, double seconds, int clientThreads) {
  const double cpuBefore = server.CpuSeconds();
  zvbench::LoadRun run = zvbench::DriveClosedLoop<asio::io_context>(
      kClients, clientThreads, seconds,
      [port](asio::io_context &io, std::vector<int64_t> &latencies, int &wrong) {
        return std::make_unique<StatusClient>(io, port, latencies, wrong);
      });
  return zvbench::Figures(run, server.CpuSeconds() - cpuBefore);
}

void PrintLoad(const char *what, const Load &r) {
  std::printf("%-16s %12.0f %10.3f %10.3f %14.1f %6d\n", what, r.requestsPerSecond, r.p50Ms,
              r.p99Ms, r.serverCpuUs, r.wrong);
}

// ---- the two parts ------------------------------------------------------

struct IssueWay {
  const char *what;
  std::function<bool()> issue;  // false when the card was not issued
  struct {
    std::vector<double> total, before, after;
  } ms;
};

// Of one card's time: up to the encoder's first request, and from its last
// reply on, by the simulator's log since its last clearLog.
bool EncoderSpan(const zv::sim::Simulator &sim, Clock::time_point t0, Clock::time_point t1,
                 double &beforeMs, double &afterMs) {
  using Kind = zv::sim::LogEntry::Kind;
  const std::vector<zv::sim::LogEntry> log = sim.requestLog();
  const auto first = std::find_if(
      log.begin(), log.end(), [](const zv::sim::LogEntry &e) { return e.kind == Kind::Received; });
  const auto last = std::find_if(log.rbegin(), log.rend(),
                                 [](const zv::sim::LogEntry &e) { return e.kind == Kind::Sent; });
  if (first == log.end() || last == log.rend()) return false;
  beforeMs = Millis(first->time - t0).count();
  afterMs = Millis(t1 - last->due).count();
  return true;
}

bool TimeIssues(zvbench::PacedEncoderSession &session, int cards, uint16_t port,
                const std::string &token) {
  zv::sim::MintOptions blank;
  blank.encoderId = session.sim().identity()[0];
  blank.sector = kSector;
  blank.uid = zv::sim::Uid{0x1A, 0x2B, 0x3C, 0x4D};
  // The service asks the encoder once as it starts: its queue runs that
  // first, so the API goes first and no one else finds the port held.
  std::vector<IssueWay> ways = {
      {"POST /v1/cards",
       [port, &token] {
         return Request(port, http::verb::post, "/v1/cards", token, kCardRequest) == 201;
       },
       {}},
      {"zomvara issue",
       [] {
         Child tool({ZV_CLI_PATH, "issue", kRoom, kCheckIn, kCheckOut}, false);
         return tool.Wait() == 0;
       },
       {}},
      {"library, in this process",
       [] {
         const int open = OpenPort();
         std::array<char, 32> number{};
         std::array<char, 128> summary{};
         const bool ok = open == 0 && IssueData(kIssueCommand, number.data()) == 0 &&
                         ReadData(summary.data()) == 0;
         ClosePort();
         return ok;
       },
       {}},
  };
  // A first card each, untimed: the site key, the tool's files in the page cache.
  for (int round = -1; round < cards; ++round) {
    for (IssueWay &way : ways) {
      session.sim().placeCard(zv::sim::Card::Mint(blank));
      session.sim().clearLog();
      const auto t0 = Clock::now();
      const bool issued = way.issue();
      const auto t1 = Clock::now();
      double before = 0, after = 0;
      if (!issued || !EncoderSpan(session.sim(), t0, t1, before, after)) {
        std::fprintf(stderr, "%s: the card was not issued\n", way.what);
        return false;
      }
      if (round < 0) continue;
      way.ms.total.push_back(Millis(t1 - t0).count());
      way.ms.before.push_back(before);
      way.ms.after.push_back(after);
    }
  }
  std::printf("issuing a guest card on a blank card, %d cards each; times in ms\n", cards);
  std::printf("%-26s %10s %10s %10s %14s %14s\n", "way", "median", "p90", "worst", "before encoder",
              "after encoder");
  for (const IssueWay &way : ways) {
    std::printf("%-26s %10.2f %10.2f %10.2f %14.2f %14.2f\n", way.what,
                Percentile(way.ms.total, 0.5), Percentile(way.ms.total, 0.9),
                Percentile(way.ms.total, 1.0), Percentile(way.ms.before, 0.5),
                Percentile(way.ms.after, 0.5));
  }
  // Each round's difference, so that the encoder's slower and faster
  // stretches cancel; the median of them.
  const auto added = [&ways](const IssueWay &other) {
    std::vector<double> d;
    for (size_t i = 0; i < other.ms.total.size(); ++i)
      d.push_back(ways[0].ms.total[i] - other.ms.total[i]);
    return Percentile(d, 0.5);
  };
  const double overTool = added(ways[1]), overLibrary = added(ways[2]);
  const bool met = overTool < kAddedTargetMs && overLibrary < kAddedTargetMs;
  std::printf(
      "the API adds %+.2f ms a card to zomvara issue, %+.2f ms to the same library work "
      "(median of the rounds' differences; target < %.0f ms): %s\n\n",
      overTool, overLibrary, kAddedTargetMs, met ? "met" : "MISSED");
  return met;
}

bool TimeStatus(Child &service, uint16_t port, double seconds, int rounds, int clientThreads,
                const char *self) {
  struct Server {
    const char *what;
    Child *child;
    uint16_t port;
    std::vector<double> rps, p99;
  };
  Child bare({self, "bare-server"}, true), timed({self, "bare-server", "timeouts"}, true);
  std::vector<Server> servers = {
      {"bare Beast", &bare, static_cast<uint16_t>(std::atoi(bare.Line().c_str())), {}, {}},
      {"bare + timeouts", &timed, static_cast<uint16_t>(std::atoi(timed.Line().c_str())), {}, {}},
      {"zomvara api", &service, port, {}, {}},
  };
  std::printf(
      "GET /v1/status, %d keep-alive clients on loopback (%d client threads), %.1f s per server "
      "and round; every server with %u threads\n",
      kClients, clientThreads, seconds, ServerThreads());
  std::printf("%-16s %12s %10s %10s %14s %6s\n", "server", "requests/s", "p50 ms", "p99 ms",
              "server cpu us", "wrong");
  for (Server &s : servers) Drive(s.port, *s.child, 0.5, clientThreads);  // warm-up
  // Rounds take the servers in turn, so that a burst of other work on the
  // machine hits each; the verdict takes the median round.
  std::vector<double> ratios;
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Server &s : servers) {
      const Load load = Drive(s.port, *s.child, seconds, clientThreads);
      PrintLoad(s.what, load);
      s.rps.push_back(load.requestsPerSecond);
      s.p99.push_back(load.p99Ms);
      wrong += load.wrong;
    }
    ratios.push_back(servers[2].rps.back() / servers[0].rps.back());
  }
  const double ratio = Percentile(ratios, 0.5), p99 = Percentile(servers[2].p99, 0.5);
  const bool met = ratio >= kThroughputTarget && p99 < kP99TargetMs && wrong == 0;
  std::printf(
      "median round: the service at %.0f%% of the bare server's requests/s (target >= %.0f%%; "
      "%.0f%% of the bare server with timeouts), p99 %.3f ms (target < %.0f ms; the bare "
      "server's %.3f ms): %s\n",
      ratio * 100, kThroughputTarget * 100,
      100 * Percentile(servers[2].rps, 0.5) / Percentile(servers[1].rps, 0.5), p99, kP99TargetMs,
      Percentile(servers[0].p99, 0.5), met ? "met" : "MISSED");
  if (wrong != 0) std::printf("%d wrong or failed answers\n", wrong);
  return met;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "bare-server")
    return RunBareServer(argc > 2 && std::string(argv[2]) == "timeouts");
  const int cards = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 2.0;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int clientThreads = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, kClients) : 4;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  try {
    // The scratch folder is the current directory of the tool and the
    // service too; neither holds the link between cards.
    zvbench::PacedEncoderSession session(kSector, false);
    setenv("LC_ALL", "C", 1);
    unsetenv("LANGUAGE");
    Child add({ZV_CLI_PATH, "--json", "api", "token", "add", "bench"}, true);
    const std::string token = Succeeded(add.Output(), "api token add")["token"];
    Child service({ZV_CLI_PATH, "--json", "api", "--listen", "127.0.0.1:0"}, true, "api.log");
    const auto port = Succeeded(service.Line(), "zomvara api")["port"].get<uint16_t>();
    const bool issued = TimeIssues(session, cards, port, token);
    const bool served = TimeStatus(service, port, seconds, rounds, clientThreads, self.c_str());
    return issued && served ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "zv_api_bench: %s\n", e.what());
    return 1;
  }
}

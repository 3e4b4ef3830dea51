// zomvara api under load, beside what it stands for.
//
// 1. Issue: a card issued through POST /v1/cards against `zomvara issue`,
//    on the same simulated encoder (paced at 9600 baud, the cards' own
//    times), a fresh blank card each time. Target: the API adds under 2 ms
//    a card.
// 2. Status: GET /v1/status from 50 keep-alive connections, against a bare
//    Boost.Beast server on this machine that answers the same bytes (no
//    routing, no service: the floor of the HTTP library here). Targets: at
//    least 70% of its requests per second, the 99th percentile under 10 ms.
//
//   zv_api_bench [cards] [seconds per server] [client threads]
//                                        (default 20, 3 and 2)
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "encoder-sim/Simulator.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string Run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// One keep-alive connection.
class Client {
 public:
  Client(asio::io_context &io, int port) : stream_(io) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  }
  unsigned Ask(http::verb verb, const std::string &target, const std::string &body = {},
               const std::string &token = {}) {
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    if (!body.empty()) {
      request.set(http::field::content_type, "application/json");
      request.body() = body;
    }
    request.prepare_payload();
    http::write(stream_, request);
    http::response<http::string_body> response;
    http::read(stream_, buffer_, response);
    return response.result_int();
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// A bare Beast server: every request gets the same body.
class BareServer {
 public:
  BareServer(std::string body, unsigned threads) : body_(std::move(body)), acceptor_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { Accept(); });
  }
  ~BareServer() {
    stopping_ = true;
    // A blocked accept wakes for a connection, not for a close.
    for (size_t i = 0; i < pool_.size(); ++i) {
      asio::io_context io;
      tcp::socket wake(io);
      beast::error_code ignored;
      wake.connect(acceptor_.local_endpoint(), ignored);
    }
    for (auto &t : pool_) t.join();
    for (auto &t : sessions_) t.join();
    beast::error_code ignored;
    acceptor_.close(ignored);
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      sessions_.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }
  void Serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      beast::error_code ec;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      http::response<http::string_body> response(http::status::ok, 11);
      response.set(http::field::server, "zomvara");
      response.set(http::field::content_type, "application/json");
      response.body() = body_;
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec) return;
    }
  }
  std::string body_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> pool_, sessions_;
};

struct Load {
  double perSecond = 0, p50 = 0, p99 = 0;
};

// 50 connections asking GET /v1/status in a loop for `seconds`.
Load Drive(int port, double seconds, unsigned clientThreads) {
  constexpr int kConnections = 50;
  std::vector<std::vector<double>> times(clientThreads);
  std::atomic<long> done{0};
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < clientThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context io;
      std::vector<std::unique_ptr<Client>> clients;
      for (int c = static_cast<int>(t); c < kConnections; c += static_cast<int>(clientThreads))
        clients.push_back(std::make_unique<Client>(io, port));
      while (Clock::now() < until) {
        for (auto &c : clients) {
          const auto start = Clock::now();
          c->Ask(http::verb::get, "/v1/status");
          times[t].push_back(Ms(Clock::now() - start));
          ++done;
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  std::vector<double> all;
  for (auto &v : times) all.insert(all.end(), v.begin(), v.end());
  return {static_cast<double>(done) / seconds, Percentile(all, 0.5), Percentile(all, 0.99)};
}

}  // namespace

int main(int argc, char **argv) {
  const int cards = argc > 1 ? std::atoi(argv[1]) : 20;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3;
  const unsigned clientThreads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2;
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "zv-api-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  fs::create_directory(dir / "system");
  fs::current_path(dir);
  setenv("ZOMVARA_SYSTEM_DIR", (dir / "system").c_str(), 1);
  setenv("ZOMVARA_REGISTRY", (dir / "registry.ini").c_str(), 1);
  setenv("LC_ALL", "C", 1);
  std::ofstream("sys.ini") << "[sys]\ncom=3\nsector=11\n[ports]\nCOM3=" << (dir / "com3").string()
                           << "\n";
  zv::sim::Simulator sim(zv::sim::SimulatorOptions{.pace = true});
  sim.start(dir / "com3");
  uint32_t serial = 0x10000000;
  auto blank = [&] {
    zv::sim::MintOptions m;
    ++serial;
    m.uid = zv::sim::Uid{static_cast<uint8_t>(serial >> 24), static_cast<uint8_t>(serial >> 16),
                         static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)};
    sim.placeCard(zv::sim::Card::Mint(m));
  };
  const std::string tool = ZV_CLI_PATH;
  const std::string token =
      nlohmann::json::parse(Run(tool + " --json api token add bench 2>/dev/null"))["token"];

  // The tool, a process per card as a script runs it.
  std::vector<double> byTool, byApi;
  Run(tool + " read >/dev/null 2>&1");  // the site key is made once, before timing
  for (int i = 0; i < cards; ++i) {
    blank();
    const auto start = Clock::now();
    Run(tool + " issue 1-2-3 2405061200 9805071200 >/dev/null 2>&1");
    byTool.push_back(Ms(Clock::now() - start));
  }

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t api = fork();
  if (api == 0) {
    dup2(out[1], STDOUT_FILENO);
    freopen("/dev/null", "w", stderr);
    execl(tool.c_str(), tool.c_str(), "--json", "api", "--listen", "127.0.0.1:0",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const int port = nlohmann::json::parse(line)["port"];
  {
    asio::io_context io;
    Client client(io, port);
    const std::string body = R"({"building":1,"floor":2,"room":3,"check_in":"2024-05-06T12:00",)"
                             R"("check_out":"2098-05-07T12:00"})";
    for (int i = 0; i < cards; ++i) {
      blank();
      const auto start = Clock::now();
      const unsigned status = client.Ask(http::verb::post, "/v1/cards", body, token);
      byApi.push_back(Ms(Clock::now() - start));
      if (status != 201) std::fprintf(stderr, "POST /v1/cards answered %u\n", status);
    }
  }
  const double toolMedian = Percentile(byTool, 0.5), apiMedian = Percentile(byApi, 0.5);
  std::fflush(stdout);
  std::printf("issue, %d cards on the paced simulated encoder (median per card)\n", cards);
  std::printf("  zomvara issue    %8.1f ms\n", toolMedian);
  std::printf("  POST /v1/cards   %8.1f ms   added %+.1f ms (target: under +2 ms)\n", apiMedian,
              apiMedian - toolMedian);

  // The status body as the service gives it, for the bare server to send.
  std::string status;
  {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    http::request<http::empty_body> r(http::verb::get, "/v1/status", 11);
    http::write(s, r);
    beast::flat_buffer b;
    http::response<http::string_body> response;
    http::read(s, b, response);
    status = response.body();
  }
  const unsigned serverThreads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  Load bare;
  {
    BareServer server(status, serverThreads);
    bare = Drive(server.port(), seconds, clientThreads);
  }
  const Load service = Drive(port, seconds, clientThreads);
  kill(api, SIGTERM);
  waitpid(api, nullptr, 0);
  sim.stop();
  fs::current_path("/");
  fs::remove_all(dir);
  std::printf("GET /v1/status, 50 connections, %.0f s each\n", seconds);
  std::printf("  bare Beast server  %9.0f req/s  p50 %.2f ms  p99 %.2f ms\n", bare.perSecond,
              bare.p50, bare.p99);
  std::printf("  zomvara api        %9.0f req/s  p50 %.2f ms  p99 %.2f ms   %.0f%% of bare "
              "(target: 70%%, p99 under 10 ms)\n",
              service.perSecond, service.p50, service.p99,
              100.0 * service.perSecond / std::max(1.0, bare.perSecond));
  return 0;
}

// `zomvara api` as a child process against the simulated encoder, and an
// HTTP client of Boost.Beast to talk to it over loopback.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zomvara_tool.h"

namespace zvtest {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
  std::string header(const std::string &name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request on a connection of its own.
HttpAnswer Http(int port, const std::string &method, const std::string &target,
                const std::string &body = "", const HttpHeaders &headers = {});

// One request over TLS, checking the service's certificate against `ca`.
HttpAnswer Https(int port, const std::string &target, const std::string &ca,
                 const HttpHeaders &headers = {});

// A connected socket to 127.0.0.1:port, for requests written by hand.
int Connect(int port);
// Reads until the peer closes; what it sent.
std::string ReadToEnd(int socket);

class ApiService : public ZomvaraTool {
 protected:
  void TearDown() override;

  // Starts `zomvara --json api --listen 127.0.0.1:0 ARGS`; false when it
  // ended instead (its standard error is then in `startError`).
  bool Start(const std::vector<std::string> &args = {});
  // Stops it with SIGTERM; its exit status.
  int Stop();
  // Makes a token and returns it.
  std::string AddToken(const std::string &name);

  // A request with the test's token; its answer is checked against the
  // service's OpenAPI document when the test ends.
  HttpAnswer Call(const std::string &method, const std::string &target,
                  const std::string &body = "", HttpHeaders headers = {});
  // What the service logged so far.
  std::string Log() const;
  // Issues a card on the blank card on the encoder and cancels it again:
  // the requests that the issue took, for a fault placed among them.
  std::vector<std::vector<uint8_t>> RequestsOfAnIssue();

  int port_ = 0;
  // Tests call from several threads at once.
  std::mutex answersLock_;
  std::vector<nlohmann::json> answers_;
  pid_t child_ = -1;
  std::string token_, startError;
  // LC_ALL of the service that Start starts.
  std::string locale_ = "C";
};

// A card request for room b-f-r, from check-in 2024-05-06 12:00 to a
// check-out far ahead.
std::string CardRequest(int building = 1, int floor = 2, int room = 3);

}  // namespace zvtest

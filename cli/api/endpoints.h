// The service's endpoints: who may ask (tokens, the penalty of a peer that
// keeps failing, the origins of a browser), and what each path answers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "api/batches.h"
#include "api/card_desk.h"
#include "api/idempotency.h"
#include "api/reply.h"
#include "api/service.h"
#include "api/tokens.h"

namespace zvapi {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

class Endpoints {
 public:
  Endpoints(boost::asio::io_context &io, CardDesk &desk, TokenFile &tokens,
            const ServiceOptions &options);
  ~Endpoints();

  // Answers `request` from `peer` through `done`, at once or once the
  // encoder or the register has answered.
  void Handle(const Request &request, const std::string &peer, std::function<void(Reply)> done);
  // Answers no more register reads and starts no more card work; returns
  // once the card work at hand is done.
  void Stop();

 private:
  // The operator's name, or nullopt with `refusal` the answer.
  std::optional<std::string> Login(const Request &request, const std::string &peer, Reply &refusal);
  void Route(const Request &request, const std::string &user, std::function<void(Reply)> done);
  void IssueCard(const Request &request, const std::string &user, std::function<void(Reply)> done);
  void AddCors(const Request &request, Reply &reply) const;

  struct Peer {
    int failures = 0;
    std::chrono::steady_clock::time_point until{};
  };

  boost::asio::io_context &io_;
  CardDesk &desk_;
  TokenFile &tokens_;
  const ServiceOptions &options_;
  Idempotency keys_;
  Batches batches_;
  const std::string library_, backend_;
  boost::asio::thread_pool registerPool_{2};
  std::mutex peersMutex_;
  std::map<std::string, Peer> peers_;
};

}  // namespace zvapi

#include "api/service.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifdef ZV_API_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif
#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "api/card_desk.h"
#include "api/endpoints.h"
#include "api/register_reads.h"
#include "api/system.h"
#include "api/tokens.h"
#include "commands.h"
#include "platform/stop_request.h"
#include "zomvara.h"

namespace zvapi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
#ifdef ZV_API_TLS
namespace ssl = asio::ssl;
#endif

constexpr size_t kBodyLimit = 64 * 1024;
// A refused body is read and dropped up to this much, so that the client
// still reads the 413 instead of a reset connection.
constexpr size_t kDrainLimit = 16 * 1024 * 1024;

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::mutex logMutex;

// The HTTP side of one connection: read a request, hand it to the
// endpoints, write the answer, and again while the client keeps it open.
// Stream is a TCP stream, or a TLS stream over one.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Tls>
  Session(tcp::socket socket, Endpoints &endpoints, const ServiceOptions &o, Tls &...tls)
      : stream_(std::move(socket), tls...),
        endpoints_(endpoints),
        options_(o),
        timer_(Socket().get_executor()) {
    beast::error_code ec;
    const auto remote = Socket().remote_endpoint(ec);
    peer_ = ec ? "?" : remote.address().to_string();
  }

  void Start() {
#ifdef ZV_API_TLS
    if constexpr (kTls) {
      Lowest().expires_after(Millis(options_.readTimeout));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->Lowest().close();
                                self->Lowest().expires_never();
                                self->Read();
                              });
      return;
    }
#endif
    Read();
  }

 private:
  using Clock = std::chrono::steady_clock;
#ifdef ZV_API_TLS
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
#else
  static constexpr bool kTls = false;
#endif
  beast::tcp_stream &Lowest() { return beast::get_lowest_layer(stream_); }
  tcp::socket &Socket() { return Lowest().socket(); }

  // The read and write deadline. Arming the stream's own timer on every
  // read and write costs more than the answer to a status request, so one
  // timer per connection is left running and, when it fires early, is set
  // again for the deadline as it stands then.
  void Deadline(Clock::time_point when) {
    deadline_ = when;
    if (!timing_ && when != Clock::time_point::max()) Arm();
  }

  void Arm() {
    timing_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      self->timing_ = false;
      if (ec || self->ended_ || self->deadline_ == Clock::time_point::max()) return;
      if (Clock::now() < self->deadline_) return self->Arm();
      // As the stream's own timer would: the pending read or write ends
      // with an error, and the connection is gone.
      self->deadline_ = Clock::time_point::max();
      self->Lowest().close();
    });
  }

  void Read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    // What the buffer holds already is the start of the next request.
    Deadline(Clock::now() + Millis(options_.readTimeout));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec == http::error::body_limit) {
      Problem p;
      p.status = 413;
      p.slug = "body-too-large";
      p.title = "The request body is over 64 KiB";
      Write(ProblemReply(p), false, true);
      return;
    }
    if (ec) {
      // A client that sent too slowly or went away: nothing was asked.
      Close();
      return;
    }
    // No deadline while the encoder or the register works on it.
    Deadline(Clock::time_point::max());
    request_ = parser_->release();
    const bool keepAlive = request_.keep_alive();
    // An answer given while Handle still runs (the status, a file) is
    // written from here; a later one (the encoder's) comes through a post.
    struct Slot {
      std::atomic<int> state{0};  // 0 handling, 1 answered in Handle, 2 Handle returned
      Reply reply;
    };
    auto slot = std::make_shared<Slot>();
    auto self = this->shared_from_this();
    endpoints_.Handle(request_, peer_, [self, keepAlive, slot](Reply reply) {
      slot->reply = std::move(reply);
      int handling = 0;
      if (slot->state.compare_exchange_strong(handling, 1)) return;
      asio::post(self->Lowest().get_executor(), [self, keepAlive, slot] {
        self->Write(std::move(slot->reply), keepAlive, false);
      });
    });
    int handling = 0;
    if (!slot->state.compare_exchange_strong(handling, 2))
      Write(std::move(slot->reply), keepAlive, false);
  }

  void Write(Reply reply, bool keepAlive, bool drain) {
    if (reply.stream) return WriteEvents(reply);
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(11);
    response->result(reply.status);
    response->set(http::field::server, "zomvara");
    if (!reply.body.empty() || reply.status != 204)
      response->set(http::field::content_type, reply.contentType);
    for (const auto &[name, value] : reply.headers) response->set(name, value);
    response->body() = std::move(reply.body);
    response->keep_alive(keepAlive);
    response->prepare_payload();
    if (options_.verbose) {
      Log(peer_ + " " + (reply.user.empty() ? "-" : reply.user) + " " +
          std::string(request_.method_string()) + " " + std::string(request_.target()) + " -> " +
          std::to_string(reply.status));
    }
    Deadline(Clock::now() + Millis(options_.readTimeout));
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response, keepAlive, drain](
                          beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        if (drain) return self->Drain();
                        if (!keepAlive) return self->Close();
                        self->Read();
                      });
  }

  // Server-Sent Events: the header, then each event as it comes; the
  // connection closes after the last.
  void WriteEvents(const Reply &reply) {
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    header->set(http::field::server, "zomvara");
    header->set(http::field::content_type, reply.contentType);
    for (const auto &[name, value] : reply.headers) header->set(name, value);
    header->keep_alive(false);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    if (options_.verbose) {
      Log(peer_ + " " + (reply.user.empty() ? "-" : reply.user) + " " +
          std::string(request_.method_string()) + " " + std::string(request_.target()) +
          " -> 200 (events)");
    }
    // Events may be minutes apart: no timeout while the stream is open.
    Deadline(Clock::time_point::max());
    http::async_write_header(stream_, *serializer,
                             [self = this->shared_from_this(), header, serializer,
                              follow = reply.stream](beast::error_code ec, size_t) {
                               if (ec) return self->Close();
                               follow([self](const std::string &chunk, bool last) {
                                 asio::post(self->Lowest().get_executor(),
                                            [self, chunk, last] { self->Push(chunk, last); });
                               });
                             });
  }

  void Push(const std::string &chunk, bool last) {
    pending_.push_back({chunk, last});
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (pending_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto item = std::make_shared<std::pair<std::string, bool>>(std::move(pending_.front()));
    pending_.pop_front();
    if (item->second) {
      closed_ = true;
      return Close();
    }
    asio::async_write(stream_, asio::buffer(item->first),
                      [self = this->shared_from_this(), item](beast::error_code ec, size_t) {
                        if (ec) {
                          self->closed_ = true;
                          return self->Close();
                        }
                        self->WriteNext();
                      });
  }

  void Drain() {
    Deadline(Clock::time_point::max());
    if constexpr (!kTls) {
      beast::error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    Lowest().expires_after(Millis(options_.readTimeout));
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    ended_ = true;
    timer_.cancel();
    if constexpr (kTls) {
      Lowest().expires_after(Millis(options_.readTimeout));
      stream_.async_shutdown(
          [self = this->shared_from_this()](beast::error_code) { self->Lowest().close(); });
    } else {
      beast::error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_both, ignored);
      Lowest().close();
    }
  }

  Stream stream_;
  Endpoints &endpoints_;
  const ServiceOptions &options_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  std::array<char, 16384> scratch_{};
  size_t drained_ = 0;
  std::deque<std::pair<std::string, bool>> pending_;
  bool writing_ = false, closed_ = false;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timing_ = false, ended_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Connections go to `contexts` in turn; the acceptor runs on the first.
  Listener(std::vector<asio::io_context *> contexts, tcp::endpoint at, Endpoints &endpoints,
           const ServiceOptions &o)
      : contexts_(std::move(contexts)),
        acceptor_(*contexts_.front()),
        endpoints_(endpoints),
        options_(o) {
#ifdef ZV_API_TLS
    if (!o.tlsCert.empty()) {
      tls_.emplace(ssl::context::tls_server);
      tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::single_dh_use);
      tls_->use_certificate_chain_file(o.tlsCert);
      tls_->use_private_key_file(o.tlsKey, ssl::context::pem);
    }
#endif
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }
  tcp::endpoint Where() const { return acceptor_.local_endpoint(); }
  void Accept() {
    asio::io_context &next = *contexts_[next_++ % contexts_.size()];
    acceptor_.async_accept(next, [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        self->Serve(std::move(s));
        return self->Accept();
      }
      // Out of descriptors, say: the next accept would fail at once again,
      // so wait for connections to end instead of spinning.
      self->retry_.expires_after(std::chrono::milliseconds(100));
      self->retry_.async_wait([self](beast::error_code waited) {
        if (!waited && self->acceptor_.is_open()) self->Accept();
      });
    });
  }
  void Serve(tcp::socket s) {
#ifdef ZV_API_TLS
    if (tls_) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(std::move(s), endpoints_,
                                                                      options_, *tls_)
          ->Start();
      return;
    }
#endif
    std::make_shared<Session<beast::tcp_stream>>(std::move(s), endpoints_, options_)->Start();
  }
  void Stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
    });
  }

 private:
  std::vector<asio::io_context *> contexts_;
  size_t next_ = 0;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_{acceptor_.get_executor()};
  Endpoints &endpoints_;
  const ServiceOptions &options_;
#ifdef ZV_API_TLS
  std::optional<ssl::context> tls_;
#endif
};

using zvcli::Format;
using zvcli::Tr;

int StartFailure(const zvcli::Output &out, const std::string &error, const std::string &hint) {
  zvcli::Failure f;
  f.code = zvcli::kExitUsage;
  f.error = error;
  f.hint = hint;
  return zvcli::Fail(out, "api", f);
}

// ADDR:PORT, [IPv6]:PORT.
std::optional<tcp::endpoint> ParseListen(const std::string &text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
    return std::nullopt;
  const int number = std::stoi(port);
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec || number > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<uint16_t>(number));
}

}  // namespace

void Log(const std::string &line) {
  std::lock_guard lock(logMutex);
  std::cerr << "zomvara api: " << line << std::endl;
}

std::filesystem::path KeysFileOf(const std::filesystem::path &tokens) {
  return tokens.parent_path() / (tokens.stem().string() + "-keys.json");
}

int RunService(const zvcli::Output &out, const ServiceOptions &o) {
  const auto at = ParseListen(o.listen);
  if (!at) {
    return StartFailure(out, Format(Tr("--listen '%s' is not ADDRESS:PORT"), o.listen.c_str()),
                        Tr("Give for example 127.0.0.1:8414 or [::1]:8414."));
  }
  TokenFile tokens(o.tokens);
  size_t tokenCount = 0;
  try {
    tokenCount = tokens.List().size();
  } catch (const std::exception &e) {
    zvcli::Failure f;
    f.code = zvcli::kExitNoInput;
    f.error = Format(Tr("the tokens file cannot be used: %s"), SaidOf(e).c_str());
    f.hint = Tr("Nobody could log in. Make the file readable by its owner only.");
    return zvcli::Fail(out, "api", f);
  }
  const bool tls = !o.tlsCert.empty() && !o.tlsKey.empty();
#ifndef ZV_API_TLS
  if (tls) {
    return StartFailure(out, Tr("this build has no TLS"),
                        Tr("Listen on 127.0.0.1 and put a TLS proxy in front (see docs/api.md)."));
  }
#endif
  if (!at->address().is_loopback()) {
    if (!o.insecureNetwork && (!tls || tokenCount == 0)) {
      return StartFailure(
          out,
          Format(Tr("refusing to listen on %s: an address other than loopback needs tokens and "
                    "TLS (--tls-cert, --tls-key)"),
                 o.listen.c_str()),
          Tr("Make a token with 'zomvara api token add NAME' and give a certificate, put the "
             "service behind a TLS proxy on 127.0.0.1, or accept the risk with "
             "--insecure-network."));
    }
    if (o.insecureNetwork && (!tls || tokenCount == 0))
      Log(Format(tls ? Tr("WARNING: --insecure-network: listening on %s without tokens; anyone on "
                          "the network can see or use the encoder")
                     : Tr("WARNING: --insecure-network: listening on %s without TLS; anyone on "
                          "the network can see or use the encoder"),
                 o.listen.c_str()));
  }
  if (tokenCount == 0)
    Log(Format(Tr("no tokens in %s: only the status answers; make one with 'zomvara api token "
                  "add NAME'"),
               o.tokens.string().c_str()));

  initconnect();
  LoadRegisterSettings();
  // Before any thread starts, so that the stop requests reach this one.
  const zvcli::StopRequest stop;
  // A context for each thread, each connection kept on one, so that the
  // threads share no scheduler or timer queue; the first also runs the
  // encoder's and the register's timers.
  const unsigned threads = std::max(2u, std::min(8u, UsableCores()));
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::io_context *> serving;
  for (unsigned i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    serving.push_back(contexts.back().get());
  }
  asio::io_context &io = *contexts.front();
  CardDesk desk(io, Millis(o.queueTimeout));
  Endpoints endpoints(io, desk, tokens, o);
  std::shared_ptr<Listener> listener;
  try {
    listener = std::make_shared<Listener>(serving, *at, endpoints, o);
  } catch (const std::exception &e) {
    zvcli::Failure f;
    f.code = zvcli::kExitUnavailable;
    f.error = Format(Tr("cannot listen on %s: %s"), o.listen.c_str(), e.what());
    f.hint = tls ? Tr("Check that the port is free and that --tls-cert and --tls-key name a PEM "
                      "certificate and its key.")
                 : Tr("Check that the port is free (another 'zomvara api' or program may hold "
                      "it).");
    return zvcli::Fail(out, "api", f);
  }
  const tcp::endpoint where = listener->Where();
  const std::string address = where.address().to_string();
  const std::string shown = (where.address().is_v6() ? "[" + address + "]" : address) + ":" +
                            std::to_string(where.port());
  listener->Accept();
  desk.ProbeIfStale();
  std::vector<std::thread> pool;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (auto *context : serving) {
    work.push_back(asio::make_work_guard(*context));
    pool.emplace_back([context] { context->run(); });
  }
  // Logged before the JSON line: whoever reads that line finds the log written.
  Log(Format(tls ? Tr("listening on %s (TLS); Ctrl-C stops") : Tr("listening on %s; Ctrl-C stops"),
             shown.c_str()));
  if (out.json) {
    std::cout << Json{{"command", "api"},
                      {"code", 0},
                      {"listening", shown},
                      {"address", address},
                      {"port", where.port()}}
                     .dump()
              << std::endl;
  }
  stop.Wait();
  Log(Tr("stopping"));
  listener->Stop();
  endpoints.Stop();
  for (auto &w : work) w.reset();
  for (auto *context : serving) context->stop();
  for (auto &t : pool) t.join();
  return 0;
}

}  // namespace zvapi

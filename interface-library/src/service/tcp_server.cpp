// The socket service's TCP server on standalone Asio: one io_context run by
// one thread of its own, a connection object per peer.
//
// A connection reads, hands the request to the read event, sends the reply,
// and only then reads again, so a peer that does not read its replies holds
// at most one request and one reply here. Replies go out at once where the
// socket takes them (the probe's "OK" leaves before the link is opened and
// closed); the rest is written asynchronously.
#if defined(__SANITIZE_THREAD__)
// Asio's fenced blocks use a fence that ThreadSanitizer does not model; its
// queues are under mutexes, which it does.
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "core/failure.h"
#include "core/trace.h"
#include "platform/tcp.h"
#include "service/tcp_server.h"

namespace zv {

using asio::ip::tcp;

namespace {

// A connection closed after an over-long request first takes in what its
// peer still sends, so that the closing does not reset the connection and
// throw away the "0A" before the peer has read it. Bounded both ways.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// Accepting failed (out of descriptors, say): wait before trying again
// rather than spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr size_t kReadChunk = 8192;
// Room for more than the longest request: a peer's whole request can be
// there for one read, and the bound can see it.
constexpr int kReceiveBuffer = 256 * 1024;

}  // namespace

namespace {
class Connection;

// A thread that runs queued work one piece at a time, in order, so that work
// that waits holds up only the work behind it.
class SlowLane {
 public:
  using Work = std::function<void()>;

  SlowLane() : thread_([this] { Run(); }) {}
  ~SlowLane() { Stop(); }

  void Post(Work work) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      queue_.push_back(std::move(work));
    }
    ready_.notify_one();
  }

  // Lets the running piece finish, drops the rest, ends the thread.
  void Stop() {
    std::deque<Work> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    // Dropped here, on this thread, once the lane is idle.
  }

 private:
  void Run() {
    for (;;) {
      Work work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        work();
      } catch (...) {
        NoteCurrentException();
        if (TraceOn()) TraceExport("socket service", "a slow request failed");
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Work> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct TServerSocket::Impl {
  Impl(std::string_view address, uint16_t port, ReadEvent event, size_t cap);

  void Accept();

  // A new peer when every slot is taken: the connection idle longest makes
  // room, so that idle peers can never lock the service out. False when
  // every connection is busy with a request.
  bool MakeRoom();

  // Declared before io: the connections that io's handlers own, and that go
  // with it, still take themselves out of `open`.
  ReadEvent onClientRead;
  size_t maxConnections;
  std::list<Connection *> open;  // touched on the service thread only
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  uint16_t port = 0;
  std::string listenAddress;
  std::thread thread;
  // After io: the work it drops still holds connections, which go while io
  // and `open` are there.
  SlowLane slowLane;
};

namespace {

// TCP keepalive: a peer that vanished without a word (a desk switched off,
// a cable pulled) is noticed after about two minutes and its slot freed.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 6;

class Connection final : public TClientSocket, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, TServerSocket::Impl &server)
      : socket_(std::move(socket)),
        linger_(socket_.get_executor()),
        server_(server),
        self_(server_.open.insert(server_.open.end(), this)),
        lastActive_(std::chrono::steady_clock::now()) {}
  ~Connection() override { server_.open.erase(self_); }

  void Start() {
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    // Each reply is one small write that its peer is waiting for.
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    platform::SetKeepAliveTimes(static_cast<std::uintptr_t>(socket_.native_handle()),
                                kKeepIdleSeconds, kKeepIntervalSeconds, kKeepProbes);
    ReadNext();
  }

  // Waiting for its peer's next request, and since when.
  bool Idle() const { return waitingForRequest_; }
  std::chrono::steady_clock::time_point LastActive() const { return lastActive_; }

  // Closes the connection for a new peer; its pending read ends with it.
  void Evict() {
    waitingForRequest_ = false;
    Close();
  }

  std::string_view ReceiveText() const override { return request_; }

  void SendText(std::string_view text) override {
    out_.append(text);
    WriteNow();
  }

  void CloseAfterReply() override { closeAfterReply_ = true; }

  void ServeLater(std::function<void(const ReplySender &)> work) override {
    servedLater_ = true;
    server_.slowLane.Post([self = shared_from_this(), work = std::move(work)]() mutable {
      const asio::any_io_executor executor = self->socket_.get_executor();
      // Also when the work throws. It takes the lane's reference back to the
      // service thread: a connection must never end here, beside that
      // thread's own use of the server's list.
      struct Resume {
        std::shared_ptr<Connection> &self;
        const asio::any_io_executor &executor;
        ~Resume() {
          asio::post(executor, [self = std::move(self)] {
            self->servedLater_ = false;
            self->FinishReply();
          });
        }
      } resume{self, executor};
      const ReplySender send = [&](std::string_view text) {
        asio::post(executor, [self, reply = std::string(text)] { self->SendText(reply); });
      };
      work(send);
    });
  }

 private:
  void ReadNext() {
    waitingForRequest_ = true;
    lastActive_ = std::chrono::steady_clock::now();
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const asio::error_code &ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(const asio::error_code &ec, size_t n) {
    waitingForRequest_ = false;
    // End of stream or a socket error: only this connection goes.
    if (ec) return Close();
    request_.assign(chunk_.data(), n);
    // A short read emptied what had arrived; a full one may have left more.
    if (n == chunk_.size()) TakeAvailable();
    server_.onClientRead(*this);
    if (request_.capacity() > kReadChunk) request_ = std::string();
    if (!servedLater_) FinishReply();
  }

  // Appends what else has arrived, up to one byte beyond the bound. The end
  // of the stream here still lets the request be answered.
  void TakeAvailable() {
    while (request_.size() <= kMaxRequestBytes) {
      asio::error_code ec;
      const size_t n = socket_.read_some(asio::buffer(chunk_), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return;
      if (ec) {
        closeAfterReply_ = true;
        return;
      }
      request_.append(chunk_.data(), n);
    }
  }

  // Sends as much of the reply as the socket takes without waiting.
  void WriteNow() {
    while (!out_.empty() && !broken_) {
      asio::error_code ec;
      const size_t n = socket_.write_some(asio::buffer(out_), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return;
      if (ec) broken_ = true;
      out_.erase(0, n);
    }
  }

  void FinishReply() {
    if (broken_) return Close();
    if (!out_.empty()) {
      asio::async_write(socket_, asio::buffer(out_),
                        [self = shared_from_this()](const asio::error_code &ec, size_t) {
                          if (ec) return self->Close();
                          self->out_.clear();
                          self->FinishReply();
                        });
      return;
    }
    if (closeAfterReply_) return Linger();
    ReadNext();
  }

  void Linger() {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_.expires_after(kLingerTime);
    linger_.async_wait([self = shared_from_this()](const asio::error_code &ec) {
      if (!ec) self->Close();
    });
    Discard();
  }

  void Discard() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const asio::error_code &ec, size_t n) {
                              self->discarded_ += n;
                              if (ec || self->discarded_ > kLingerBytes) return self->Close();
                              self->Discard();
                            });
  }

  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
    linger_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer linger_;
  TServerSocket::Impl &server_;
  std::list<Connection *>::iterator self_;  // this connection in server_.open
  std::chrono::steady_clock::time_point lastActive_;
  bool waitingForRequest_ = false;
  std::array<char, kReadChunk> chunk_{};
  std::string request_;
  std::string out_;  // reply bytes the socket has not taken yet
  bool closeAfterReply_ = false;
  bool servedLater_ = false;  // the request is on the slow lane
  bool broken_ = false;       // sending failed: nothing more is sent
  size_t discarded_ = 0;
};

}  // namespace

TServerSocket::Impl::Impl(std::string_view address, uint16_t listenPort, ReadEvent event,
                          size_t cap)
    : onClientRead(std::move(event)), maxConnections(cap) {
  const tcp::endpoint endpoint(asio::ip::make_address(std::string(address)), listenPort);
  acceptor.open(endpoint.protocol());
  // Connections closed by an earlier server may linger in TIME_WAIT on the port.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer));
  asio::error_code bound;
  acceptor.bind(endpoint, bound);
  if (bound) {
    const std::string where =
        "TCP port " + std::to_string(listenPort) + " on " + std::string(address);
    throw Failure(ZV_REASON_SERVICE,
                  SystemErrorText(bound == asio::error::address_in_use ? where + " is in use"
                                                                       : where + " cannot be used",
                                  bound.value()));
  }
  acceptor.listen();
  port = acceptor.local_endpoint().port();
  listenAddress = acceptor.local_endpoint().address().to_string();
}

void TServerSocket::Impl::Accept() {
  acceptor.async_accept([this](const asio::error_code &ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](const asio::error_code &waited) {
        if (!waited) Accept();
      });
      return;
    }
    if (open.size() >= maxConnections && !MakeRoom()) {
      asio::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<Connection>(std::move(socket), *this)->Start();
    }
    Accept();
  });
}

bool TServerSocket::Impl::MakeRoom() {
  Connection *oldest = nullptr;
  for (Connection *c : open) {
    if (c->Idle() && (oldest == nullptr || c->LastActive() < oldest->LastActive())) oldest = c;
  }
  if (oldest == nullptr) return false;
  // Closed now, gone once its read handler has run: until then the new
  // peer is one over the bound.
  oldest->Evict();
  return true;
}

TServerSocket::TServerSocket(std::string_view address, uint16_t port, ReadEvent onClientRead,
                             size_t maxConnections)
    : impl_(std::make_unique<Impl>(address, port, std::move(onClientRead), maxConnections)) {
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_.get()] {
    // A handler that throws loses its own connection; the service goes on.
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (...) {
        NoteCurrentException();
        if (TraceOn()) TraceExport("socket service", "a connection was lost to a failure");
      }
    }
  });
}

TServerSocket::~TServerSocket() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // What the slow lane still posts, the stopped io keeps and drops.
  impl_->slowLane.Stop();
  // impl_ goes next: with the io_context go the handlers, with them the
  // connections, and every peer sees its connection closed.
}

uint16_t TServerSocket::Port() const { return impl_->port; }

std::string TServerSocket::Address() const { return impl_->listenAddress; }

}  // namespace zv

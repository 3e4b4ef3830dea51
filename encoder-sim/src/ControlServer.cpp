// The control socket: one thread, ppoll over the listener and its clients.
#include "encoder-sim/ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace zv::sim {
namespace fs = std::filesystem;
namespace {

// A line longer than this is no command; the client is dropped.
constexpr size_t kMaxLine = 4096;

// The path must fit sun_path together with its terminating NUL, so a path exactly as long as the
// array is refused too.
sockaddr_un Address(const fs::path &path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = path.string();
  if (p.size() >= sizeof a.sun_path) throw std::runtime_error("control socket path too long: " + p);
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

// Loops because a stream socket may take only part of the text. False tells run() to drop the
// client. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
// end the process.
bool SendAll(int fd, const std::string &text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ControlServer::~ControlServer() { stop(); }

// The thread starts last, so after a failed start stop() returns at once and leaves whatever lies
// at the path alone.
void ControlServer::start(const fs::path &path, Handler handler) {
  if (thread_.joinable()) throw std::runtime_error("the control socket is already open");
  waker_.arm();
  sockaddr_un addr = Address(path);
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  // bind() fails on an existing file, so a leftover socket has to go first, but only once a trial
  // connect shows that nobody answers on it. symlink_status does not follow links, so a symbolic
  // link counts as a non-socket and is refused.
  if (!ec && fs::exists(st)) {
    if (!fs::is_socket(st))
      throw std::runtime_error(path.string() + " exists and is not a socket; choose another path");
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool alive =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (alive)
      throw std::runtime_error("another program serves the control socket " + path.string());
    fs::remove(path, ec);
  }
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0)
    throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
  // Owner only from the first moment: the commands can place and save cards.
  mode_t old = ::umask(0177);
  // bind() creates the socket file, here with mode 0600. The umask belongs to the whole process,
  // so it is put back at once.
  int rc = ::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(listen_, 8) != 0) {
    // Read errno before close() can change it.
    std::string why = std::strerror(errno);
    ::close(listen_);
    listen_ = -1;
    throw std::runtime_error("cannot listen on " + path.string() + ": " + why);
  }
  path_ = path;
  handler_ = std::move(handler);
  thread_ = std::thread(&ControlServer::run, this);
}

void ControlServer::stop() {
  if (!thread_.joinable()) return;
  waker_.stopAndJoin(thread_);
  ::close(listen_);
  listen_ = -1;
  std::error_code ec;
  fs::remove(path_, ec);
}

void ControlServer::run() {
  std::map<int, std::string> clients;  // fd -> partial line
  while (!waker_.stopping()) {
    // Slots 0 and 1 are fixed and clients begin at 2. The list is rebuilt each round because
    // clients come and go.
    std::vector<pollfd> fds = {{waker_.fd(), POLLIN, 0}, {listen_, POLLIN, 0}};
    for (const auto &[fd, _] : clients) fds.push_back({fd, POLLIN, 0});
    if (::ppoll(fds.data(), fds.size(), nullptr, nullptr) < 0 && errno != EINTR) break;
    if (waker_.stopping()) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // A client that stops reading must not stall the others for long.
        timeval tv{1, 0};
        // The send timeout works only on a blocking socket, so accept4 is not given SOCK_NONBLOCK
        // and recv below asks for MSG_DONTWAIT instead.
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        clients[c];
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      char buf[1024];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      bool keep = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
      if (n > 0) {
        std::string &pending = clients[fd];
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may hold several commands or part of one: "a\nb" runs a and keeps b until its
        // newline arrives.
        while (keep && (nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.find_first_not_of(" \t") == std::string::npos) continue;
          Console::Result r = handler_(line);
          std::string reply = r.ok ? r.output : "error: " + r.output;
          if (!reply.empty() && reply.back() != '\n') reply += '\n';
          // A successful reply ends with a line "ok"; a failed one starts with "error: " and has
          // no such line.
          if (r.ok) reply += "ok\n";
          keep = SendAll(fd, reply);
        }
        if (keep && pending.size() > kMaxLine) {
          SendAll(fd, "error: line too long\n");
          keep = false;
        }
      }
      if (!keep) {
        ::close(fd);
        // Erasing here is harmless to the loop, which walks fds and not the map.
        clients.erase(fd);
      }
    }
  }
  for (const auto &[fd, _] : clients) ::close(fd);
}

}  // namespace zv::sim

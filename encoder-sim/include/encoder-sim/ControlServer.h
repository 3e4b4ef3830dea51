// A local control socket for scripts: a Unix stream socket, owner-only
// (mode 0600). Each line sent is one command; the answer is its output lines
// followed by "ok" or "error: <text>".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "encoder-sim/Console.h"
#include "encoder-sim/Waker.h"

namespace zv::sim {

class ControlServer {
 public:
  using Handler = std::function<Console::Result(std::string_view line)>;

  ControlServer() = default;
  ~ControlServer();
  ControlServer(const ControlServer &) = delete;
  ControlServer &operator=(const ControlServer &) = delete;

  // Listens at `path` (a stale socket there is replaced; any other file, or a
  // socket that still answers, is an error) and serves on a thread of its own.
  void start(const std::filesystem::path &path, Handler handler);
  void stop();

 private:
  void run();

  Handler handler_;
  std::filesystem::path path_;
  int listen_ = -1;
  Waker waker_;
  std::thread thread_;
};

}  // namespace zv::sim

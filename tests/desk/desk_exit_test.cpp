// The real programs on a virtual X server: each starts, its window is closed
// the way a window manager closes it, and it ends with exit code 0; without
// libTelvoro beside it, it shows why, and ends with exit code 1 once that
// box is closed.
#include "zv_test_support.h"
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;

// How long a program may take to show its window or to end, on a loaded machine.
constexpr auto kPatience = 90s;

// Starts `argv` with `env` added to this process's environment; standard
// output and error go to `output` when given. Returns the process id.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::filesystem::path *output = nullptr) {
  std::vector<std::string> environment(env);
  for (char **e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv[0] << ": " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

// Xvfb on a free display, for the length of one test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp"},
                 {});  // the pipe is inherited: it is not close-on-exec
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;

  const std::string &name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A started program: waits for its window and for its end in the kernel,
// never longer than kPatience.
class Program {
 public:
  explicit Program(pid_t pid) : pid_(pid) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~Program() {
    if (pidfd_ >= 0) close(pidfd_);
    if (!reaped_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // The program's top-level window titled `title`, once mapped; none when
  // the program ended first or took too long.
  std::optional<Window> AwaitWindow(Display *display, const std::string &title) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && Title(display, event.xmap.window) == title) {
          return event.xmap.window;
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {pidfd_, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) break;
      if ((fds[1].revents & POLLIN) != 0 && XPending(display) == 0) break;
    }
    return std::nullopt;
  }

  // The exit code, or -1 when it did not end in time or ended by a signal.
  int AwaitExit() {
    pollfd fd{pidfd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) {
      return -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string Title(Display *display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      title.assign(reinterpret_cast<char *>(data), count);
    }
    if (data != nullptr) XFree(data);
    return title;
  }

  pid_t pid_;
  int pidfd_ = -1;
  bool reaped_ = false;
};

// What a window manager sends when the user closes a window.
void CloseWindow(Display *display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

struct Outcome {
  int exitCode = -1;
  bool windowShown = false;
  std::string output;  // standard output and error
};

// Runs `program` on a fresh virtual display, closes its window titled
// `title` once it shows, and waits for the program to end.
Outcome RunAndClose(const std::filesystem::path &program, const std::string &title,
                    const std::filesystem::path &workdir) {
  Outcome run;
  VirtualDisplay xvfb;
  EXPECT_FALSE(xvfb.name().empty()) << "Xvfb did not start; run scripts/setup";
  if (xvfb.name().empty()) return run;
  Display *display = XOpenDisplay(xvfb.name().c_str());
  EXPECT_NE(display, nullptr) << xvfb.name();
  if (display == nullptr) return run;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const std::filesystem::path output = workdir / (program.filename().string() + ".out");
  // Without it CardMaker would say so in a box that keeps its window open.
  const std::filesystem::path hotelIni = workdir / "hotel.ini";
  zvtest::WriteFile(hotelIni,
                    "[MAIN]\r\nroomno=01020A\r\nleavedate=261216\r\nleavetime=1200\r\n"
                    "coid=0\r\nfh=301\r\n");
  Program started(
      Spawn({program.string()},
            {"DISPLAY=" + xvfb.name(), "QT_QPA_PLATFORM=xcb",
             "TELVORO_CARD=" + (workdir / "card.txt").string(),
             "XDG_RUNTIME_DIR=" + workdir.string(), "ZOMVARA_HOTEL_INI=" + hotelIni.string(),
             // Under LeakSanitizer: what libdbus keeps at exit is not the program's leak.
             "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"},
            &output));
  if (std::optional<Window> window = started.AwaitWindow(display, title)) {
    run.windowShown = true;
    CloseWindow(display, *window);
  }
  run.exitCode = started.AwaitExit();
  XCloseDisplay(display);
  run.output = zvtest::ReadFile(output);
  return run;
}

class DeskExitTest : public zvtest::WorkdirTest,
                     public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(DeskExitTest, ClosingTheWindowEndsTheProgram) {
  const auto [program, title] = GetParam();
  const Outcome run = RunAndClose(program, title, workdir_.path());
  EXPECT_TRUE(run.windowShown) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_P(DeskExitTest, WithoutTelvoroItSaysWhyAndEndsWithOne) {
  const std::filesystem::path alone = workdir_.path() / "alone";
  std::filesystem::create_directory(alone);
  const std::filesystem::path program = alone / std::filesystem::path(GetParam().first).filename();
  std::filesystem::copy_file(GetParam().first, program);
  const Outcome run = RunAndClose(program, "感应卡Demo演示系统", workdir_.path());
  EXPECT_TRUE(run.windowShown) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("无法加载发卡器函数库 " + (alone / "libTelvoro.so").string()),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("请把 libTelvoro.so 放在程序所在的文件夹"), std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, DeskExitTest,
                         ::testing::Values(std::pair{ENCODER_DEMO, "Telvoro.DLL演示程序"},
                                           std::pair{CARD_MAKER, "制卡"}),
                         [](const auto &test) {
                           return std::filesystem::path(test.param.first).filename().string();
                         });

}  // namespace

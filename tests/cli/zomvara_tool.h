// Runs the zomvara program against the simulated encoder, in the test's
// workdir, and captures what a person or a script sees.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "zv_sim_fixture.h"

namespace zvtest {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

class ZomvaraTool : public SimulatedEncoderTest {
 protected:
  // Runs `zomvara ARGS` through the shell with standard input closed;
  // `env` is put before the command ("LANG=C").
  ToolRun Tool(const std::string &args, const std::string &env = "LANGUAGE= LC_ALL=C") {
    const std::string errFile = (workdir_.path() / "stderr.txt").string();
    const std::string command =
        env + " " + std::string(ZV_CLI_PATH) + " " + args + " </dev/null 2>" + errFile;
    ToolRun run;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    return run;
  }
  nlohmann::json Json(const std::string &args, int expectedStatus) {
    const ToolRun run = Tool("--json " + args);
    EXPECT_EQ(run.status, expectedStatus) << args << "\n" << run.out << run.err;
    return nlohmann::json::parse(run.out);
  }
  // The card on the encoder reads as blank: nothing was written to it.
  void ExpectBlankCard() { EXPECT_EQ(Json("read", 7)["code"], 7); }

  // `zomvara serve --port 0` in the background, and what it said on
  // standard error up to the line that says it waits.
  struct Service {
    pid_t pid = -1;
    int err = -1;
    std::string said;
  };
  static Service StartService() {
    int err[2];
    Service service;
    if (pipe(err) != 0) return service;
    service.pid = fork();
    if (service.pid == 0) {
      dup2(err[1], STDERR_FILENO);
      execl(ZV_CLI_PATH, ZV_CLI_PATH, "serve", "--port", "0", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(err[1]);
    service.err = err[0];
    char c;
    while (service.said.find("; Ctrl-C") == std::string::npos && read(err[0], &c, 1) == 1) {
      service.said += c;
    }
    return service;
  }
  // Interrupts it as Ctrl-C does; its wait status.
  static int StopService(Service &service) {
    int status = 0;
    if (service.pid > 0) {
      kill(service.pid, SIGINT);
      waitpid(service.pid, &status, 0);
    }
    if (service.err >= 0) close(service.err);
    return status;
  }
};

inline bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The keys every JSON object of the tool starts with; the library's own
// text only for the codes it has one for.
inline void ExpectHead(const nlohmann::json &doc, const std::string &command, int code) {
  EXPECT_TRUE(doc.is_object()) << doc;
  EXPECT_EQ(doc.value("command", "?"), command) << doc;
  EXPECT_EQ(doc.value("code", -1), code) << doc;
  EXPECT_TRUE(doc.contains("message") && doc["message"].is_string()) << doc;
  const bool libraryHasText =
      code == 0 || code == 1 || code == 4 || code == 7 || code == 9 || code == 10;
  EXPECT_EQ(doc.contains("library_message"), libraryHasText) << doc;
}

}  // namespace zvtest

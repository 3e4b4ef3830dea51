// What the zomvara tool tells from the library's extras: why an open failed
// (zv_GetLastError), a silent encoder, a new site key, the device of one
// run, the probe, and the socket service's address and log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "zomvara.h"
#include "zomvara_tool.h"

namespace {

using zvtest::Contains;
using zvtest::ToolRun;
using zvtest::ZomvaraTool;

// All four causes end in the same status 4, so only the detail on standard error tells them apart:
// a missing path, a path that is no serial device, a device already held, and a registry value
// that does not parse.
TEST_F(ZomvaraTool, AFailedOpenNamesItsCause) {
  const std::string missing = (workdir_.path() / "ttyUSB7").string();
  const ToolRun gone = Tool("--device " + missing + " beep");
  EXPECT_EQ(gone.status, 4);
  EXPECT_TRUE(Contains(gone.err, "the device could not be opened (code 4)\n  serial port " +
                                     missing + ": No such file or directory"))
      << gone.err;

  const ToolRun file = Tool("--device /etc/passwd beep");
  EXPECT_EQ(file.status, 4);
  EXPECT_TRUE(Contains(file.err, "/etc/passwd")) << file.err;

  // Another program holds the encoder: here this test, through the library.
  ASSERT_EQ(OpenPort(), 0);
  const ToolRun busy = Tool("beep");
  // The port is given back as soon as the run ends, because an open left in place would make the
  // later runs report a held device instead of their own cause.
  ClosePort();
  EXPECT_EQ(busy.status, 4);
  EXPECT_TRUE(Contains(busy.err, "Another program holds the encoder's device")) << busy.err;

  // Only value 10 is malformed here; the other three parse, so the message has to pick out the
  // right entry.
  zvtest::WriteFile(workdir_.registryFile(), "[Class]\n10=ten\n11=1\n12=2\n13=3\n");
  const ToolRun registry = Tool("beep");
  EXPECT_EQ(registry.status, 4);
  EXPECT_TRUE(Contains(registry.err, "value 10 is not a number")) << registry.err;

  // The broken registry is still in place for this run, so it also shows that a missing port is
  // the cause reported when both are wrong.
  const auto json = Json("--device " + missing + " beep", 4);
  EXPECT_EQ(json["reason"], ZV_REASON_PORT);
  EXPECT_TRUE(Contains(json["detail"], "No such file or directory"));
}

TEST_F(ZomvaraTool, ASilentEncoderIsNotAMissingCard) {
  const ToolRun empty = Tool("read");
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(Contains(empty.err, "zomvara read: no card on the encoder [no card]")) << empty.err;

  // Here the status is 9, not 1 as for read, though the cause is the same. Standard output must
  // stay empty so that a script does not take part of a reply for data.
  const ToolRun issueData = Tool("issue-data --allow-past \"T0|R1-2-3|D2405061200|O2405071200\"");
  EXPECT_EQ(issueData.status, 9);
  EXPECT_TRUE(Contains(issueData.err, "no card on the encoder")) << issueData.err;
  EXPECT_EQ(issueData.out, "");

  // The card is laid before the encoder falls silent, so a missing card cannot be the cause. The
  // status and the bracketed code text stay those of "no card"; only the explanation differs, and
  // the hint to lay a card must go.
  PlaceSiteCard({0x61, 0x62, 0x63, 0x64});
  sim().injectFault(zv::sim::Fault::Silent(0));
  const ToolRun silent = Tool("read");
  EXPECT_EQ(silent.status, 1);
  EXPECT_TRUE(Contains(silent.err, "the encoder did not answer [no card]")) << silent.err;
  EXPECT_FALSE(Contains(silent.err, "Lay a card"));
}

TEST_F(ZomvaraTool, ANewSiteKeyIsAnnounced) {
  // No card is needed: the open makes the key before the read fails, so the exit status is left
  // unchecked.
  const ToolRun first = Tool("read");
  EXPECT_TRUE(Contains(first.err, "this open made a NEW site key and stored it in the registry " +
                                      workdir_.registryFile().string()))
      << first.err;
  EXPECT_TRUE(Contains(first.err, "'zomvara restore'"));
  // The second run finds the key stored by the first, so the order of these two runs matters.
  EXPECT_FALSE(Contains(Tool("read").err, "NEW site key"));
}

TEST_F(ZomvaraTool, DeviceOptionServesOneRunAndLeavesSysIniAlone) {
  StoreSiteKey({1, 2, 3, 1});
  PlaceSiteCard({0x71, 0x72, 0x73, 0x74});
  zvtest::WriteFile("sys.ini", "[sys]\ncom=9\n");
  // The configured port 9 cannot be opened here, which proves that the next run gets through by
  // its option alone. Status 7 there means the card was reached and found blank.
  EXPECT_EQ(Tool("read --as serial").status, 4);
  EXPECT_EQ(Json("read --as serial --device " + portLink().string(), 7)["library_message"], "新卡");
  EXPECT_EQ(zvtest::ReadFile("sys.ini"), "[sys]\ncom=9\n");
  EXPECT_EQ(Json("settings --device " + portLink().string(), 0)["settings"]["device"],
            portLink().string());
  // Without the option the configured number counts again, less one: com=9 gives /dev/ttyS8.
  EXPECT_EQ(Json("settings", 0)["settings"]["device"], "/dev/ttyS8");
}

TEST_F(ZomvaraTool, ProbeMarksTheEncoderAndSkipsAHeldDevice) {
  zvtest::WriteFile("sys.ini", "[ports]\nCOM3=" + portLink().string() + "\nCOM4=/etc/passwd\n");
  // An unlisted path gives a null value, and looking up a key in that gives null again, so the
  // expectation fails instead of the lookup throwing.
  auto byPath = [](const nlohmann::json &devices, const std::string &path) {
    for (const auto &d : devices)
      if (d["path"] == path) return d;
    return nlohmann::json();
  };
  const auto devices = Json("ports --probe", 0)["devices"];
  EXPECT_EQ(byPath(devices, portLink().string())["encoder"], true);
  EXPECT_EQ(byPath(devices, portLink().string())["identity"], 1);
  EXPECT_EQ(byPath(devices, "/etc/passwd")["encoder"], false);
  EXPECT_TRUE(Contains(Tool("ports --probe").out, "ENCODER (identity 1)"));

  ASSERT_EQ(OpenPort(), 0);
  // The result is kept before the port is closed, so the checks below describe the device as it
  // was while held, even though the same path was marked as an encoder above.
  const auto held = Json("ports --probe", 0)["devices"];
  ClosePort();
  EXPECT_EQ(byPath(held, portLink().string())["encoder"], false);
  EXPECT_TRUE(
      Contains(byPath(held, portLink().string())["probe_error"], "in use by another program"))
      << byPath(held, portLink().string());
}

TEST_F(ZomvaraTool, ServeSaysWhereItListensAndLogsRequests) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execl(ZV_CLI_PATH, ZV_CLI_PATH, "serve", "--json", "--port", "0", "--address", "127.0.0.1",
          "-v", static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it copied from the test process.
    _exit(127);
  }
  // The parent must drop its own write ends, or the reads to end of file below would never finish
  // after the child is gone.
  close(out[1]);
  close(err[1]);
  std::string line;
  // Reading single bytes up to the newline leaves anything printed later in the pipe, where the
  // check for stray output finds it.
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const auto listening = nlohmann::json::parse(line);
  zvtest::ExpectHead(listening, "serve", 0);
  EXPECT_EQ(listening["address"], "127.0.0.1");
  const int port = listening["port"];
  EXPECT_EQ(listening["listening"], "127.0.0.1:" + std::to_string(port));

  // With -q1, nc waits a second after its input ends, which gives the reply time to arrive.
  const std::string nc = "printf 'I|T5|R0101' | nc -q1 127.0.0.1 " + std::to_string(port);
  ASSERT_EQ(std::system((nc + " > reply.txt").c_str()), 0);
  EXPECT_EQ(zvtest::ReadFile("reply.txt"), "00");

  kill(child, SIGTERM);
  int status = 0;
  // The pipes are drained only after the child has ended, so its output has to fit in the pipes'
  // buffers.
  waitpid(child, &status, 0);
  std::string rest, said;
  for (ssize_t n; (n = read(out[0], &c, 1)) == 1;) rest += c;
  for (ssize_t n; (n = read(err[0], &c, 1)) == 1;) said += c;
  close(out[0]);
  close(err[0]);
  // A normal exit shows that the service handled SIGTERM; a process killed by the signal would
  // fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(rest, "");  // nothing stray on stop
  EXPECT_TRUE(Contains(said, "request \"I|T5|R0101\" -> \"00\"")) << said;
}

TEST_F(ZomvaraTool, ServeNamesWhyItCannotListen) {
  // 300 cannot be part of an IPv4 address, since each part ends at 255.
  const ToolRun bad = Tool("serve --port 0 --address 300.1.1.1");
  EXPECT_EQ(bad.status, 5);
  EXPECT_TRUE(Contains(bad.err, "cannot listen on 300.1.1.1")) << bad.err;
  EXPECT_EQ(Tool("serve").status, 64);  // --port is required
}

}  // namespace

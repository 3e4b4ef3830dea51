// Run-time commands, the control socket and the program's own arguments.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "encoder-sim/CardFile.h"
#include "encoder-sim/Console.h"
#include "encoder-sim/ControlServer.h"
#include "settings/key_defaults.h"
#include "zv_test_support.h"

namespace {

using namespace zv::sim;
namespace fs = std::filesystem;

// Runs command lines directly through a Console and checks their effect on the Simulator behind
// it. The simulator is declared first because the console is built from it. Plain file names in
// the commands resolve in the test's working directory.
class ConsoleTest : public zvtest::WorkdirTest {
 protected:
  Console::Result run(std::string_view line) { return console.run(line); }
  Simulator sim;
  Console console{sim};
};

TEST_F(ConsoleTest, MintSaveRemovePlace) {
  auto r = run("mint --uid 1A2B3C4D --4k --sector 5 --save minted.eml");
  ASSERT_TRUE(r.ok) << r.output;
  ASSERT_TRUE(sim.card());
  EXPECT_EQ(sim.card()->uid(), (Uid{0x1A, 0x2B, 0x3C, 0x4D}));
  EXPECT_EQ(sim.card()->kind(), CardKind::Classic4K);
  EXPECT_EQ(sim.card()->keyB(5), zv::kDefaultSystemKeyB);
  // A minted card is both placed on the encoder and saved, so the file and the simulator must
  // agree.
  EXPECT_EQ(LoadCard("minted.eml"), *sim.card());

  ASSERT_TRUE(run("save copy.bin").ok);
  // The binary format is the bare card: 256 blocks of 16 bytes.
  EXPECT_EQ(fs::file_size("copy.bin"), 4096u);
  ASSERT_TRUE(run("save \"with blank.eml\"").ok);
  EXPECT_EQ(LoadCard("with blank.eml"), *sim.card());
  // A name that says no format is refused, unless the format is given.
  r = run("save card.dat");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.output.find("unknown extension '.dat'"), std::string::npos) << r.output;
  // The extension is judged before the file is opened for writing, so a refusal leaves no empty
  // file behind.
  EXPECT_FALSE(fs::exists("card.dat"));
  EXPECT_TRUE(run("save card.dat --format json").ok);
  EXPECT_FALSE(run("place card.dat").ok);
  ASSERT_TRUE(run("remove").ok);
  EXPECT_FALSE(sim.card());
  EXPECT_FALSE(run("save again.bin").ok);
  r = run("place copy.bin");
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(LoadCard("copy.bin"), *sim.card());
}

TEST_F(ConsoleTest, MintTakesTheEncodersIdentityAndGivenKeys) {
  // Numbers may be hexadecimal or decimal. Of the two identity bytes, only the first, 0x5C, goes
  // into the minted card.
  ASSERT_TRUE(run("id 0x5C 7").ok);
  EXPECT_EQ(sim.identity(), (std::array<uint8_t, 2>{0x5C, 7}));
  ASSERT_TRUE(run("mint --uid 01020304 --system-key-b A1A2A3A4A5A6 --all-sectors").ok);
  Card minted = *sim.card();
  MintOptions o;
  o.uid = Uid{1, 2, 3, 4};
  o.encoderId = 0x5C;
  o.systemKeyB = Key{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  o.keyAllSectors = true;
  // The whole card can be compared because the UID is given; without one, Mint would choose it at
  // random.
  EXPECT_EQ(minted, Card::Mint(o));
}

TEST_F(ConsoleTest, FaultsKeysPacingAndLog) {
  struct Row {
    const char *line;
    bool ok;
  };
  const Row rows[] = {
      {"fault drop 2 --after 1", true},
      {"fault split 3 --gap 2", true},
      {"fault split --cut 1,2 --gap 300", true},
      {"fault split --cut 1,,2", false},
      {"fault split --cut 0", false},
      {"fault split 3 --cut 1", false},
      {"fault status 0x20", true},
      {"fault remove-after 4", true},
      {"fault status 3", false},
      {"fault remove-after", false},
      {"fault melt", false},
      {"fault drop -1", false},
      {"key 11 B 5A17C38E42D9", true},
      {"key 11 C 5A17C38E42D9", false},
      {"key 11 A 5A17", false},
      {"pace on", true},
      {"delay 12", true},
      {"delay soon", false},
      {"id 256", false},
      {"frobnicate", false},
      {"place", false},
      {"place missing.bin", false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(run(r.line).ok, r.ok) << r.line << ": " << run(r.line).output;

  auto faults = sim.faults();
  ASSERT_GE(faults.size(), 5u);
  EXPECT_EQ(faults[0].kind, Fault::Kind::DropReply);
  EXPECT_EQ(faults[0].times, 2);
  EXPECT_EQ(faults[0].after, 1);
  EXPECT_EQ(faults[1].pieces, 3);
  EXPECT_EQ(faults[2].cuts, (std::vector<int>{1, 2}));
  EXPECT_EQ(faults[2].gap, std::chrono::milliseconds(300));
  EXPECT_EQ(faults[3].status, 0x20);
  EXPECT_EQ(faults[4].kind, Fault::Kind::RemoveCard);
  EXPECT_EQ(faults[4].after, 4);
  ASSERT_TRUE(run("fault clear").ok);

  // As the README has them: silent acts once unless --times says otherwise,
  // --after counts every request (refuse-auth too), and remove-after N
  // counts its N from the end of --after.
  struct Case {
    const char *line;
    Fault::Kind kind;
    int after, times;
  };
  const Case cases[] = {
      {"fault silent", Fault::Kind::Silent, 0, 1},
      {"fault silent --times 0", Fault::Kind::Silent, 0, 0},
      {"fault refuse-auth --after 3", Fault::Kind::RefuseAuth, 3, 1},
      {"fault remove-after 2 --after 3", Fault::Kind::RemoveCard, 5, 1},
      {"fault torn-write old --at 4", Fault::Kind::TornWrite, 3, 1},
      {"fault corrupt 2 --mask 0x0F", Fault::Kind::CorruptReply, 0, 1},
      {"fault swap-card", Fault::Kind::SwapCard, 0, 1},
      {"fault delay-reply 300", Fault::Kind::DelayReply, 0, 1},
      {"fault unplug 50 --at 2", Fault::Kind::Unplug, 1, 1},
      {"fault garble 2", Fault::Kind::GarbleRequest, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(run(c.line).ok) << run(c.line).output;
    auto set = sim.faults();
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.back().kind, c.kind);
    EXPECT_EQ(set.back().after, c.after);
    EXPECT_EQ(set.back().times, c.times);
  }
  faults = sim.faults();
  EXPECT_EQ(faults[4].tear, Fault::Tear::Old);
  EXPECT_EQ(faults[5].count, 2);
  EXPECT_EQ(faults[5].mask, 0x0F);
  EXPECT_TRUE(faults[6].card);
  EXPECT_EQ(faults[7].gap, std::chrono::milliseconds(300));
  EXPECT_EQ(faults[9].offset, 2);
  for (const char *bad : {"fault torn-write sideways", "fault delay-reply",
                          "fault drop --after 1 --at 2", "fault swap-card missing.json"})
    EXPECT_FALSE(run(bad).ok) << bad;
  ASSERT_TRUE(run("fault clear").ok);
  EXPECT_TRUE(sim.faults().empty());
  EXPECT_EQ(sim.key(11, KeyType::B), zv::kDefaultSystemKeyB);
  EXPECT_TRUE(sim.options().pace);
  EXPECT_EQ(sim.options().processingTime, std::chrono::milliseconds(12));
  EXPECT_NE(run("place missing.bin").output.find("missing.bin"), std::string::npos);
  EXPECT_NE(run("log").output.find("fault set: drop"), std::string::npos);
  EXPECT_TRUE(run("quit").quit);
}

TEST_F(ConsoleTest, HelpAndShow) {
  auto help = run("help");
  for (const char *cmd : {"place", "mint", "remove", "save", "show", "id", "fault", "pace", "log"})
    EXPECT_NE(help.output.find(cmd), std::string::npos) << cmd;
  EXPECT_NE(run("fault --help").output.find("--after"), std::string::npos);
  ASSERT_TRUE(run("mint --uid CAFEBABE").ok);
  auto show = run("show");
  EXPECT_NE(show.output.find("UID CA FE BA BE"), std::string::npos) << show.output;
  // The access part shows four bytes of the trailer: the three access bytes 78 77 88 and the free
  // byte 69.
  EXPECT_NE(show.output.find("sector 11: key A FFFFFFFFFFFF  access 78778869"), std::string::npos)
      << show.output;
  // The card was minted without --4k, so sector 15 is its last one; finding it shows that the dump
  // runs to the end.
  EXPECT_NE(run("dump").output.find("# sector 15"), std::string::npos);
}

// --- control socket ---

std::string Converse(const fs::path &socketPath, const std::string &lines, int answers) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return "connect failed";
  }
  // MSG_NOSIGNAL turns a connection closed by the server into an error result; otherwise SIGPIPE
  // would end the test program.
  send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
  std::string got;
  // An answer ends with the line "ok" or a line starting with "error: ". Output lines before it,
  // such as "drop, 1 times", don't count, nor does a last line whose line end hasn't arrived yet.
  // The whole text is scanned again each time, so it doesn't matter how recv splits it.
  auto done = [&] {
    int n = 0;
    for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string_view line(got.data() + at, nl - at);
      n += line == "ok" || line.starts_with("error: ");
    }
    return n >= answers;
  };
  char buf[4096];
  while (!done()) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);  // blocks; the server always answers
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

TEST_F(ConsoleTest, ControlSocketAnswersEachLine) {
  fs::path path = workdir_.path() / "ctl.sock";
  ControlServer server;
  server.start(path, [&](std::string_view line) { return console.run(line); });
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Five lines but four answers, since the empty line gets none. A carriage return before the line
  // end is accepted, and an unknown command doesn't stop those after it.
  std::string got = Converse(path, "id 9\r\nfault list\n\nnonsense\nfault drop 1\n", 4);
  EXPECT_EQ(got,
            "ok\nok\nerror: unknown command 'nonsense'; help lists the commands\n"
            "drop, 1 times\nok\n");
  EXPECT_EQ(sim.identity()[0], 9);

  // A second server on a live socket is refused; the first still answers.
  ControlServer second;
  // The refused start must not remove or take over the socket file, or the next request wouldn't
  // reach the first server.
  EXPECT_THROW(second.start(path, [&](std::string_view l) { return console.run(l); }),
               std::runtime_error);
  EXPECT_EQ(Converse(path, "remove\n", 1), "ok\n");

  // An overlong line ends that client's session, not the server.
  EXPECT_EQ(Converse(path, std::string(5000, 'x'), 1), "error: line too long\n");
  EXPECT_EQ(Converse(path, "remove\n", 1), "ok\n");
  server.stop();
  // Stopping removes the socket file. symlink_status looks at the name itself and doesn't follow a
  // link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(ConsoleTest, ControlSocketKeepsOtherFiles) {
  // An ordinary file at the socket's path makes start fail and has to keep its content.
  zvtest::WriteFile("ctl", "not a socket");
  ControlServer server;
  EXPECT_THROW(
      server.start(workdir_.path() / "ctl", [&](std::string_view l) { return console.run(l); }),
      std::runtime_error);
  EXPECT_EQ(zvtest::ReadFile("ctl"), "not a socket");
}

// --- the program ---

std::string RunProgram(const std::string &args, int &status) {
  std::string cmd = std::string(ZV_SIM_PROGRAM) + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called after reading to the end of the output, because pclose waits for the program to exit.
  status = pclose(p);
  return out;
}

TEST_F(ConsoleTest, ProgramHelpAndMintToAFile) {
  int status = 0;
  std::string help = RunProgram("--help", status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char *s : {"--link", "[ports]", "--mint", "--control", "--trace", "--pace", "mint"})
    EXPECT_NE(help.find(s), std::string::npos) << s;

  std::string out = RunProgram("mint -o card.bin --uid 0A0B0C0D --encoder-id 0x33", status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  MintOptions o;
  o.uid = Uid{0x0A, 0x0B, 0x0C, 0x0D};
  o.encoderId = 0x33;
  // Minting from the command line must give the same card as Card::Mint with the same options.
  EXPECT_EQ(LoadCard("card.bin"), Card::Mint(o));

  out = RunProgram("mint -o card.bin --uid XYZ", status);
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(out.find("8 hexadecimal digits"), std::string::npos) << out;
  // Without a link or ports --mint is refused, and the message has to name --link as a way out.
  out = RunProgram("--mint", status);
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(out.find("--link"), std::string::npos) << out;
}

}  // namespace

// OpenPort, pbOpenPort, ClosePort, beep and _beep through the C ABI of the
// built library, against the simulated encoder, as a host calls them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zv::sim::Fault;
using zvtest::Hex;
using zvtest::ReadFile;
using zvtest::WriteFile;

// Gives 0 when stat fails, so two missing paths compare equal. A comparison of two results proves
// that a file was not replaced as long as the file exists.
ino_t Inode(const std::filesystem::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class LinkExports : public zvtest::SimulatedEncoderTest {
 protected:
  // The link belongs to the library, not to the fixture object, so a test that ends with it open
  // would hand it to the next one. It is closed while the fixture is still whole, and closing an
  // already closed link is harmless.
  void TearDown() override {
    ClosePort();
    SimulatedEncoderTest::TearDown();
  }

  std::string Registry(const std::string &value) const {
    return zvtest::IniValue(workdir_.registryFile(), "Class", value);
  }
  std::string SysIni(const std::string &key) const {
    return zvtest::IniValue("sys.ini", "sys", key);
  }

  // The recorded requests as hex text, oldest first. The first byte of a frame counts the bytes
  // after it: "09 06 61 0B" plus six key bytes is 9 bytes after the 09, and the fourth byte is the
  // sector, 0B for 11.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto &r : Requests()) out.push_back(Hex(r));
    return out;
  }

  // Closed state as a host sees it: no link to beep on, port free.
  void ExpectClosed() {
    // This drops what was recorded so far, so that a request seen below can come from this beep
    // alone. A test that wants to check Sent() must do so before it calls ExpectClosed.
    ClearRequests();
    EXPECT_EQ(beep(), 0);
    EXPECT_TRUE(Requests().empty()) << "a closed link sent something";
    EXPECT_TRUE(PortFree());
  }
};

const std::string kKeyB = Hex(zvtest::kBuiltInSystemKeyB);

// Pins the whole conversation of an open: one identifying request, then key A and key B for the
// sector. The simulator's own key store is checked too, which shows that the key B frame was acted
// on and not just sent.
TEST_F(LinkExports, OpenPortIdentifiesKeysAndBeepsEndToEnd) {
  ASSERT_EQ(OpenPort(), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"01 0E", "09 06 60 0B FF FF FF FF FF FF",
                                              "09 06 61 0B " + kKeyB}));
  EXPECT_EQ(sim().key(kSector, zv::sim::KeyType::B), zv::sim::Key(zvtest::kBuiltInSystemKeyB));
  EXPECT_EQ(beep(), 1);
  EXPECT_EQ(_beep(), 1);
  EXPECT_EQ(sim().beepCount(), 2);
  EXPECT_FALSE(PortFree());
  ClosePort();
  ExpectClosed();
}

TEST_F(LinkExports, OpenPortLoadsTheConfiguredSystemKeyB) {
  WriteSysIni("", "[keys]\nsystem_key_b=A0A1A2A3A4A5\n", 5);
  ASSERT_EQ(OpenPort(), 0);
  EXPECT_EQ(Sent().back(), "09 06 61 05 A0 A1 A2 A3 A4 A5");
}

// Starts without a registry file, so the open has to make a key, and then compares the copy in the
// registry with the one in sys.ini.
TEST_F(LinkExports, FirstOpenOfANewInstallationStoresTheKeyTwice) {
  ASSERT_FALSE(zvtest::FileExists(workdir_.registryFile()));
  ASSERT_EQ(OpenPort(), 0);
  const std::array<uint8_t, 4> key = StoredSiteKey();
  unsigned sum = 0, exclusive = 0;
  for (size_t i = 0; i < 4; ++i) {
    const std::string name = std::to_string(10 + i);
    // A key byte is stored as decimal text with an addend for its position: a first byte of 0x10
    // is stored as 16 + 13 = 29.
    EXPECT_EQ(Registry(name), std::to_string(key[i] + zvtest::kSiteKeyAddends[i])) << name;
    EXPECT_EQ(SysIni("sys_sqcode" + std::to_string(i + 1)), Registry(name));
    sum += key[i];
    exclusive ^= key[i];
  }
  // Four hex digits of the sum, two of the exclusive or, and the terminator need 7 characters.
  // Four bytes add up to at most 1020, or 03FC, so the sum keeps to its four digits.
  char check[8];
  std::snprintf(check, sizeof check, "%04X%02X", sum, exclusive);
  EXPECT_EQ(Registry("14"), check);
  EXPECT_EQ(SysIni("sys_codecheck"), check);
  EXPECT_LT(key[0], 255);
  EXPECT_LT(key[1], 255);
  EXPECT_LT(key[2], 254);
  EXPECT_LT(key[3], 254);
  // The registry is private to its user.
  struct stat st {};
  ASSERT_EQ(::stat(workdir_.registryFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LinkExports, LaterOpensLoadTheKeyAndWriteNothing) {
  ASSERT_EQ(OpenPort(), 0);
  ClosePort();
  const std::string registry = ReadFile(workdir_.registryFile());
  const std::string sys = ReadFile("sys.ini");
  const ino_t registryInode = Inode(workdir_.registryFile());
  const ino_t sysInode = Inode("sys.ini");
  ASSERT_EQ(OpenPort(), 0);
  ClosePort();
  // pbOpenPort does not load the settings itself, so initconnect has to run first. This takes the
  // second way of opening through the same no-write check.
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(ReadFile(workdir_.registryFile()), registry);
  EXPECT_EQ(ReadFile("sys.ini"), sys);
  // Rewrites replace the file: the same inode means nothing was written.
  EXPECT_EQ(Inode(workdir_.registryFile()), registryInode);
  EXPECT_EQ(Inode("sys.ini"), sysInode);
}

// One absent or empty value out of four discards the other three: the stored 29 and 61 stand for
// 0x10 and 0x20, yet a whole new key is made. Both files must then hold the new one.
TEST_F(LinkExports, AMissingOrEmptyValueMakesAWholeNewKey) {
  for (const char *value12 : {"", "12=\n"}) {
    const std::array<uint8_t, 4> old = {0x10, 0x20, 0x30, 0x40};
    WriteFile(workdir_.registryFile(),
              std::string("[Class]\n10=29\n11=61\n") + value12 + "13=135\n14=00A010\n");
    ASSERT_EQ(OpenPort(), 0) << value12;
    ClosePort();
    const auto made = StoredSiteKey();
    EXPECT_NE(made, old) << value12;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(SysIni("sys_sqcode" + std::to_string(i + 1)), Registry(std::to_string(10 + i)));
    }
    EXPECT_EQ(SysIni("sys_codecheck"), Registry("14"));
  }
}

// Unlike an empty value, text that is not a plain decimal number refuses the open and leaves the
// file as it was. The list covers trailing characters, a fraction, a hex prefix, a double sign and
// a number too large for 32 bits.
TEST_F(LinkExports, ANonNumericValueFailsEveryOpenUntilRepaired) {
  for (const char *bad : {"abc", "12x", "1.5", "0x20", "+-3", "99999999999"}) {
    const std::string registry = std::string("[Class]\n10=13\n11=29\n12=") + bad + "\n13=71\n";
    WriteFile(workdir_.registryFile(), registry);
    EXPECT_EQ(OpenPort(), 4) << bad;
    ExpectClosed();
    EXPECT_EQ(pbOpenPort(), 4) << bad;
    ExpectClosed();
    EXPECT_EQ(ReadFile(workdir_.registryFile()), registry) << "the value is not repaired";
  }
  // There is no value 14 here: a registry without a check value still opens.
  WriteFile(workdir_.registryFile(), "[Class]\n10=13\n11=29\n12=47\n13=71\n");
  EXPECT_EQ(OpenPort(), 0);
}

TEST_F(LinkExports, ARegistryKeyThatDisagreesWithItsCheckValueFailsTheOpen) {
  // Values 10-12 of one key, 13 and the check value of another: what a store
  // that failed half-way used to leave.
  const std::string mixed = "[Class]\n10=104\n11=225\n12=70\n13=100\n14=01D416\n";
  // Less their addends the values give 5B C4 17 1D, whose sum and exclusive or make 015395. The
  // stored 01D416 belongs to 5B C4 17 9E, so the two disagree.
  WriteFile(workdir_.registryFile(), mixed);
  EXPECT_EQ(OpenPort(), 4);
  ExpectClosed();
  ASSERT_EQ(initconnect(), 1);
  EXPECT_EQ(pbOpenPort(), 4);
  ExpectClosed();
  EXPECT_EQ(ReadFile(workdir_.registryFile()), mixed) << "nothing repaired or replaced";
  // The same key with its own check value, in either case, opens.
  for (const char *check : {"01D416", "01d416"}) {
    WriteFile(workdir_.registryFile(),
              std::string("[Class]\n10=104\n11=225\n12=70\n13=229\n14=") + check + "\n");
    EXPECT_EQ(OpenPort(), 0) << check;
    ClosePort();
    EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{0x5B, 0xC4, 0x17, 0x9E}));
  }
}

TEST_F(LinkExports, AStoredKeyIsWholeInEachFileAndTheRegistryStaysPrivate) {
  // Someone opened the registry to others; the next store closes it again.
  WriteFile(workdir_.registryFile(), "[Other]\nx=1\n");
  ASSERT_EQ(::chmod(workdir_.registryFile().c_str(), 0644), 0);
  // A stale copy of one value, which the store has to overwrite for the comparison with the
  // registry below to hold.
  WriteSysIni("sys_sqcode2=1\n");
  ASSERT_EQ(OpenPort(), 0);
  ClosePort();
  struct stat st {};
  ASSERT_EQ(::stat(workdir_.registryFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::array<uint8_t, 4> key = StoredSiteKey();
  char check[8];
  std::snprintf(check, sizeof check, "%04X%02X", key[0] + key[1] + key[2] + key[3],
                key[0] ^ key[1] ^ key[2] ^ key[3]);
  EXPECT_EQ(Registry("14"), check);
  // Storing the key keeps sections of the registry that have nothing to do with it.
  EXPECT_EQ(zvtest::IniValue(workdir_.registryFile(), "Other", "x"), "1");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(SysIni("sys_sqcode" + std::to_string(i + 1)), Registry(std::to_string(10 + i)));
  }
  EXPECT_EQ(SysIni("sys_codecheck"), Registry("14"));
}

// The registry decides which key is used. The copies in sys.ini are not compared with it on an
// open, nor corrected: 999 stays although the registry's first value is 1 + 13 = 14.
TEST_F(LinkExports, SysIniCopiesDoNotChangeTheKey) {
  StoreSiteKey({1, 2, 3, 4});
  WriteSysIni("sys_sqcode1=999\nsys_codecheck=BOGUS\n");
  const std::string sys = ReadFile("sys.ini");
  ASSERT_EQ(OpenPort(), 0);
  EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(ReadFile("sys.ini"), sys);
}

// The second call is refused without sending anything, and the beep afterwards shows that the
// refusal did not close the link already held.
TEST_F(LinkExports, PbOpenPortTwiceKeepsTheFirstLink) {
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"01 0E"})) << "no keys loaded";
  ClearRequests();
  EXPECT_EQ(pbOpenPort(), 4);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(beep(), 1);
}

TEST_F(LinkExports, PbOpenPortAfterCloseOpensAgain) {
  ASSERT_EQ(initconnect(), 1);
  EXPECT_EQ(pbOpenPort(), 0);
  ClosePort();
  ExpectClosed();
  EXPECT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(beep(), 1);
}

TEST_F(LinkExports, PbOpenPortBeforeAnySettingsLoadFails) {
  // Port 0 until a load: it names no device.
  EXPECT_EQ(pbOpenPort(), 4);
  ExpectClosed();
}

TEST_F(LinkExports, PbOpenPortUsesTheSettingsAsLastLoaded) {
  ASSERT_EQ(initconnect(), 1);
  WriteSysIni("com=9\n");  // not loaded yet
  EXPECT_EQ(pbOpenPort(), 0);
}

TEST_F(LinkExports, ClosePortTwiceAndWhileClosedDoesNothing) {
  ClosePort();
  ClosePort();
  ExpectClosed();
  ASSERT_EQ(OpenPort(), 0);
  ClosePort();
  ClosePort();
  ExpectClosed();
}

// All three rows fail before a key is made, so a wrong port setting leaves no registry behind.
TEST_F(LinkExports, OpenPortFailsWith4AndLeavesNothingOpen) {
  struct Row {
    const char *id;
    std::string sysLines;
    std::string ports;  // replaces the fixture's [ports] line
  };
  const Row rows[] = {
      {"open-1 missing device", "", "COM3=" + (workdir_.path() / "no-such-tty").string()},
      {"open-2 port 0", "com=0\n", ""},
      {"open-3 not a serial port", "", "COM3=" + (workdir_.path() / "sys.ini").string()},
  };
  for (const Row &r : rows) {
    WriteFile("sys.ini", "[sys]\n" + r.sysLines + "[ports]\n" + r.ports + "\n");
    EXPECT_EQ(OpenPort(), 4) << r.id;
    ExpectClosed();
    EXPECT_FALSE(zvtest::FileExists(workdir_.registryFile())) << r.id << ": no key made";
  }
}

TEST_F(LinkExports, OpenPortOnABusyDeviceFails) {
  const int holder = ::open(portLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file description, so this lock shuts out the library's own
  // descriptor even within one process. Closing the holder releases it, and the last open
  // succeeds.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenPort(), 4);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(beep(), 0);
  ::close(holder);
  EXPECT_EQ(OpenPort(), 0);
}

TEST_F(LinkExports, AFailureAfterThePortOpenedReleasesIt) {
  // The registry cannot be created: the new key cannot be stored.
  WriteFile("not-a-folder", "");
  ::setenv("ZOMVARA_REGISTRY", (workdir_.path() / "not-a-folder" / "registry.ini").c_str(), 1);
  EXPECT_EQ(OpenPort(), 4);
  // Checked before ExpectClosed, which clears the record. The identifying request proves that the
  // failure came after the port was opened.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"01 0E"})) << "the port was open";
  ExpectClosed();
  ASSERT_EQ(initconnect(), 1);
  EXPECT_EQ(pbOpenPort(), 4);
  ExpectClosed();
}

// The port is locked while open, so a reopen that did not first release its own link would fail as
// on a busy device.
TEST_F(LinkExports, OpenPortOnAnOpenLinkReopensWithoutHoldingThePortTwice) {
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  WriteSysIni("", "", 12);  // OpenPort reloads: the new sector's keys go in
  ClearRequests();
  ASSERT_EQ(OpenPort(), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"01 0E", "09 06 60 0C FF FF FF FF FF FF",
                                              "09 06 61 0C " + kKeyB}));
  ASSERT_EQ(OpenPort(), 0);
  EXPECT_EQ(beep(), 1);
  EXPECT_FALSE(PortFree());
  ClosePort();
  ExpectClosed();
}

TEST_F(LinkExports, OpenPortGoesOnWhenTheSettingsLoadFails) {
  ASSERT_EQ(initconnect(), 1);
  // The load stops at its first key: the sector of this file is not taken.
  WriteSysIni("checkout_time=not a time\n", "", 12);
  EXPECT_EQ(initconnect(), 0);
  EXPECT_EQ(OpenPort(), 0);
  // Sector 0B is the one from the earlier load. The file now says 12, which would have shown as
  // 0C.
  EXPECT_EQ(Sent().back(), "09 06 61 0B " + kKeyB);
}

TEST_F(LinkExports, OpenPortWithNoEncoderAnsweringStillOpens) {
  sim().injectFault(Fault::Silent());
  EXPECT_EQ(OpenPort(), 0);  // three unanswered requests, about a second each
  // The identifying request and the two key loads are each sent although the one before went
  // unanswered.
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_FALSE(zvtest::ReadFile(workdir_.registryFile()).empty()) << "the key is still made";
}

TEST_F(LinkExports, BeepAnsweredSilentAndWithoutLink) {
  EXPECT_EQ(beep(), 0);
  EXPECT_EQ(_beep(), 0);
  EXPECT_TRUE(Requests().empty());
  ASSERT_EQ(OpenPort(), 0);
  EXPECT_EQ(beep(), 1);
  sim().injectFault(Fault::Silent());
  EXPECT_EQ(beep(), 0);
  EXPECT_EQ(_beep(), 0);
  sim().clearFaults();
  // An unanswered beep does not close the link: once the encoder answers again, the same link
  // works without a new open.
  EXPECT_EQ(_beep(), 1);
}

TEST_F(LinkExports, BeepWithTheEncoderGoneReturns0) {
  ASSERT_EQ(OpenPort(), 0);
  sim().stop();
  EXPECT_EQ(beep(), 0);
  ClosePort();
  EXPECT_EQ(beep(), 0);
}

// The encoder unplugged and plugged back in: the link held on the old device
// is dead, and a new open finds the encoder at the same path on a new pty.
TEST_F(LinkExports, AnEncoderPluggedBackInIsReachedByTheNextOpen) {
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(beep(), 1);
  // A copy taken before the unplug, since the simulator reports a different path afterwards.
  const std::string before = sim().devicePath();
  sim().injectFault(Fault::Unplug(std::chrono::milliseconds(50)).atRequest(1));
  EXPECT_EQ(beep(), 0);
  // The simulator plugs back in on its own time, so the test waits for its log entry. Opening
  // earlier could find no device at the path.
  ASSERT_TRUE(sim().waitForLog(
      [](const auto &log) {
        return std::any_of(log.begin(), log.end(), [](const zv::sim::LogEntry &e) {
          return e.note.find("plugged back in") != std::string::npos;
        });
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(beep(), 0) << "the open link still names the old device";
  ClosePort();
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(beep(), 1);
  EXPECT_NE(sim().devicePath(), before);
  ClosePort();
}

// Four threads of ten beeps must leave exactly 40 whole beep frames and 40 answers. Interleaved
// exchanges would show as a broken frame or a beep that returned 0. The record is cleared first so
// that the open's requests do not count.
TEST_F(LinkExports, ConcurrentCallersNeverShareAnExchange) {
  ASSERT_EQ(OpenPort(), 0);
  ClearRequests();
  constexpr int kThreads = 4, kBeeps = 10;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kBeeps; ++i) answered += beep();
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(answered, kThreads * kBeeps);
  EXPECT_EQ(Sent(), std::vector<std::string>(kThreads * kBeeps, "02 0B 0F"));
}

}  // namespace

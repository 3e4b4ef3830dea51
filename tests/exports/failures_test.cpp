// What a host learns of a failure through the C ABI: zv_GetLastError's
// reason and text, the refusal of an export called from inside another on
// the same thread, and the ZOMVARA_DEBUG trace.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zv::sim::Fault;
using zvtest::ReadFile;
using zvtest::WriteFile;

// Provokes failures through the exports and reads back what the library recorded about each. An
// export replaces the record of the one before it, so Last() has to follow the call under test
// before any other export runs; reading the record does not change it. The reentry case installs a
// message handler that calls exports from inside IssueData and notes each result with its reason.
// The fixture then removes the handler and closes the link.
struct LastError {
  int32_t reason;
  std::string text;
};

// The buffer starts as "#", so an empty text in the result proves that the library wrote a closing
// zero and did not just leave the buffer alone.
LastError Last() {
  char text[1024] = "#";
  const int32_t reason = zv_GetLastError(text, sizeof text);
  return {reason, text};
}

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class Failures : public zvtest::SimulatedEncoderTest {
 protected:
  // The handler goes first because its context is a local of the test body, which is gone by now.
  // The link is closed while the simulated encoder still exists.
  void TearDown() override {
    zv_SetMessageHandler(nullptr, nullptr);
    ClosePort();
    SimulatedEncoderTest::TearDown();
  }
};

TEST_F(Failures, AFailedOpenNamesThePathAndTheSystemError) {
  const std::string registry = workdir_.registryFile().string();
  struct Row {
    const char *id;
    std::string sysLines, ports, registryText;
    int32_t reason;
    std::string says;
  } rows[] = {
      {"missing device", "", "COM4=/nonexistent/ttyZV7\n", "", ZV_REASON_PORT,
       "/nonexistent/ttyZV7: No such file or directory"},
      {"port 0", "", "", "", ZV_REASON_PORT, "serial port number 0 names no device"},
      {"registry value", "", "", "[Class]\n10=abc\n11=1\n12=1\n13=1\n", ZV_REASON_REGISTRY,
       "registry " + registry + ": value 10 is not a number"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    const bool port0 = r.says.find("number 0") != std::string::npos;
    // The expected text picks the port: com=0 for the "number 0" row, COM3 (the simulator) for a
    // row without ports of its own, and COM4 for the missing device.
    WriteFile("sys.ini", "[sys]\ncom=" +
                             std::string(port0             ? "0"
                                         : r.ports.empty() ? "3"
                                                           : "4") +
                             "\nsector=11\n[ports]\nCOM3=" + portLink().string() + "\n" + r.ports);
    if (!r.registryText.empty()) WriteFile(registry, r.registryText);
    EXPECT_EQ(OpenPort(), 4);
    const LastError last = Last();
    EXPECT_EQ(last.reason, r.reason);
    EXPECT_TRUE(Contains(last.text, r.says)) << last.text;
    std::filesystem::remove(registry);
  }
}

TEST_F(Failures, APortHeldElsewhereIsBusy) {
  // flock belongs to the open file, not to the process, so this second opening conflicts with the
  // library's own although both are in one process.
  const int fd = ::open(portLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(initconnect(), 1);
  EXPECT_EQ(pbOpenPort(), 4);
  const LastError last = Last();
  EXPECT_EQ(last.reason, ZV_REASON_PORT_BUSY);
  EXPECT_TRUE(Contains(last.text, "in use by another program")) << last.text;
  ::close(fd);
}

TEST_F(Failures, AnEncoderThatDoesNotAnswerIsToldFromNoCard) {
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  char room[64], number[16];
  EXPECT_EQ(pbReadCard(room, number), 1);
  EXPECT_EQ(Last().reason, ZV_REASON_NO_CARD);

  sim().injectFault(Fault::Silent());
  // The result is 1 here just as it was without a card, so the host can tell the two apart by the
  // reason alone.
  EXPECT_EQ(pbReadCard(room, number), 1);
  const LastError last = Last();
  EXPECT_EQ(last.reason, ZV_REASON_NO_ANSWER);
  EXPECT_TRUE(Contains(last.text, "did not answer request 020252")) << last.text;
  EXPECT_TRUE(Contains(last.text, portLink().string())) << last.text;
}

TEST_F(Failures, EveryExportStartsClearAndTheTextIsCutToFit) {
  EXPECT_EQ(beep(), 0);
  EXPECT_EQ(Last().reason, ZV_REASON_NO_LINK);
  char info[16];
  EXPECT_EQ(GetDLLInfo(info), 0);
  EXPECT_EQ(Last().reason, ZV_REASON_NONE);
  EXPECT_EQ(Last().text, "");

  EXPECT_EQ(GetDLLInfo(nullptr), 10);
  char small[6] = "#####";
  // Six bytes hold five characters of the message and the closing zero. The reason is returned in
  // full even though the text is cut.
  EXPECT_EQ(zv_GetLastError(small, sizeof small), ZV_REASON_ARGUMENT);
  EXPECT_STREQ(small, "a poi");
  EXPECT_EQ(zv_GetLastError(nullptr, 0), ZV_REASON_ARGUMENT);
  // Asking does not clear it.
  EXPECT_EQ(zv_GetLastError(small, 0), ZV_REASON_ARGUMENT);
}

// What a message handler saw when it called back into the library.
struct Reentry {
  std::vector<int32_t> results;
  std::vector<int32_t> reasons;
  bool cardMsgWorks = false;
};

void CallBackIn(const char *, const char *, int, void *context) {
  auto &seen = *static_cast<Reentry *>(context);
  char info[16];
  // The reason is read straight after the result is stored, before the next export can replace it,
  // so both lists stay in step.
  const auto note = [&](int32_t result) {
    seen.results.push_back(result);
    seen.reasons.push_back(zv_GetLastError(nullptr, 0));
  };
  note(pbOpenPort());
  ClosePort();
  // ClosePort returns nothing, so its refusal shows in the reason alone: -1 stands for refused, -2
  // for anything else.
  note(zv_GetLastError(nullptr, 0) == ZV_REASON_REENTERED ? -1 : -2);
  note(GetDLLInfo(info));
  note(beep());
  note(StopStocket());
  note(OpenPort());
  seen.cardMsgWorks = GetCardMsg(0) != nullptr;
}

TEST_F(Failures, AnExportCalledFromInsideAnotherIsRefusedAtOnce) {
  // OpenPort loads the sector's keys into the encoder and leaves the link open.
  ASSERT_EQ(OpenPort(), 0);
  PlaceSiteCard({0xAB, 0xCD, 0xEF, 0x12});
  Reentry seen;
  zv_SetMessageHandler(CallBackIn, &seen);
  char number[16];
  // A cleaner card without its number: IssueData shows a message first.
  EXPECT_EQ(IssueData("T4|R", number), 10);
  // Each refused export gives a failure value in its own terms, in call order: pbOpenPort 4,
  // ClosePort the noted -1, GetDLLInfo 10, beep 0, StopStocket 1, OpenPort 4.
  EXPECT_EQ(seen.results, (std::vector<int32_t>{4, -1, 10, 0, 1, 4}));
  EXPECT_EQ(seen.reasons, std::vector<int32_t>(6, ZV_REASON_REENTERED));
  EXPECT_TRUE(seen.cardMsgWorks);
  // The ClosePort inside did nothing: the link is still open.
  EXPECT_EQ(beep(), 1);
}

TEST_F(Failures, TheDebugTraceHasOneLinePerCallAndNoPassword) {
  const std::string trace = (workdir_.path() / "trace.log").string();
  ASSERT_EQ(::setenv("ZOMVARA_DEBUG", trace.c_str(), 1), 0);
  char info[16];
  EXPECT_EQ(GetDLLInfo(info), 0);
  EXPECT_EQ(setserver("db", "sa", "s3cret"), 1);
  // The password also stands in the file that the failing OpenPort reads, so neither an argument
  // nor a settings line may bring it into the trace.
  WriteFile("sys.ini", "[sys]\ncom=4\n[ports]\nCOM4=/nonexistent/ttyZV7\nPassword=s3cret\n");
  EXPECT_EQ(OpenPort(), 4);
  ::unsetenv("ZOMVARA_DEBUG");
  // This call comes after the variable is removed and must add no fourth line.
  EXPECT_EQ(GetDLLInfo(info), 0);

  const std::string lines = ReadFile(trace);
  EXPECT_EQ(lines,
            "zomvara: GetDLLInfo = 0\n"
            "zomvara: setserver = 1\n"
            "zomvara: OpenPort = 4 (port: serial port /nonexistent/ttyZV7: No such file or "
            "directory)\n");
  EXPECT_FALSE(Contains(lines, "s3cret"));
}

}  // namespace

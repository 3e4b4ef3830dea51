// Closing the link when the system reports the close failed, and a send that
// fails, seen from inside the library.
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "library/link_session.h"
#include "library/state.h"
#include "platform/serial.h"
#include "settings/settings.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

struct Shown {
  std::string text, caption;
  int icon;
};

// The context is the vector that SetUp registers with the handler. Text and caption are copied
// into strings, so an entry does not depend on the callback's pointers after the call returns.
void Capture(const char *text, const char *caption, int icon, void *context) {
  static_cast<std::vector<Shown> *>(context)->push_back({text, caption, icon});
}

// The descriptor is really closed before the failure is reported. Without that, the port would
// stay held and the PortFree check in ExpectClosed could not pass.
int FailingClose(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

class LinkClosing : public zvtest::SimulatedEncoderTest {
 protected:
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    zv_SetMessageHandler(Capture, &shown_);
    zv::TSystem::LoadSettings(zv::State().settings);
    ASSERT_EQ(pbOpenPort(), 0);
  }
  // The real system calls come back first, because a test may leave FailingClose installed and the
  // ClosePort below must not run through it. The handler is dropped before shown_, which it points
  // to, is destroyed with the fixture.
  void TearDown() override {
    zv::platform::SerialSystemCalls() = saved_;
    zv_SetMessageHandler(nullptr, nullptr);
    ClosePort();
    SimulatedEncoderTest::TearDown();
  }

  void ExpectClosed() {
    const zv::LibraryState &state = zv::State();
    EXPECT_EQ(state.PortOpen(), 0);
    EXPECT_EQ(state.Form_Com(), nullptr);
    EXPECT_EQ(state.CardEngine(), nullptr);
    EXPECT_TRUE(PortFree());
  }

  // The internal function is called directly here, so this wrapper takes the library lock itself.
  static void ClosePortReporting() {
    std::lock_guard hold(zv::LibraryLock());
    zv::ClosePortReporting();
  }

  std::vector<Shown> shown_;
  // Copied while the fixture is constructed, before a test body can replace an entry.
  zv::platform::SerialCalls saved_ = zv::platform::SerialSystemCalls();
};

TEST_F(LinkClosing, ReportingCloseShowsTheFailureAndStillCloses) {
  zv::platform::SerialSystemCalls().close = FailingClose;
  ClosePortReporting();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(zvtest::Utf8(shown_[0].text), "串口关闭失败");
  ExpectClosed();
}

TEST_F(LinkClosing, ReportingCloseIsSilentWhenTheCloseWorks) {
  ClosePortReporting();
  EXPECT_TRUE(shown_.empty());
  ExpectClosed();
  ClosePortReporting();  // nothing open: nothing to report
  EXPECT_TRUE(shown_.empty());
}

TEST_F(LinkClosing, ClosePortSwallowsAFailedCloseAndEndsClosed) {
  zv::platform::SerialSystemCalls().close = FailingClose;
  ClosePort();
  EXPECT_TRUE(shown_.empty());
  ExpectClosed();
  // Reopening with the real calls shows that the failed close left nothing behind that blocks a
  // new link.
  zv::platform::SerialSystemCalls() = saved_;
  EXPECT_EQ(pbOpenPort(), 0);
}

TEST_F(LinkClosing, AFailedSendIsASilentBeepAndKeepsTheLink) {
  zv::platform::SerialSystemCalls().write = [](int, const void *, size_t) -> long {
    errno = EIO;
    return -1;
  };
  // The beep after the restore succeeds without another pbOpenPort, so the failed write cost one
  // command and not the link.
  EXPECT_EQ(beep(), 0);
  EXPECT_EQ(zv::State().PortOpen(), 1);
  zv::platform::SerialSystemCalls() = saved_;
  EXPECT_EQ(beep(), 1);
}

}  // namespace

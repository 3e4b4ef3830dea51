// The serial port layer: device names, exclusive holding, raw bytes, faults.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include "core/failure.h"
#include "platform/random.h"
#include "platform/serial.h"
#include "pty_pair.h"
#include "zv_test_support.h"

namespace {

using zv::Failure;
using zv::platform::SerialDevice;
using zv::platform::SerialPort;
using zvtest::PtyPair;
using zvtest::WriteFile;

class SerialDeviceTest : public zvtest::WorkdirTest {};

// Without an entry, port n is /dev/ttyS(n-1), so port 3 gives /dev/ttyS2. A non-empty COMn value
// under [ports] takes its place, and an entry for COM3 leaves port 4 at its default.
TEST_F(SerialDeviceTest, NamesTheDeviceOfAPortNumber) {
  struct Row {
    const char *sysIni;
    int port;
    const char *device;
  };
  const Row rows[] = {
      {"", 3, "/dev/ttyS2"},
      {"", 1, "/dev/ttyS0"},
      {"[ports]\nCOM3=/dev/ttyUSB0\n", 3, "/dev/ttyUSB0"},
      {"[PORTS]\ncom3 = /tmp/enc\n", 3, "/tmp/enc"},  // names compare without case
      {"[ports]\nCOM3=/dev/ttyUSB0\n", 4, "/dev/ttyS3"},
      {"[ports]\nCOM3=\n", 3, "/dev/ttyS2"},  // an empty value is no value
      {"[ports]\nCOM255=/dev/x\n", 255, "/dev/x"},
  };
  for (const Row &r : rows) {
    WriteFile("sys.ini", r.sysIni);
    EXPECT_EQ(SerialDevice(r.port, "sys.ini"), r.device) << r.sysIni << " port " << r.port;
  }
}

// Port numbers start at 1. Zero is refused even when the file has a COM0 entry, so the number is
// not rescued by a matching key.
TEST_F(SerialDeviceTest, PortZeroNamesNoDevice) {
  WriteFile("sys.ini", "[ports]\nCOM0=/dev/ttyS0\n");
  EXPECT_THROW(SerialDevice(0, "sys.ini"), Failure);
}

class SerialPortTest : public zvtest::WorkdirTest {
 protected:
  // The table of system calls is shared by the whole process. Restoring it here also covers a test
  // that ends early, whose fake calls would otherwise reach the next test.
  void TearDown() override { zv::platform::SerialSystemCalls() = saved_; }

  PtyPair pty_;
  // Copied when the fixture is built, before a test body can replace an entry.
  zv::platform::SerialCalls saved_ = zv::platform::SerialSystemCalls();
};

// The second path exists and can be opened, but a regular file is no terminal, so opening alone is
// not enough to be taken as a port.
TEST_F(SerialPortTest, MissingDeviceOrNoSerialPortFailsToOpen) {
  EXPECT_THROW(SerialPort("/nonexistent/ttyZV"), Failure);
  WriteFile("plain.txt", "not a port");
  EXPECT_THROW(SerialPort("plain.txt"), Failure);
}

TEST_F(SerialPortTest, IsHeldExclusivelyUntilClosed) {
  // The optional lets the test destroy the port at a chosen point, apart from closing it.
  std::optional<SerialPort> first(std::in_place, pty_.device());
  EXPECT_THROW(SerialPort second(pty_.device()), Failure);
  // Another program that honours the lock is kept out too.
  const int other = ::open(pty_.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock lock belongs to one open file description, so a second open in the same process meets
  // it just as another program would.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  // Close alone must give the lock up: the object still exists when the next line takes the lock.
  first->Close();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  first.reset();
  EXPECT_NO_THROW(SerialPort again(pty_.device()));
}

TEST_F(SerialPortTest, CarriesEveryByteValueUnchangedBothWays) {
  // Control characters a cooked terminal would act on: CR, LF, XON, XOFF,
  // ^C, ^D, DEL, and bytes with the top bit set.
  const std::vector<uint8_t> bytes = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x00, 0xFF, 0x80};
  SerialPort port(pty_.device());
  port.Write(bytes);
  EXPECT_EQ(pty_.Receive(bytes.size()), bytes);

  pty_.Send(bytes, static_cast<int>(bytes.size()));
  std::vector<uint8_t> got(32);
  ASSERT_TRUE(port.WaitReadable(std::chrono::seconds(5)));
  // The buffer shrinks to the number of bytes read, so the comparison catches missing or extra
  // bytes as well as changed ones.
  got.resize(port.ReadAvailable(got));
  EXPECT_EQ(got, bytes);
}

TEST_F(SerialPortTest, DiscardInputDropsWaitingBytes) {
  SerialPort port(pty_.device());
  pty_.Send({1, 2, 3}, 3);
  port.DiscardInput();
  EXPECT_EQ(pty_.Queued(), 0);
  std::vector<uint8_t> got(8);
  // With nothing waiting, the read returns zero at once and does not block.
  EXPECT_EQ(port.ReadAvailable(got), 0u);
}

TEST_F(SerialPortTest, HungUpDeviceReadsNothingAndWaitsOut) {
  SerialPort port(pty_.device());
  pty_.CloseMaster();
  // The first wait may report the hang-up as readable; the read finds it.
  port.WaitReadable(std::chrono::milliseconds(20));
  std::vector<uint8_t> got(8);
  EXPECT_EQ(port.ReadAvailable(got), 0u);
  // Once a read has found the hang-up, waiting must run out its time and return false. If it kept
  // reporting the port as readable, a caller that loops on wait and read would spin.
  EXPECT_FALSE(port.WaitReadable(std::chrono::milliseconds(20)));
  EXPECT_EQ(port.ReadAvailable(got), 0u);
}

TEST_F(SerialPortTest, FailedWriteAndCloseAreReported) {
  SerialPort port(pty_.device());
  zv::platform::SerialSystemCalls().write = [](int, const void *, size_t) -> long {
    errno = EIO;
    return -1;
  };
  EXPECT_THROW(port.Write(std::vector<uint8_t>{1, 2}), Failure);

  // The fake really closes the descriptor and then reports an error. Without the real close, the
  // lock would stay held and the last open of this test would fail.
  zv::platform::SerialSystemCalls().close = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  EXPECT_THROW(port.Close(), Failure);
  // The real calls must be back before the port is opened again, or that port would be closed
  // through the failing fake.
  zv::platform::SerialSystemCalls() = saved_;
  // Released all the same.
  EXPECT_NO_THROW(SerialPort again(pty_.device()));
}

TEST_F(SerialPortTest, AFailedReadIsReportedAndAnEioReadIsTheHangUp) {
  SerialPort port(pty_.device());
  std::vector<uint8_t> got(8);
  zv::platform::SerialSystemCalls().read = [](int, void *, size_t) -> long {
    errno = EBADF;
    return -1;
  };
  try {
    port.ReadAvailable(got);
    // Reached only when the read did not throw, since the catch below takes Failure alone.
    ADD_FAILURE() << "a failed read was taken for an empty one";
  } catch (const Failure &e) {
    EXPECT_EQ(e.reason(), ZV_REASON_PORT);
    EXPECT_NE(std::string(e.what()).find("read failed"), std::string::npos) << e.what();
  }
  // EIO is what a pty gives once its other end is gone: no more bytes, and
  // no failure of the read itself.
  zv::platform::SerialSystemCalls().read = [](int, void *, size_t) -> long {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(port.ReadAvailable(got), 0u);
  // The real read is back and a byte is sent, yet the result stays zero: the port remembers the
  // hang-up and does not ask the device again.
  zv::platform::SerialSystemCalls() = saved_;
  pty_.Send({0x42}, 1);
  EXPECT_EQ(port.ReadAvailable(got), 0u) << "a hung-up port reads nothing more";
}

TEST_F(SerialPortTest, APortThatRefusesTheExclusiveFlagIsNoSerialPort) {
  zv::platform::SerialSystemCalls().ioctl = [](int, unsigned long) {
    errno = ENOTTY;
    return -1;
  };
  // The fake ioctl fails during construction, so the check is on what the constructor throws. The
  // reason code and the text are both compared, because a port fault of another kind would carry
  // the same code.
  try {
    SerialPort port(pty_.device());
    ADD_FAILURE() << "opened without the exclusive flag";
  } catch (const Failure &e) {
    EXPECT_EQ(e.reason(), ZV_REASON_PORT);
    EXPECT_NE(std::string(e.what()).find("is not a serial port"), std::string::npos) << e.what();
  }
  zv::platform::SerialSystemCalls() = saved_;
  EXPECT_NO_THROW(SerialPort again(pty_.device())) << "the refused open let the port go";
}

// The bound itself is excluded, and a bound of zero gives 0 instead of failing.
TEST(RandomBelow, StaysInRangeAndReachesBothEnds) {
  EXPECT_EQ(zv::platform::RandomBelow(0), 0u);
  EXPECT_EQ(zv::platform::RandomBelow(1), 0u);
  std::set<uint32_t> seen;
  // If the four values are equally likely, the chance that 2000 draws miss one of them is about 4
  // * 0.75^2000, far below one in 10^200, so the check on seen does not fail by bad luck.
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = zv::platform::RandomBelow(4);
    ASSERT_LT(v, 4u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace

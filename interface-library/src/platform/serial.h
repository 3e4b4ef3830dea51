// The encoder's serial port.
//
// Port number n names the device \\.\COM<n> on Windows; elsewhere the device
// of key COM<n> in section [ports] of the given sys.ini, else /dev/ttyS<n-1>.
// Port 0 names none. A port is held exclusively (no second opener, in this
// process or another), raw, 9600 baud, 8 data bits, no parity, 1 stop bit,
// no flow control.
//
// Bytes are only ever taken from the port by the caller's wait: there is no
// reader thread, so nothing lands in a receive buffer behind the caller's back.
// On Windows the waits dispatch the calling thread's window messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace zv::platform {

// A port that cannot be opened, written, read or closed throws Failure
// (ZV_REASON_PORT, or ZV_REASON_PORT_BUSY when another program holds it)
// with a text that names the device and the system's error.

// The device of port number `port`. Throws Failure for port 0.
std::filesystem::path SerialDevice(int port, const std::filesystem::path &sysIni);

class SerialPort {
 public:
  // Throws Failure when the device is missing, busy or not a serial port.
  explicit SerialPort(const std::filesystem::path &device);
  ~SerialPort();  // closes quietly
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  const std::filesystem::path &device() const { return device_; }

  // Releases the port; throws Failure when the system reports the close
  // failed (the port is released all the same).
  void Close();

  // All bytes, in order, or Failure.
  void Write(std::span<const uint8_t> bytes);

  // Blocks in the kernel until bytes wait to be read or `timeout` has
  // passed; false on timeout. Once the device has hung up it only sleeps
  // out the timeout: nothing more will come.
  bool WaitReadable(std::chrono::nanoseconds timeout);

  // Takes the bytes waiting now, at most `buffer.size()`; never blocks.
  size_t ReadAvailable(std::span<uint8_t> buffer);

  // Drops bytes received but not yet taken.
  void DiscardInput();

 private:
  std::filesystem::path device_;
#ifdef _WIN32
  struct Io;  // the handle and its overlapped reads and writes
  std::unique_ptr<Io> io_;
#else
  void MarkHungUp() { hungUp_ = true; }

  int fd_ = -1;
  bool hangUpSeen_ = false;  // poll reported a hang-up, maybe with bytes still to take
  bool hungUp_ = false;      // nothing more will come
#endif
};

#ifndef _WIN32
// The system calls of the port, replaceable by tests to make them fail.
struct SerialCalls {
  int (*open)(const char *path, int flags);
  int (*close)(int fd);
  long (*write)(int fd, const void *data, size_t size);
  long (*read)(int fd, void *data, size_t size);
  int (*ioctl)(int fd, unsigned long request);  // requests without an argument
};
SerialCalls &SerialSystemCalls();
#endif

}  // namespace zv::platform

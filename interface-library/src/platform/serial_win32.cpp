// Serial ports on Windows: \\.\COMn opened with share mode 0, 9600 8N1 raw,
// overlapped I/O. A read of one byte stays pending while the library waits;
// the wait blocks on its event and on the thread's message queue together.
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <string>

#include "core/failure.h"
#include "platform/serial.h"
#include "platform/wait_win32.h"

namespace zv::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWriteStall{1000};

std::string ErrorText(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    default:
      return "system error " + std::to_string(err);
  }
}

[[noreturn]] void Fail(const std::filesystem::path &device, const std::string &what, DWORD err) {
  const zv_reason reason = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION
                               ? ZV_REASON_PORT_BUSY
                               : ZV_REASON_PORT;
  throw Failure(reason,
                "serial port " + device.string() + ": " + what + " (" + ErrorText(err) + ")");
}

// Ports this process holds. Windows refuses a second opener of a port by
// itself (share mode 0); this keeps the same promise inside the process
// where the system does not (Wine).
std::mutex heldMutex;
std::set<std::wstring> held;

std::wstring PortKey(const std::filesystem::path &device) {
  std::wstring key = device.wstring();
  std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  });
  return key;
}

}  // namespace

struct SerialPort::Io {
  HANDLE port = INVALID_HANDLE_VALUE;
  std::wstring key;
  OVERLAPPED read{};
  bool readPending = false;
  uint8_t readByte = 0;
  bool byteWaiting = false;  // the pending read completed with a byte not yet taken
  OVERLAPPED write{};

  Io() {
    read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Io() {
    if (read.hEvent) CloseHandle(read.hEvent);
    if (write.hEvent) CloseHandle(write.hEvent);
  }

  // Ends a pending read; a byte it got already is dropped.
  void CancelRead() {
    if (!readPending) return;
    CancelIoEx(port, &read);
    DWORD n = 0;
    GetOverlappedResult(port, &read, &n, TRUE);
    readPending = false;
  }

  // Starts the one-byte read that the waits block on. True when a byte came
  // at once.
  bool StartRead(const std::filesystem::path &device) {
    ResetEvent(read.hEvent);
    DWORD n = 0;
    if (ReadFile(port, &readByte, 1, &n, &read)) {
      byteWaiting = n == 1;
      return byteWaiting;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING) Fail(device, "read failed", err);
    readPending = true;
    return false;
  }

  // Collects the pending read once its event is set.
  void FinishRead(const std::filesystem::path &device) {
    DWORD n = 0;
    readPending = false;
    if (!GetOverlappedResult(port, &read, &n, FALSE)) {
      const DWORD err = GetLastError();
      if (err != ERROR_OPERATION_ABORTED) Fail(device, "read failed", err);
      return;
    }
    byteWaiting = n == 1;
  }
};

std::filesystem::path SerialDevice(int port, const std::filesystem::path & /*sysIni*/) {
  if (port <= 0) {
    throw Failure(ZV_REASON_PORT, "serial port number " + std::to_string(port) +
                                      " names no device: set \"com\" in section [sys] of sys.ini");
  }
  return L"\\\\.\\COM" + std::to_wstring(port);
}

SerialPort::SerialPort(const std::filesystem::path &device) : device_(device) {
  auto io = std::make_unique<Io>();
  if (!io->read.hEvent || !io->write.hEvent) Fail(device, "cannot be opened", GetLastError());
  io->key = PortKey(device);
  {
    std::lock_guard lock(heldMutex);
    if (!held.insert(io->key).second) {
      Fail(device, "already open in this program", ERROR_SHARING_VIOLATION);
    }
  }
  auto release = [&] {
    std::lock_guard lock(heldMutex);
    held.erase(io->key);
  };
  io->port = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (io->port == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    release();
    Fail(device, "cannot be opened", err);
  }
  auto reject = [&](const std::string &what) {
    const DWORD err = GetLastError();
    CloseHandle(io->port);
    release();
    Fail(device, what, err);
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(io->port, &dcb)) reject("is not a serial port");
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(io->port, &dcb)) reject("cannot be set to 9600 8N1");
  // No time limits: a read ends when its bytes are there, a write when its
  // bytes are out. The library's waits bound both.
  COMMTIMEOUTS timeouts{};
  if (!SetCommTimeouts(io->port, &timeouts)) reject("cannot be set to 9600 8N1");
  SetupComm(io->port, 4096, 4096);
  PurgeComm(io->port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  io_ = std::move(io);
}

SerialPort::~SerialPort() {
  try {
    Close();
  } catch (const Failure &) {
    // Nothing a destructor could do; the handle is gone either way.
  }
}

void SerialPort::Close() {
  if (!io_) return;
  const std::unique_ptr<Io> io = std::move(io_);
  io->CancelRead();
  const bool closed = CloseHandle(io->port) != 0;
  const DWORD err = GetLastError();
  {
    std::lock_guard lock(heldMutex);
    held.erase(io->key);
  }
  if (!closed) Fail(device_, "close failed", err);
}

void SerialPort::Write(std::span<const uint8_t> bytes) {
  if (!io_) throw Failure(ZV_REASON_PORT, "serial port " + device_.string() + ": not open");
  while (!bytes.empty()) {
    ResetEvent(io_->write.hEvent);
    const DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 4096));
    DWORD n = 0;
    if (!WriteFile(io_->port, bytes.data(), size, &n, &io_->write)) {
      const DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) Fail(device_, "write failed", err);
      if (WaitForSingleObject(io_->write.hEvent, static_cast<DWORD>(kWriteStall.count())) !=
          WAIT_OBJECT_0) {
        CancelIoEx(io_->port, &io_->write);
        GetOverlappedResult(io_->port, &io_->write, &n, TRUE);
        Fail(device_, "write did not go out", ERROR_TIMEOUT);
      }
      if (!GetOverlappedResult(io_->port, &io_->write, &n, FALSE)) {
        Fail(device_, "write failed", GetLastError());
      }
    }
    bytes = bytes.subspan(n);
  }
}

bool SerialPort::WaitReadable(std::chrono::nanoseconds timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  if (!io_) {
    WaitDispatching(nullptr, deadline);
    return false;
  }
  if (io_->byteWaiting) return true;
  if (!io_->readPending && io_->StartRead(device_)) return true;
  if (!WaitDispatching(io_->read.hEvent, deadline)) return false;
  io_->FinishRead(device_);
  return io_->byteWaiting;
}

size_t SerialPort::ReadAvailable(std::span<uint8_t> buffer) {
  if (!io_ || buffer.empty()) return 0;
  size_t taken = 0;
  if (io_->byteWaiting) {
    buffer[taken++] = io_->readByte;
    io_->byteWaiting = false;
  }
  if (io_->readPending) return taken;
  // What else has arrived is read at once: it is all there already.
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(io_->port, &errors, &status)) Fail(device_, "read failed", GetLastError());
  const DWORD want = static_cast<DWORD>(std::min<size_t>(status.cbInQue, buffer.size() - taken));
  if (want == 0) return taken;
  ResetEvent(io_->read.hEvent);
  DWORD n = 0;
  if (!ReadFile(io_->port, buffer.data() + taken, want, &n, &io_->read)) {
    const DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING || !GetOverlappedResult(io_->port, &io_->read, &n, TRUE)) {
      Fail(device_, "read failed", err == ERROR_IO_PENDING ? GetLastError() : err);
    }
  }
  return taken + n;
}

void SerialPort::DiscardInput() {
  if (!io_) return;
  io_->CancelRead();
  io_->byteWaiting = false;
  PurgeComm(io_->port, PURGE_RXCLEAR);
}

}  // namespace zv::platform

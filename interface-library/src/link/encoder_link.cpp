// The serial link: receive path, frame test, waits, and the identify request
// of the open handshake.
#include "link/encoder_link.h"

#include <algorithm>
#include <optional>

#include "common/hex.h"
#include "core/failure.h"
#include "core/strings.h"
#include "link/test_clock.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace zv {
namespace {

constexpr std::array<uint8_t, 2> kIdentifyRequest = {0x01, 0x0E};

// The test clock's hook (link/test_clock.h); empty in every host.
std::function<bool()> &QuietHook() {
  static std::function<bool()> hook;
  return hook;
}
// With the hook, a wait looks again this often while the encoder is busy.
constexpr auto kQuietSlice = std::chrono::milliseconds(20);

// The test clock's reply wait (link/test_clock.h); zero in every host.
std::chrono::milliseconds &ReplyWaitOverride() {
  static std::chrono::milliseconds wait{0};
  return wait;
}

}  // namespace

void SetLinkQuietHook(std::function<bool()> encoderQuiet) { QuietHook() = std::move(encoderQuiet); }

void SetLinkReplyWait(std::chrono::milliseconds wait) { ReplyWaitOverride() = wait; }

std::chrono::milliseconds TForm_Com::ReplyWait(int polls, uint32_t sliceMs) {
  const std::chrono::milliseconds wait = ReplyWaitOverride();
  if (wait.count() > 0) return wait;
  return std::chrono::milliseconds(static_cast<int64_t>(std::max(polls, 0)) * sliceMs);
}

TForm_Com::TForm_Com() = default;
TForm_Com::~TForm_Com() = default;

void TForm_Com::SetComNumber(uint8_t port, std::filesystem::path sysIni) {
  comNumber_ = port;
  sysIni_ = std::move(sysIni);
}

void TForm_Com::SetDevice(std::string device) { device_ = std::move(device); }

void TForm_Com::Open() {
  if (port_) return;
  port_ = std::make_unique<platform::SerialPort>(device_.empty()
                                                     ? platform::SerialDevice(comNumber_, sysIni_)
                                                     : std::filesystem::path(device_));
}

void TForm_Com::Close() {
  if (!port_) return;
  const std::unique_ptr<platform::SerialPort> port = std::move(port_);
  port->Close();
}

bool TForm_Com::IsOpen() const { return port_ != nullptr; }

platform::SerialPort &TForm_Com::Port() {
  if (!port_) throw Failure(ZV_REASON_NO_LINK, "the serial link's port is not open");
  return *port_;
}

std::string TForm_Com::DeviceName() const {
  if (port_) return port_->device().string();
  return device_.empty() ? "COM" + std::to_string(comNumber_) : device_;
}

void TForm_Com::ClearRx() {
  RxBuffer.fill(0);
  RxCount = 0;
}

void TForm_Com::SendBlock(std::span<const uint8_t> frame) { Port().Write(frame); }

bool TForm_Com::FrameComplete() const {
  // Counted without 8-bit wrap: a length byte of 255 never completes.
  return RxCount == Rx(1) + 1 && Rx(2) < 16;
}

void TForm_Com::TakeIn() {
  std::array<uint8_t, kRxCapacity> chunk;
  for (;;) {
    const size_t n = port_->ReadAvailable(chunk);
    if (n == 0) return;
    const size_t room = static_cast<size_t>(kRxCapacity - RxCount);
    const size_t kept = std::min(n, room);
    std::copy_n(chunk.begin(), kept, RxBuffer.begin() + RxCount);
    RxCount = static_cast<uint8_t>(RxCount + kept);
  }
}

void TForm_Com::Gather(std::chrono::nanoseconds span, bool untilFrame) {
  const Clock::time_point deadline = Clock::now() + span;
  const std::function<bool()> &quiet = QuietHook();
  if (!port_) {
    if (!quiet) platform::WaitDispatching(span);
    return;
  }
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return;
    if (quiet && quiet()) {
      // All the encoder will send is on its way: take it, and the time is up.
      if (port_->WaitReadable(std::chrono::nanoseconds::zero())) TakeIn();
      return;
    }
    if (!port_->WaitReadable(quiet ? std::min<std::chrono::nanoseconds>(left, kQuietSlice) : left))
      continue;
    TakeIn();
    if (untilFrame && FrameComplete()) return;
  }
}

void TForm_Com::Delay(uint32_t ms) { Gather(std::chrono::milliseconds(ms), false); }

void TForm_Com::Exchange(std::span<const uint8_t> request, int polls, uint32_t sliceMs) {
  ClearRx();
  // A late reply to an earlier request must not pass for this one's.
  Port().DiscardInput();
  SendBlock(request);
  const std::chrono::milliseconds total = ReplyWait(polls, sliceMs);
  Gather(total, true);
  if (!FrameComplete()) {
    NoteFailure(ZV_REASON_NO_ANSWER, "the encoder on " + DeviceName() + " did not answer request " +
                                         UpperHex(request) + " within " +
                                         std::to_string(total.count()) + " ms");
    if (settling_) Settle(polls, sliceMs);
  }
}

void TForm_Com::Settle(int polls, uint32_t sliceMs) {
  // What came of the late reply within the wait stays: its length byte
  // tells when the rest is in. Its rest alone could pass for a whole frame
  // and leave bytes that the next request would take for its reply.
  Gather(ReplyWait(polls, sliceMs), true);
  ClearRx();
  if (port_) port_->DiscardInput();
}

bool TForm_Com::Identify() {
  Exchange(kIdentifyRequest);
  // Taken whether or not the reply completed: no answer leaves both at 0.
  EncoderId1 = Rx(3);
  EncoderId2 = Rx(4);
  return FrameComplete();
}

}  // namespace zv

// The serial link to the card encoder: `TForm_Com`.
//
// It owns the serial port, gathers reply bytes in `RxBuffer`, decides when a
// reply frame is complete, and at every open asks the encoder for its
// identity. It holds the installation's site key (link/site_key.h) for the
// card engine.
//
// Request frame (library to encoder)     Reply frame (as it lies in RxBuffer)
//   1   count of the bytes that follow     1   length: count of the bytes that follow
//   2   command code                       2   status: < 16 in every accepted reply
//   3.. parameters                         3.. data; data byte k is RxBuffer byte k + 2
//
// Received bytes reach RxBuffer only inside a wait of the link (`Delay`, the
// reply wait of `Exchange`), never from another thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zv {

namespace platform {
class SerialPort;
}

class TForm_Com {
 public:
  static constexpr int kRxCapacity = 128;
  static constexpr int kReplyPolls = 200;  // slices of the reply wait
  static constexpr uint32_t kReplySliceMs = 5;

  TForm_Com();
  ~TForm_Com();
  TForm_Com(const TForm_Com &) = delete;
  TForm_Com &operator=(const TForm_Com &) = delete;

  // Port number n, as sys.ini's "com" gives it; the device comes from
  // [ports] COMn of `sysIni`, else /dev/ttyS<n-1>. Port 0 names no device.
  void SetComNumber(uint8_t port, std::filesystem::path sysIni);
  // A device path that replaces the one the port number names; empty: none.
  void SetDevice(std::string device);
  // Throws Failure on a missing or busy device; nothing when already open.
  void Open();
  // Releases the port; throws Failure when the system reports the close
  // failed (the port is released all the same).
  void Close();
  bool IsOpen() const;
  // The device of the open port, else "COM<n>".
  std::string DeviceName() const;

  void ClearRx();
  // Sends the whole frame as one block; throws on a port error.
  void SendBlock(std::span<const uint8_t> frame);
  bool FrameComplete() const;
  // ClearRx, send, then wait for a complete reply: at most `polls` slices of
  // `sliceMs`, ending as soon as a frame is complete. The caller tests
  // FrameComplete() afterwards.
  void Exchange(std::span<const uint8_t> request, int polls = kReplyPolls,
                uint32_t sliceMs = kReplySliceMs);
  // Waits the full `ms`, taking in bytes that arrive meanwhile (a plain
  // wait when the port is closed).
  void Delay(uint32_t ms);
  // After a reply wait that ran out: takes the rest of a late reply (its
  // frame judged with the bytes that came within the wait) for up to one
  // more wait and discards it, so that none of it passes for the next
  // request's.
  void Settle(int polls = kReplyPolls, uint32_t sliceMs = kReplySliceMs);
  // While on, every Exchange whose reply wait runs out settles the link
  // (card writes and their undo, where a late reply would be taken for the
  // next request's and judge a write wrongly).
  void SetSettling(bool on) { settling_ = on; }
  bool Settling() const { return settling_; }

  // The identify request, run after every open: true when the encoder
  // answered. The identity bytes are 0 without an answer.
  bool Identify();

  // Byte n (1-based) of the receive buffer.
  uint8_t Rx(int n) const { return RxBuffer[static_cast<size_t>(n - 1)]; }

  std::array<uint8_t, kRxCapacity> RxBuffer{};  // bytes since the last ClearRx; the rest 0
  uint8_t RxCount = 0;                          // bytes held in RxBuffer
  std::array<uint8_t, 4> SiteKey{};             // the installation's key; [0] is byte 1
  uint8_t EncoderId1 = 0;                       // first data byte of the identify reply
  uint8_t EncoderId2 = 0;                       // second; kept, unused

 private:
  using Clock = std::chrono::steady_clock;

  platform::SerialPort &Port();
  // A reply wait of `polls` slices of `sliceMs`, as the test clock may
  // shorten it.
  static std::chrono::milliseconds ReplyWait(int polls, uint32_t sliceMs);
  // Takes in bytes until `span` has passed or, with `untilFrame`, until the
  // buffer holds a complete frame. Blocks in the kernel in between.
  void Gather(std::chrono::nanoseconds span, bool untilFrame);
  // The receive path: every waiting byte is taken; those past the buffer's
  // end are dropped.
  void TakeIn();

  std::unique_ptr<platform::SerialPort> port_;
  uint8_t comNumber_ = 1;
  std::filesystem::path sysIni_;
  std::string device_;
  bool settling_ = false;
};

}  // namespace zv

// The serial link: receive path, frame test, waits, and the open handshake
// with the site key's load-or-make and its two stores.
#include "U_Com.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "TheSystem.h"
#include "Un_main_text.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/serial.h"

namespace zv {
namespace {

constexpr std::array<uint8_t, 2> kIdentifyRequest = {0x01, 0x0E};

// Registry value name of site key position i (0-based), and of the check text.
std::string SiteKeyValueName(size_t i) { return std::to_string(10 + i); }
constexpr char kCheckValueName[] = "14";

}  // namespace

TForm_Com::TForm_Com() = default;
TForm_Com::~TForm_Com() = default;

// Takes effect at the next Open that finds no port; a port already open stays on its old number.
void TForm_Com::SetComNumber(uint8_t port) { comNumber_ = port; }

void TForm_Com::Open() {
  if (port_) return;
  port_ = std::make_unique<platform::SerialPort>(
      platform::SerialDevice(comNumber_, TSystem::SysIniPath()));
}

void TForm_Com::Close() {
  if (!port_) return;
  // Taking the port out of the member first means IsOpen reports false even if Close throws, and
  // the object is destroyed on leaving the scope.
  const std::unique_ptr<platform::SerialPort> port = std::move(port_);
  port->Close();
}

bool TForm_Com::IsOpen() const { return port_ != nullptr; }

platform::SerialPort &TForm_Com::Port() {
  if (!port_) throw platform::SerialError("the serial link's port is not open");
  return *port_;
}

void TForm_Com::ClearRx() {
  RxBuffer.fill(0);
  RxCount = 0;
}

void TForm_Com::SendBlock(std::span<const uint8_t> frame) { Port().Write(frame); }

// Rx(1) counts the bytes after itself, so a length of 4 needs RxCount 5. The match is exact: with
// a sixth byte the frame no longer counts as complete. An empty buffer fails too, as 0 is not 1.
bool TForm_Com::FrameComplete() const {
  // Counted without 8-bit wrap: a length byte of 255 never completes.
  return RxCount == Rx(1) + 1 && Rx(2) < 16;
}

// Drains the port until it has nothing more. Bytes beyond the free room are read and dropped, so
// RxCount never passes kRxCapacity. The caller must have checked that port_ is set.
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
  // Fixed once, so wake-ups without data or with part of a frame don't lengthen the wait.
  const Clock::time_point deadline = Clock::now() + span;
  if (!port_) {
    platform::WaitDispatching(span);
    return;
  }
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return;
    if (!port_->WaitReadable(left)) continue;
    TakeIn();
    if (untilFrame && FrameComplete()) return;
  }
}

// Bytes that arrive during the pause are still added to RxBuffer, and a complete frame does not
// cut it short.
void TForm_Com::Delay(uint32_t ms) { Gather(std::chrono::milliseconds(ms), false); }

void TForm_Com::Exchange(std::span<const uint8_t> request, int polls, uint32_t sliceMs) {
  ClearRx();
  // A late reply to an earlier request must not pass for this one's.
  Port().DiscardInput();
  SendBlock(request);
  // The polls become one deadline: 20 polls of 50 ms wait at most 1000 ms, less if a frame
  // completes. A negative count waits for nothing, and the 64-bit product cannot overflow.
  const int64_t total = static_cast<int64_t>(std::max(polls, 0)) * sliceMs;
  Gather(std::chrono::milliseconds(total), true);
}

void TForm_Com::PrepareLink() {
  Exchange(kIdentifyRequest);
  // Taken whether or not the reply completed: no answer leaves both at 0.
  EncoderId1 = Rx(3);
  EncoderId2 = Rx(4);
  LoadOrMakeSiteKey();
}

void TForm_Com::LoadOrMakeSiteKey() {
  std::array<std::optional<std::string>, 4> stored;
  for (size_t i = 0; i < stored.size(); ++i) {
    stored[i] = platform::ReadRegistryValue(kSiteKeyRegistryKey, SiteKeyValueName(i));
  }
  const bool complete =
      std::all_of(stored.begin(), stored.end(), [](const auto &v) { return v && !v->empty(); });
  // A single missing or empty value makes the key incomplete; then all four positions are drawn
  // anew and the values still present are overwritten.
  if (complete) {
    for (size_t i = 0; i < stored.size(); ++i) {
      const std::optional<int32_t> number = ParseDecimalInt32(*stored[i]);
      if (!number) {
        throw std::runtime_error("registry value " + std::string(kSiteKeyRegistryKey) + "\\" +
                                 SiteKeyValueName(i) + " (\"" + *stored[i] +
                                 "\") is not a number: repair it from sys.ini's sys_sqcode" +
                                 std::to_string(i + 1) + ", or delete it to make a new site key");
      }
      // Undoes the addition in StoreSiteKey, keeping the low 8 bits: with an addend of 100, a
      // stored 130 gives back 30.
      SiteKey[i] = static_cast<uint8_t>(static_cast<uint32_t>(*number) -
                                        static_cast<uint32_t>(kSiteKeyAddends[i]));
    }
    return;
  }
  SiteKey = DrawSiteKey();
  StoreSiteKey();
}

// Draws from the caller's function if one is given, else from the platform's random source. Each
// position is redrawn until it differs from its reserved value, so a function that keeps returning
// that value never lets the loop end.
std::array<uint8_t, 4> TForm_Com::DrawSiteKey(const std::function<uint32_t(uint32_t)> &below) {
  constexpr std::array<uint32_t, 4> kBounds = {255, 255, 254, 254};
  std::array<uint8_t, 4> key;
  for (size_t i = 0; i < key.size(); ++i) {
    do {
      key[i] = static_cast<uint8_t>(below ? below(kBounds[i]) : platform::RandomBelow(kBounds[i]));
    } while (key[i] == kSiteKeyReserved[i]);
  }
  return key;
}

// The key 1, 2, 3, 4 has sum 10 and exclusive-or 4, giving "000A04". The sum is at most 1020, so
// the text is always six characters and fits the buffer with its terminator.
std::string TForm_Com::SiteKeyCheck(const std::array<uint8_t, 4> &key) {
  unsigned sum = 0, exclusive = 0;
  for (const uint8_t b : key) {
    sum += b;
    exclusive ^= b;
  }
  char text[8];
  std::snprintf(text, sizeof text, "%04X%02X", sum, exclusive);
  return text;
}

void TForm_Com::StoreSiteKey() {
  std::array<std::string, 4> numbers;
  for (size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = std::to_string(SiteKey[i] + kSiteKeyAddends[i]);
  }
  const auto sysIni = TSystem::SysIniPath();
  // Taken over the plain key bytes, not over the numbers with their addends. LoadOrMakeSiteKey
  // reads back just the four registry numbers, neither this text nor the ini copy.
  const std::string check = SiteKeyCheck(SiteKey);
  for (size_t i = 0; i < numbers.size(); ++i) {
    platform::WriteRegistryValue(kSiteKeyRegistryKey, SiteKeyValueName(i), numbers[i]);
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    // The ini names count from 1 and the registry names from 10, so position 0 is sys_sqcode1 here
    // and "10" there.
    platform::WriteProfileString(sysIni, "sys", "sys_sqcode" + std::to_string(i + 1), numbers[i]);
  }
  platform::WriteRegistryValue(kSiteKeyRegistryKey, kCheckValueName, check);
  platform::WriteProfileString(sysIni, "sys", "sys_codecheck", check);
}

}  // namespace zv

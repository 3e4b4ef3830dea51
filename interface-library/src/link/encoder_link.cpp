// The serial link: receive path, frame test, waits, and the open handshake
// with the site key's load-or-make and its two stores.
#include "U_Com.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "Failure.h"
#include "LinkTestClock.h"
#include "Text.h"
#include "TheSystem.h"
#include "common/hex.h"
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

// The test clock's hook (LinkTestClock.h); empty in every host.
std::function<bool()> &QuietHook() {
  static std::function<bool()> hook;
  return hook;
}
// With the hook, a wait looks again this often while the encoder is busy.
constexpr auto kQuietSlice = std::chrono::milliseconds(20);

}  // namespace

void SetLinkQuietHook(std::function<bool()> encoderQuiet) { QuietHook() = std::move(encoderQuiet); }

TForm_Com::TForm_Com() = default;
TForm_Com::~TForm_Com() = default;

void TForm_Com::SetComNumber(uint8_t port) { comNumber_ = port; }

void TForm_Com::SetDevice(std::string device) { device_ = std::move(device); }

void TForm_Com::Open() {
  if (port_) return;
  port_ = std::make_unique<platform::SerialPort>(
      device_.empty() ? platform::SerialDevice(comNumber_, TSystem::SysIniPath())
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
  const int64_t total = static_cast<int64_t>(std::max(polls, 0)) * sliceMs;
  Gather(std::chrono::milliseconds(total), true);
  if (!FrameComplete()) {
    NoteFailure(ZV_REASON_NO_ANSWER, "the encoder on " + DeviceName() + " did not answer request " +
                                         UpperHex(request) + " within " + std::to_string(total) +
                                         " ms");
  }
}

bool TForm_Com::Identify() {
  Exchange(kIdentifyRequest);
  // Taken whether or not the reply completed: no answer leaves both at 0.
  EncoderId1 = Rx(3);
  EncoderId2 = Rx(4);
  return FrameComplete();
}

void TForm_Com::PrepareLink() {
  Identify();
  LoadOrMakeSiteKey();
}

void TForm_Com::LoadOrMakeSiteKey() {
  MadeSiteKey = false;
  const std::string names[] = {SiteKeyValueName(0), SiteKeyValueName(1), SiteKeyValueName(2),
                               SiteKeyValueName(3), kCheckValueName};
  const std::vector<std::optional<std::string>> stored =
      platform::ReadRegistryValues(kSiteKeyRegistryKey, names);
  const bool complete = std::all_of(stored.begin(), stored.begin() + 4,
                                    [](const auto &v) { return v && !v->empty(); });
  if (complete) {
    SiteKey = StoredSiteKey({*stored[0], *stored[1], *stored[2], *stored[3]}, stored[4]);
    return;
  }
  SiteKey = DrawSiteKey();
  StoreSiteKey();
  MadeSiteKey = true;
}

std::array<uint8_t, 4> TForm_Com::StoredSiteKey(const std::array<std::string, 4> &numbers,
                                                const std::optional<std::string> &check) {
  const std::string value = "registry " + platform::RegistryLocation() + ": value ";
  const std::string where = std::string(kSiteKeyRegistryKey) + "\\";
  std::array<uint8_t, 4> key;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::optional<int32_t> number = ParseDecimalInt32(numbers[i]);
    if (!number) {
      throw Failure(ZV_REASON_REGISTRY,
                    value + SiteKeyValueName(i) + " is not a number (\"" + numbers[i] + "\" in [" +
                        kSiteKeyRegistryKey + "]): repair it from sys.ini's sys_sqcode" +
                        std::to_string(i + 1) + ", or delete it to make a new site key");
    }
    key[i] = static_cast<uint8_t>(static_cast<uint32_t>(*number) -
                                  static_cast<uint32_t>(kSiteKeyAddends[i]));
  }
  // A key whose values were not all written together (an older store that
  // failed half-way, or a hand edit) would make cards that no lock knows.
  const std::string expected = SiteKeyCheck(key);
  if (check && !std::ranges::equal(*check, expected, [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
      })) {
    throw Failure(ZV_REASON_REGISTRY,
                  value + where + kCheckValueName + " (\"" + *check +
                      "\") disagrees with the site key in " + where + "10.." + where +
                      "13, whose check text is " + expected +
                      ": the values are a mix of two keys; restore all five from sys.ini's "
                      "sys_sqcode1..4 and sys_codecheck, or from a site-key card");
  }
  return key;
}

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
  const std::string check = SiteKeyCheck(SiteKey);
  // Each store is one replacement of its file: a failure leaves the old key
  // whole, never a mix of the old and the new one.
  std::array<std::string, 4> registryNames, sysNames;
  std::array<ProfileEntry, 5> registry, sys;
  for (size_t i = 0; i < numbers.size(); ++i) {
    registryNames[i] = SiteKeyValueName(i);
    sysNames[i] = "sys_sqcode" + std::to_string(i + 1);
    registry[i] = {registryNames[i], numbers[i]};
    sys[i] = {sysNames[i], numbers[i]};
  }
  registry[4] = {kCheckValueName, check};
  sys[4] = {"sys_codecheck", check};
  platform::WriteRegistryValues(kSiteKeyRegistryKey, registry);
  platform::WriteProfileStrings(TSystem::SysIniPath(), "sys", sys);
}

}  // namespace zv

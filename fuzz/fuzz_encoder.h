// An encoder played by a fuzz target: the library's link opens one end of a
// pseudo-terminal, and every request it sends is answered at once, before
// the library starts waiting, with the next reply of the target's script.
// The link's test clock then ends each wait as soon as the reply is in, so
// a reply that never completes costs nothing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "card/des.h"
#include "fuzz_support.h"
#include "link/encoder_link.h"
#include "link/test_clock.h"
#include "platform/serial.h"
#include "settings/settings.h"

namespace zvfuzz {

class ScriptedEncoder {
 public:
  static ScriptedEncoder &Get() {
    static ScriptedEncoder encoder;
    return encoder;
  }

  // The replies of the next requests, in order; requests past the end get
  // none.
  void Script(std::deque<std::vector<uint8_t>> replies) {
    replies_ = std::move(replies);
    unconfirmedWrites_ = false;
    written_.clear();
    unconfirmed_.clear();
  }
  void Append(std::vector<uint8_t> reply) { replies_.push_back(std::move(reply)); }

  // Whether a block write of this script got any answer but "done".
  bool UnconfirmedWrites() const { return unconfirmedWrites_ || !unconfirmed_.empty(); }

  zv::Settings &settings() { return settings_; }
  zv::TForm_Com &link() { return link_; }

 private:
  ScriptedEncoder() {
    char name[256];
    int slave = -1;
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) std::abort();
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    WriteFile(ScratchDir() / "sys.ini", std::string("[sys]\ncom=3\n[ports]\nCOM3=") + name + "\n");
    zv::TSystem::LoadSettings(settings_);
    zv::platform::SerialSystemCalls().write = &ScriptedEncoder::Write;
    zv::SetLinkQuietHook([] { return true; });
    link_.SetComNumber(3, "sys.ini");
    link_.Open();
  }

  // The library's request goes out; the encoder takes it in and answers.
  // libFuzzer's timeout timer (SIGALRM, no restart) can interrupt any of the
  // encoder's own calls: each is retried, or a reply would be lost or a
  // run stopped for nothing.
  static long Write(int fd, const void *data, size_t size) {
    const long n = ::write(fd, data, size);
    ScriptedEncoder &e = Get();
    uint8_t drain[512];
    for (;;) {
      const long got = ::read(e.master_, drain, sizeof drain);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      break;
    }
    if (!e.replies_.empty()) {
      const std::vector<uint8_t> reply = std::move(e.replies_.front());
      e.replies_.pop_front();
      e.NoteWriteReply(static_cast<const uint8_t *>(data), size, reply);
      if (!reply.empty()) {
        e.Answer(reply);
        // The pty hands the bytes over a little later: the library's end is
        // readable before it looks, so every run sees the same replies.
        pollfd readable{fd, POLLIN, 0};
        while (::poll(&readable, 1, kHandOverMs) < 0 && errno == EINTR) {
        }
      }
    } else if (IsBlockWrite(static_cast<const uint8_t *>(data), size)) {
      e.unconfirmedWrites_ = true;
    }
    return n;
  }

  void Answer(const std::vector<uint8_t> &reply) {
    size_t at = 0;
    while (at < reply.size()) {
      const long put = ::write(master_, reply.data() + at, reply.size() - at);
      if (put > 0) {
        at += static_cast<size_t>(put);
      } else if (put < 0 && errno == EAGAIN) {
        pollfd writable{master_, POLLOUT, 0};
        ::poll(&writable, 1, -1);
      } else if (!(put < 0 && errno == EINTR)) {
        std::fprintf(stderr, "the scripted encoder could not answer: %s\n", std::strerror(errno));
        std::abort();
      }
    }
  }

  // A data block written (command 09 with a block number and 16 bytes) is
  // done only when a read of it (02 08 block) was answered afterwards with
  // a whole block of the bytes written; a trailer, which cannot be read, is
  // judged by its keys.
  static bool IsBlockWrite(const uint8_t *request, size_t size) {
    return size == 19 && request[0] == 0x12 && request[1] == 0x09;
  }
  static bool IsTrailer(uint8_t block) { return block % 4 == 3; }
  void NoteWriteReply(const uint8_t *request, size_t size, const std::vector<uint8_t> &reply) {
    if (IsBlockWrite(request, size) && !IsTrailer(request[2])) {
      written_[request[2]].assign(request + 3, request + 19);
      unconfirmed_.insert(request[2]);
    }
    const bool read = size == 3 && request[0] == 0x02 && request[1] == 0x08;
    if (read && reply.size() == 18 && reply[0] == 17 && reply[1] < 16 &&
        written_.count(request[2]) != 0 &&
        std::equal(reply.begin() + 2, reply.end(), written_[request[2]].begin()))
      unconfirmed_.erase(request[2]);
  }

  static constexpr int kHandOverMs = 1000;

  int master_ = -1;
  std::deque<std::vector<uint8_t>> replies_;
  bool unconfirmedWrites_ = false;                   // a block write went past the script's replies
  std::map<uint8_t, std::vector<uint8_t>> written_;  // data blocks as last written
  std::set<uint8_t> unconfirmed_;                    // written, not read back since
  zv::Settings settings_;
  zv::TForm_Com link_;
};

// The input as replies: a length byte, then that many bytes, again and again.
inline std::deque<std::vector<uint8_t>> Replies(const uint8_t *data, size_t size) {
  std::deque<std::vector<uint8_t>> replies;
  size_t at = 0;
  while (at < size) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    replies.emplace_back(data + at + 1, data + at + 1 + length);
    at += 1 + length;
  }
  return replies;
}

constexpr uint8_t kSerial[4] = {0x11, 0x22, 0x33, 0x44};
constexpr uint8_t kEncoderId = 0x42;

// The reply to a block read: length 17, status 0, the 16 bytes.
inline std::vector<uint8_t> ReadReply(const uint8_t *block16) {
  // Sized first: GCC 12 at -O3 misreads an insert after the two bytes as
  // out of bounds (-Warray-bounds).
  std::vector<uint8_t> reply(18);
  reply[0] = 0x11;
  std::copy(block16, block16 + 16, reply.begin() + 2);
  return reply;
}

// The replies of a card of this installation up to its installation check:
// request-all, anticollision (serial kSerial), select, authentication and the
// protected block, which deciphers to the serial and the encoder's identity.
inline std::deque<std::vector<uint8_t>> OurCardUpToTheCheck(ScriptedEncoder &encoder) {
  encoder.link().EncoderId1 = kEncoderId;
  const std::string plain = {static_cast<char>(kSerial[0]), static_cast<char>(kSerial[1]),
                             static_cast<char>(kSerial[2]), static_cast<char>(kSerial[3]),
                             static_cast<char>(kEncoderId)};
  const std::string cipher = zv::EncryptText(plain, encoder.settings().CardCheckKey);
  uint8_t protectedBlock[16] = {};
  std::memcpy(protectedBlock, cipher.data(), std::min<size_t>(cipher.size(), 16));
  return {{0x01, 0x00},
          {0x05, 0x00, kSerial[0], kSerial[1], kSerial[2], kSerial[3]},
          {0x01, 0x00},
          {0x01, 0x00},
          ReadReply(protectedBlock)};
}

}  // namespace zvfuzz

// Lock records of a data card: a card of this site that the engine accepts,
// whose image bounds the walk by the input's first byte, and whose record
// blocks (with the key loads and authentications of the walk) are answered
// by the rest of the input as a run of replies. Any records give a text of
// whole 20-digit records or result 4 with the buffer untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Des.h"
#include "The_Card.h"
#include "fuzz_encoder.h"

namespace {

constexpr uint8_t kSerial[4] = {0x11, 0x22, 0x33, 0x44};
constexpr uint8_t kEncoderId = 0x42;

std::vector<uint8_t> ReadReply(const uint8_t *block16) {
  std::vector<uint8_t> reply = {0x11, 0x00};
  reply.insert(reply.end(), block16, block16 + 16);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  zvfuzz::ScriptedEncoder &encoder = zvfuzz::ScriptedEncoder::Get();
  encoder.link().EncoderId1 = kEncoderId;
  const std::string plain = {static_cast<char>(kSerial[0]), static_cast<char>(kSerial[1]),
                             static_cast<char>(kSerial[2]), static_cast<char>(kSerial[3]),
                             static_cast<char>(kEncoderId)};
  const std::string cipher = zv::EncryptText(plain, encoder.settings().CardCheckKey);
  uint8_t protectedBlock[16] = {};
  std::memcpy(protectedBlock, cipher.data(), std::min<size_t>(cipher.size(), 16));
  uint8_t first[16] = {0x00}, second[16] = {};
  second[10] = data[0];  // image byte 27: the walk's bound
  encoder.Script({{0x01, 0x00},
                  {0x05, 0x00, kSerial[0], kSerial[1], kSerial[2], kSerial[3]},
                  {0x01, 0x00},
                  {0x01, 0x00},
                  ReadReply(protectedBlock),
                  ReadReply(first),
                  ReadReply(second)});
  for (auto &reply : zvfuzz::Replies(data + 1, size - 1)) encoder.Append(std::move(reply));
  zv::TCard card(encoder.settings(), &encoder.link());
  char buffer[zv::TCard::kRecordsBufferSize];
  std::memset(buffer, 'x', sizeof buffer);
  const uint8_t result = card.ReadRecords(buffer);
  if (result == 4) {
    if (buffer[0] != 'x') std::abort();
    return 0;
  }
  const size_t length = std::strlen(buffer);
  if (length % 20 != 0 || length >= sizeof buffer) std::abort();
  return 0;
}

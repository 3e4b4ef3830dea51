// Lock records of a data card: a card of this site that the engine accepts,
// whose image bounds the walk by the input's first byte, and whose record
// blocks (with the key loads and authentications of the walk) are answered
// by the rest of the input as a run of replies. Any records give a text of
// whole 20-digit records or result 4 with the buffer untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "card/card.h"
#include "fuzz_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  zvfuzz::ScriptedEncoder &encoder = zvfuzz::ScriptedEncoder::Get();
  std::deque<std::vector<uint8_t>> replies = zvfuzz::OurCardUpToTheCheck(encoder);
  // An image that checks, so that it is read once: byte 27 is the walk's
  // bound, byte 32 the check byte.
  uint8_t first[16] = {}, second[16] = {};
  second[10] = data[0];
  second[15] = data[0];
  replies.push_back(zvfuzz::ReadReply(first));
  replies.push_back(zvfuzz::ReadReply(second));
  for (auto &reply : zvfuzz::Replies(data + 1, size - 1)) replies.push_back(std::move(reply));
  encoder.Script(std::move(replies));
  zv::TCard card(encoder.settings(), &encoder.link());
  char buffer[zv::TCard::kRecordsBufferSize];
  std::memset(buffer, 'x', sizeof buffer);
  const uint8_t result = card.ReadRecords(buffer);
  if (result == 4) {
    if (buffer[0] != 'x') std::abort();
    return 0;
  }
  const size_t length = strnlen(buffer, sizeof buffer);
  if (length % 20 != 0 || length >= sizeof buffer) std::abort();
  return 0;
}

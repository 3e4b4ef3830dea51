/*
 * Turns bytes into hex digits and back. ParseHexBytes hands ParseHex two digits at a time and
 * gives up on the first pair that fails, so callers get the whole result or none.
 */
#include "common/hex.h"

#include <charconv>

namespace zv {
namespace {

std::string FormatHex(std::span<const uint8_t> bytes, const char (&digits)[17]) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

}  // namespace

std::optional<uint64_t> ParseHex(std::string_view digits) {
  uint64_t value = 0;
  const char *end = digits.data() + digits.size();
  // from_chars would take a leading minus for a signed type only; the
  // digits must be the whole text.
  const auto [stop, ec] = std::from_chars(digits.data(), end, value, 16);
  // The stop check refuses trailing characters, so "0x1F" fails at the x; a value beyond 64 bits
  // fails through ec.
  if (digits.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view digits) {
  // An odd count would leave half a byte; an empty text passes and gives an empty vector.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t at = 0; at < digits.size(); at += 2) {
    const auto value = ParseHex(digits.substr(at, 2));
    if (!value) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*value));
  }
  return bytes;
}

std::string UpperHex(std::span<const uint8_t> bytes) {
  return FormatHex(bytes, "0123456789ABCDEF");
}

std::string LowerHex(std::span<const uint8_t> bytes) {
  return FormatHex(bytes, "0123456789abcdef");
}

}  // namespace zv

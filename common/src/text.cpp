/*
 * Builds the public text conversions and checks on the system's Convert and ConvertStrict. Convert
 * replaces what it cannot map, while ConvertStrict fails, so the checks run it just to see whether
 * it succeeds and drop the output. UTF-16 passes through both as little-endian bytes, which
 * UnitsOfBytes and BytesOfUnits turn into code units and back.
 */
#include "common/text.h"

#include <algorithm>

#include "common/hex.h"
#include "text_convert.h"

namespace zv {

using textcore::Code;

std::string Gb2312ToUtf8(std::string_view text, std::string_view replacement) {
  return textcore::Convert(text, Code::kGb, Code::kUtf8, replacement);
}

std::string Utf8ToGb2312(std::string_view text) {
  return textcore::Convert(text, Code::kUtf8, Code::kGb, "?");
}

std::u16string Gb2312ToUtf16(std::string_view text) {
  // The replacement is '?' in UTF-16LE, bytes 3F 00; the explicit length keeps the NUL in the
  // view.
  return textcore::UnitsOfBytes(
      textcore::Convert(text, Code::kGb, Code::kUtf16, std::string_view("?\0", 2)));
}

std::string Utf16ToGb2312(std::u16string_view text) {
  return textcore::Convert(textcore::BytesOfUnits(text), Code::kUtf16, Code::kGb, "?");
}

namespace textcore {

std::u16string UnitsOfBytes(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // The casts stop a low byte of 80 or above from sign-extending over the high half.
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

std::string BytesOfUnits(std::u16string_view units) {
  std::string bytes(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return bytes;
}

}  // namespace textcore

bool IsUtf8(std::string_view text) {
  return textcore::ConvertStrict(text, Code::kUtf8, Code::kUtf16).has_value();
}

bool IsGb2312(std::string_view text) {
  // GB2312 is the part of code page 936 in rows A1-F7, columns A1-FE.
  const auto inRange = [](unsigned char b, unsigned char last) { return b >= 0xA1 && b <= last; };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) continue;
    if (i + 1 == text.size() || !inRange(lead, 0xF7) ||
        !inRange(static_cast<unsigned char>(text[i + 1]), 0xFE))
      return false;
    ++i;
  }
  // A pair within the range may still be unassigned, which only the conversion shows.
  return textcore::ConvertStrict(text, Code::kGb, Code::kUtf16).has_value();
}

std::vector<std::string> CharactersOutsideGbk(std::string_view utf8) {
  std::vector<std::string> bad;
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length, 4 for F0; a continuation byte cannot lead and gives 0.
    size_t length = byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (length == 0 || i + length > utf8.size()) length = 0;
    const std::string_view character = utf8.substr(i, length);
    // The length is tested first because the empty view of length 0 would pass IsUtf8.
    if (length == 0 || !IsUtf8(character)) {
      bad.push_back("\\x" + UpperHex(std::span(&byte, 1)));
      break;
    }
    if (!textcore::ConvertStrict(character, Code::kUtf8, Code::kGb)) {
      if (std::find(bad.begin(), bad.end(), character) == bad.end()) bad.emplace_back(character);
    }
    i += length;
  }
  return bad;
}

}  // namespace zv

/*
 * Turns a card's fields into their hexadecimal text and back, and checks the hotel identities,
 * digits and times that go into one. FormatCardText joins the fields in the order of the offset
 * table and fills in the check byte last. ParseCardText tests length, digits, present mark and
 * check byte before it reads fields by the same offsets. A change of layout must therefore touch
 * the table, the formatter and the parser together.
 */
#include "CardText.h"

#include <cctype>
#include <cstdio>

namespace telvoro {
namespace {

// Where the fields sit in the text, counted from 0.
constexpr std::size_t kPresentAt = 4, kTypeAt = 6, kHighAt = 7, kLowAt = 10, kCardNoAt = 14,
                      kDaiAt = 16, kLockAt = 18, kSerialAt = 24, kDetailAt = 32, kOptionAt = 42,
                      kCheckAt = 44, kUidAt = 46, kIssuedAt = 54;

std::string Hex(uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

// Takes valid digits for granted, so ParseCardText runs IsHexText first. Up to eight digits fit
// the result; "1F" gives 1 * 16 + 15 = 31.
uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

// Exclusive OR of the bytes that the check byte covers.
uint8_t CheckByte(std::string_view text) {
  uint8_t check = 0;
  for (std::size_t at = kTypeAt; at + 1 < kCardTextLength; at += 2) {
    // Skipping its own place gives the same result before and after the byte is filled in, so
    // formatter and parser can share this function.
    if (at == kCheckAt) continue;
    check ^= static_cast<uint8_t>(HexValue(text.substr(at, 2)));
  }
  return check;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int32_t Card::hotel() const {
  // The mask drops the deadlock flag in bit 15, so H 1 with low word 0x8001 still gives 65537.
  return static_cast<int32_t>(hotelHigh * 65536 + (hotelLow & 0x3FFF));
}

Card BlankCard(uint32_t uid) {
  Card card;
  card.uid = uid;
  return card;
}

std::optional<std::pair<uint32_t, uint16_t>> SplitHotel(int32_t coID) {
  if (coID < 0) return std::nullopt;
  auto high = static_cast<uint32_t>(coID) >> 16;
  auto low = static_cast<uint32_t>(coID) & 0xFFFF;
  // H has 12 bits and L 14: 65537 splits into 1 and 1, while 16384 (0x4000) is refused because its
  // low word reaches bit 14.
  if (high > 0xFFF || low > 0x3FFF) return std::nullopt;
  return std::make_pair(high, static_cast<uint16_t>(low));
}

std::string FormatCardText(const Card &card) {
  std::string text = "010001";
  text += card.type;
  text += Hex(card.hotelHigh, 3) + Hex(card.hotelLow, 4) + Hex(card.cardNo, 2) + Hex(card.dai, 2);
  text += Upper(card.lockNo) + Hex(card.serial, 8) + Upper(card.detail) + Hex(card.option, 2);
  // The "00" holds the check byte's place, so that the fields after it land on their offsets.
  text += "00" + Hex(card.uid, 8) + Upper(card.issued);
  text.replace(kCheckAt, 2, Hex(CheckByte(text), 2));
  return text;
}

std::optional<Card> ParseCardText(std::string_view text) {
  if (!IsHexText(text, kCardTextLength) || text.substr(kPresentAt, 2) != "01") return std::nullopt;
  if (HexValue(text.substr(kCheckAt, 2)) != CheckByte(text)) return std::nullopt;
  std::string upper = Upper(text);
  std::string_view t = upper;
  Card card;
  card.type = t[kTypeAt];
  card.hotelHigh = HexValue(t.substr(kHighAt, 3));
  card.hotelLow = static_cast<uint16_t>(HexValue(t.substr(kLowAt, 4)));
  card.cardNo = static_cast<uint8_t>(HexValue(t.substr(kCardNoAt, 2)));
  card.dai = static_cast<uint8_t>(HexValue(t.substr(kDaiAt, 2)));
  card.lockNo = t.substr(kLockAt, 6);
  card.serial = HexValue(t.substr(kSerialAt, 8));
  card.detail = t.substr(kDetailAt, 10);
  card.option = static_cast<uint8_t>(HexValue(t.substr(kOptionAt, 2)));
  card.uid = HexValue(t.substr(kUidAt, 8));
  card.issued = t.substr(kIssuedAt, 10);
  return card;
}

// 14 characters and 50 zeros make 64. The 00 at the present mark makes ParseCardText refuse this
// text.
std::string NoCardText() { return "010000AAAAAAAA" + std::string(50, '0'); }

bool IsHexText(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsTimeText(std::string_view text) {
  if (text.size() != 10) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  int month = two(2), day = two(4), hour = two(6), minute = two(8);
  // Each part is checked on its own, so day 31 passes in every month.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59;
}

}  // namespace telvoro

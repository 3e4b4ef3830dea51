// The card-data text of the simulated encoder: the card's fields, and their
// 64-character hexadecimal form (laid out in telvoro.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvoro {

inline constexpr std::size_t kCardTextLength = 64;
inline constexpr char kBlankType = 'F';
inline constexpr char kGuestType = '6';
inline constexpr char kLimitType = '4';

// Fields of a card, as texts where the card keeps digits; the defaults are
// those of a blank card.
struct Card {
  char type = kBlankType;             // card-type code '0'-'9', 'A'-'F'
  uint32_t hotelHigh = 0xFFF;         // H, 12 bits
  uint16_t hotelLow = 0xFFFF;         // bit 15 deadlock flag, bits 13-0 L
  uint8_t cardNo = 0xFF;              // 0-15 on a written card
  uint8_t dai = 0xFF;                 // guest generation
  std::string lockNo = "FFFFFF";      // six hexadecimal digits
  uint32_t serial = 0xFFFFFFFF;       // serial number given at every write
  std::string detail = "FFFFFFFFFF";  // check-out time or barred serial, ten digits
  uint8_t option = 0xFF;              // the caller's option byte
  uint32_t uid = 0;                   // unique number, fixed per card
  std::string issued = "FFFFFFFFFF";  // issue time YYMMDDHHMM

  bool blank() const { return type == kBlankType; }
  // The hotel identity H * 65536 + L.
  int32_t hotel() const;
};

// The blank card with unique number `uid`.
Card BlankCard(uint32_t uid);

// Splits a hotel identity into H and L; nullopt when it has no such form.
std::optional<std::pair<uint32_t, uint16_t>> SplitHotel(int32_t coID);

std::string FormatCardText(const Card &card);
// nullopt unless `text` is a valid card-data text.
std::optional<Card> ParseCardText(std::string_view text);

// What ReadCard gives when no card lies on the encoder.
std::string NoCardText();

// True when `text` is `length` characters of the digits allowed.
bool IsHexText(std::string_view text, std::size_t length);
bool IsTimeText(std::string_view text);  // YYMMDDHHMM with sane ranges

}  // namespace telvoro

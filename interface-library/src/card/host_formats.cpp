// The texts the card exports hand to hosts, and the date text they take.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "card/card.h"
#include "card/host_formats.h"
#include "common/hex.h"
#include "core/card_types.h"
#include "core/failure.h"
#include "core/strings.h"

namespace zv {
namespace {

// The year within its century, 0-99 also for years before 0.
int YearOfCentury(const DateTimeParts &p) {
  // C++ remainders keep the sign, so year -1 gives -1 first; adding 100 turns it into 99, while
  // 2024 still gives 24.
  return (static_cast<int>(p.date.year()) % 100 + 100) % 100;
}

int Month(const DateTimeParts &p) {
  return static_cast<int>(static_cast<unsigned>(p.date.month()));
}
int Day(const DateTimeParts &p) { return static_cast<int>(static_cast<unsigned>(p.date.day())); }

// Digits only: a signed piece ("-2") would give a year that no date text
// and no card byte can hold.
int DateTextPiece(std::string_view text, size_t position) {
  const std::string_view piece = CopyText(text, position, 2);
  // An empty piece passes this test, since it has no character that fails, and is left to
  // ParseDecimalInt32 to judge.
  const bool digits =
      std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto value = digits ? ParseDecimalInt32(piece) : std::nullopt;
  if (!value) throw Failure(ZV_REASON_ARGUMENT, "'" + std::string(text) + "' is not a date text");
  return *value;
}

std::string RoomDigits(const TCard &card) {
  // Building 1, floor 12, room 5 give "001012005". ZeroPad cuts longer numbers to three digits and
  // throws for negative ones, so the length is always nine.
  return TCard::ZeroPad(3, card.Building) + TCard::ZeroPad(3, card.Floor) +
         TCard::ZeroPad(3, card.Room);
}

}  // namespace

// 2024-03-05 09:07 gives "2403050907". ParseDateText reads every year as 20yy, so a 1999 date
// would come back as 2099.
std::string DateText(OleDate d) {
  const DateTimeParts p = SplitOleDate(d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", YearOfCentury(p), Month(p), Day(p),
                p.hour, p.minute);
  return text;
}

std::string ReplyDateTime(OleDate d) {
  const DateTimeParts p = SplitOleDate(d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", static_cast<int>(p.date.year()),
                Month(p), Day(p), p.hour, p.minute);
  return text;
}

std::string RoomAndTimesText(const TCard &card) {
  // There are no separators, so the fixed width of each part is all a reader can cut by.
  return RoomDigits(card) + DateText(card.CheckIn) + DateText(card.CheckOut);
}

// Only the type and chain number are labelled; the other values are known by their position, so
// their order is part of the format.
std::string ReadReplyText(const TCard &card, std::string_view chainNo) {
  // Appended piece by piece: GCC 12 at -O3 misreads chains of "literal" +
  // std::string as overlapping copies (-Wrestrict).
  std::string reply = "{type:1,chainNo:";
  const auto quoted = [&reply](std::string_view value) {
    reply += '"';
    reply += value;
    reply += '"';
  };
  quoted(chainNo);
  reply += ',';
  quoted(RoomDigits(card));
  reply += ',';
  quoted(ReplyDateTime(card.CheckIn));
  reply += ',';
  quoted(ReplyDateTime(card.CheckOut));
  reply += ',';
  // Decimal here, whereas CardSummaryText gives the same number in hexadecimal.
  quoted(std::to_string(card.CardNumber));
  reply += '}';
  return reply;
}

std::string CardNumberHex(const TCard &card, int digits) {
  char text[32];
  // `digits` is a minimum and cuts nothing: with 4, 0x2F gives "002F" and 0x1A2B3C gives "1A2B3C".
  std::snprintf(text, sizeof text, "%0*llX", digits,
                static_cast<unsigned long long>(card.CardNumber));
  return text;
}

std::string CardSummaryText(const TCard &card) {
  // IssueData stores a type-15 card as type 8 with the cleaner byte set and
  // no building.
  const bool type15 = card.CardType == kTimeSegmentCard && card.Building == 0 && card.Cleaner != 0;
  const int32_t type = type15 ? kCleanerTimeCard : card.CardType;
  // Tested on the adjusted type, so a card stored as type 8 with cleaner 7 and no building shows
  // "7" as its place instead of building-floor-room.
  const bool cleaner = type == kCleanerCard || type == kCleanerTimeCard;
  std::string place = std::to_string(cleaner ? card.Cleaner : card.Building);
  if (!cleaner) {
    place += '-';
    place += std::to_string(card.Floor);
    place += '-';
    place += std::to_string(card.Room);
  }
  std::string summary = "T";
  // Every element must be a std::string for the braced list to have one type, hence the wrapped
  // literals. The L flag comes from image byte 2, where BuildHeader adds 0x80 for IssueTypeFlag 1,
  // because ParseImage does not restore that field.
  for (const std::string &piece :
       {std::to_string(type), std::string("|R"), place, std::string("|S"),
        std::to_string(card.SubRoom), std::string("|C"), CardNumberHex(card, 4), std::string("|D"),
        DateText(card.CheckIn), std::string("|O"), DateText(card.CheckOut), std::string("|L"),
        std::string((card.Byte(2) & 0x80) != 0 ? "1" : "0")}) {
    summary += piece;
  }
  return summary;
}

std::string MaskedImageHex(std::array<uint8_t, 32> image, uint8_t mask) {
  // The image is a copy, so the caller's bytes stay unmasked. Applying the same mask again
  // restores them.
  for (uint8_t &b : image) b ^= mask;
  return UpperHex(image);
}

OleDate ParseDateText(std::string_view text) {
  // Pieces that are not digits throw here, before any replacement. "2413321061" has month 13, day
  // 32 and minute 61, and becomes 2024-01-01 10:00.
  const int year = 2000 + DateTextPiece(text, 0);
  int month = DateTextPiece(text, 2);
  int day = DateTextPiece(text, 4);
  int hour = DateTextPiece(text, 6);
  int minute = DateTextPiece(text, 8);
  if (month == 0 || month > 12) month = 1;
  if (day == 0 || day > 31) day = 1;
  if (hour > 24) hour = 0;
  if (minute > 60) minute = 0;
  // The day test above ignores month lengths, so 30 February gets this far and is refused by the
  // empty result.
  const auto date = MakeOleDate(year, month, day, hour, minute, 0);
  if (!date)
    throw Failure(ZV_REASON_ARGUMENT, "'" + std::string(text) + "' is no real date and time");
  return *date;
}

std::string_view CopyText(std::string_view text, size_t pos, size_t count) {
  // substr throws when pos lies beyond the end, so that case is caught first. The view points into
  // the caller's text and must not outlive it.
  return pos < text.size() ? text.substr(pos, count) : std::string_view();
}

int32_t ParseNumber(std::string_view text, std::string_view what) {
  const auto value = ParseDecimalInt32(text);
  if (!value)
    throw Failure(ZV_REASON_ARGUMENT,
                  std::string(what) + " '" + std::string(text) + "' is not a number");
  return *value;
}

}  // namespace zv

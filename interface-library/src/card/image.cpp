// The card image and card types: building the 32 bytes from the fields,
// writing and erasing them, and parsing an image back into fields.
//
// Image (bytes 1-16 in block S*4+1, 17-32 in block S*4+2):
//   1      card type x 16 + card_type of its table entry; FF blank
//   2      card_status + StatusByte (+ 0x80 when IssueTypeFlag is 1)
//   3-7    check-in:  year-2000 month day hour minute
//   8-12   check-out: same
//   13-17  place bytes by card type
//   18-23  card type 12: site key bytes 1 2 3 1 2 3
//   24-29  set by the issuing exports; 27 bounds a data card's record walk
//   30-31  site key bytes 2 3 (every card that is not blank)
//   32     XOR of bytes 1-31
// A time-segment card (byte 1 = 0x8n, byte 2 = 16) holds eight hour/minute
// pairs in bytes 8-23 and four day masks in bytes 24-27 instead.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "card/card.h"
#include "core/card_types.h"
#include "core/failure.h"
#include "link/encoder_link.h"
#include "settings/settings.h"

namespace zv {
namespace {

// The exclusive OR of image bytes 1-31.
uint8_t CheckByte(const TCard &card) {
  uint8_t check = 0;
  for (int n = 1; n <= 31; ++n) check ^= card.Byte(n);
  return check;
}

// Image byte 2 of a time-segment card (type 8).
constexpr uint8_t kTimeSegmentStatus = 16;

std::string DateText(int year, int month, int day, int hour, int minute) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  return text;
}

// Bytes first..first+4 as year-2000, month, day, hour, minute, after the
// replacements that old encoders' out-of-range bytes need.
OleDate ImageDate(const TCard &card, int first) {
  const int year = 2000 + card.Byte(first);
  int month = card.Byte(first + 1);
  if (month == 0 || month > 12) month = 1;
  int day = card.Byte(first + 2);
  if (day == 0 || day > CardMonthLength(month)) day = 1;
  int hour = card.Byte(first + 3);
  if (hour >= 24) hour = 1;
  int minute = card.Byte(first + 4);
  if (minute > 60) minute = 1;
  const std::optional<OleDate> date = MakeOleDate(year, month, day, hour, minute, 0);
  if (!date) {
    throw Failure(ZV_REASON_CARD, "card image bytes " + std::to_string(first) + "-" +
                                      std::to_string(first + 4) + " give " +
                                      DateText(year, month, day, hour, minute) +
                                      ", which is no real date and time");
  }
  return *date;
}

// The parts of a date-time down to the minute. The clock keeps whole
// milliseconds; below the minute everything is dropped, not rounded.
void LayDate(TCard &card, int first, OleDate value, const char *name) {
  using namespace std::chrono;
  if (!IsOleDate(value))
    throw Failure(ZV_REASON_ARGUMENT, std::string(name) + " is not a date-time");
  const double whole = std::trunc(value);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  const milliseconds sinceMidnight{std::llround(std::fabs(value - whole) * 86400000.0)};
  const sys_time<milliseconds> at =
      sys_days{year{1899} / December / 30} + days{static_cast<int64_t>(whole)} + sinceMidnight;
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<minutes> time{floor<minutes>(at - day)};
  card.Byte(first) = static_cast<uint8_t>(static_cast<int>(date.year()) - 2000);
  card.Byte(first + 1) = static_cast<uint8_t>(static_cast<unsigned>(date.month()));
  card.Byte(first + 2) = static_cast<uint8_t>(static_cast<unsigned>(date.day()));
  card.Byte(first + 3) = static_cast<uint8_t>(time.hours().count());
  card.Byte(first + 4) = static_cast<uint8_t>(time.minutes().count());
}

}  // namespace

void TCard::Clear() {
  CardType = 0;
  TypeCode = 0;
  IssueTypeFlag = 0;
  CardNumber = 0;
  Building = 0;
  Floor = 0;
  Room = 0;
  SubRoom = 0;
  Cleaner = 0;
  StatusByte = 0;
  Image.fill(0);
}

void TCard::BuildHeader() {
  if (CardType < 0 || CardType >= kCardTypeCount) {
    throw Failure(ZV_REASON_ARGUMENT, "card type " + std::to_string(CardType) + " is outside 0-" +
                                          std::to_string(kCardTypeCount - 1));
  }
  const CardTypeEntry &entry = settings().CardTypeTable[static_cast<size_t>(CardType)];
  Byte(1) = static_cast<uint8_t>(entry.card_type + CardType * 16);
  Byte(2) = static_cast<uint8_t>(entry.card_status + StatusByte);
  if (IssueTypeFlag == 1) Byte(2) = static_cast<uint8_t>(Byte(2) + 0x80);
  if (CardType == kSiteKeyCard) {
    const std::array<uint8_t, 4> &siteKey = Link().SiteKey;
    for (int i = 0; i < 6; ++i) Byte(18 + i) = siteKey[static_cast<size_t>(i % 3)];
  }
}

void TCard::BuildPlace() {
  switch (CardType) {
    case kGuestCard:
      Byte(13) = Building;
      Byte(14) = Floor;
      Byte(15) = Room;
      Byte(16) = SubRoom;
      break;
    case kFloorCard:
      Byte(13) = Building;
      Byte(14) = Floor;
      break;
    case kCleanerCard:
      Byte(17) = Cleaner;
      break;
    case kBuildingCard:
      Byte(13) = Building;
      break;
    case kRoomCleanerCard:
      Byte(13) = Building;
      Byte(14) = Floor;
      Byte(15) = Room;
      Byte(16) = Cleaner;
      break;
    default:
      break;
  }
}

void TCard::BuildTimes() {
  LayDate(*this, 3, CheckIn, "CheckIn");
  LayDate(*this, 8, CheckOut, "CheckOut");
}

void TCard::BuildImage() {
  BuildHeader();
  BuildPlace();
  BuildTimes();
}

void TCard::CompleteImage() {
  if (Byte(1) != kBlankMark) {
    Byte(30) = Link().SiteKey[1];
    Byte(31) = Link().SiteKey[2];
  }
  Byte(32) = CheckByte(*this);
}

uint8_t TCard::OpenSector() {
  const uint8_t selected = SelectCard();
  if (selected != rcOk) return selected;
  return Authenticate(kKeyB) == 1 ? rcAuthFailed : rcOk;
}

void TCard::LayErasedImage() {
  Clear();
  Byte(1) = kBlankMark;
  for (int n = 4; n <= 16; ++n) Byte(n) = kBlankMark;
  for (int n = 21; n <= 32; ++n) Byte(n) = kBlankMark;
}

bool TCard::ImageChecks() const { return Byte(32) == CheckByte(*this); }

void TCard::ParseImage() {
  CardType = Byte(1) / 16;
  TypeCode = Byte(1) % 16;
  StatusByte = Byte(2);
  if (StatusByte == kTimeSegmentStatus && CardType == kTimeSegmentCard) {
    for (int k = 1; k <= 8; ++k) {
      const int hour = Byte(6 + 2 * k);
      const int minute = Byte(7 + 2 * k);
      const std::optional<OleDate> time = MakeOleDate(2000, 1, 1, hour, minute, 0);
      if (!time) {
        throw Failure(ZV_REASON_CARD, "time-segment card time " + std::to_string(k) + " (" +
                                          std::to_string(hour) + ":" + std::to_string(minute) +
                                          ") is no time of day");
      }
      SegmentTimes[static_cast<size_t>(k - 1)] = *time;
    }
    for (int k = 1; k <= 4; ++k) DayMasks[static_cast<size_t>(k - 1)] = ByteBits(Byte(23 + k));
    return;
  }
  CheckIn = ImageDate(*this, 3);
  CheckOut = ImageDate(*this, 8);
  Building = Byte(13);
  Floor = Byte(14);
  Room = Byte(15);
  SubRoom = Byte(16);
  Cleaner = Byte(17);
}

std::string TCard::ZeroPad(int width, int64_t number) {
  if (width < 1 || width > 8 || number < 0) {
    throw Failure(ZV_REASON_ARGUMENT, "ZeroPad needs a width of 1-8 and a non-negative number");
  }
  std::string digits = std::to_string(number);
  const auto w = static_cast<size_t>(width);
  if (digits.size() >= w) return digits.substr(0, w);
  return std::string(w - digits.size(), '0') + digits;
}

std::string TCard::ByteBits(uint8_t value) {
  std::string bits(8, '0');
  for (int i = 0; i < 8; ++i)
    if (value & (0x80 >> i)) bits[static_cast<size_t>(i)] = '1';
  return bits;
}

}  // namespace zv

// The 18 card types: the index into the card-type table (sections 0-17 of
// SetCard.ini) and the high four bits of image byte 1, so that only 0-15 can
// be told apart on a card. Hosts name a type by its number (IssueData's T
// field, ReadData's T); these names are the library's and its tools' own.
// A type without a rule of its own is made by its table entry alone.
#pragma once

#include <cstdint>

namespace zv {

enum CardTypeIndex : int32_t {
  kGuestCard = 0,  // building, floor, room and sub-room
  kCardType1 = 1,
  kCardType2 = 2,
  kFloorCard = 3,     // building and floor
  kCleanerCard = 4,   // the cleaner number, in byte 17
  kBuildingCard = 5,  // building
  kCardType6 = 6,
  kCardType7 = 7,
  kTimeSegmentCard = 8,  // with byte 2 = 16 eight times of day; IssueData lays bytes 13-15
  kCardType9 = 9,
  kWeekdayCard = 10,  // the check-out year is 2000 + the check-in weekday; byte 28 = 1
  kCardType11 = 11,
  kSiteKeyCard = 12,      // the site key in bytes 18-23; its trailer keeps the transport key
  kSwitchCard = 13,       // IssueData's room text "0" or "1" switches its entry's card_type
  kRoomCleanerCard = 14,  // building, floor, room and the cleaner number in byte 16
  kCleanerTimeCard = 15,  // the cleaner number in byte 17, stored as type 8
  kHeaderF0Card = 16,     // image byte 1 is F0 whatever the table says
  kCardType17 = 17,
};

inline constexpr int kCardTypeCount = 18;

}  // namespace zv

// The 18 card types by the library's own names, defined from zv_card_type of
// zomvara.h so that the library, the tool and hosts share one set of numbers.
#pragma once

#include <cstdint>

#include "zomvara.h"

namespace zv {

enum CardTypeIndex : int32_t {
  kGuestCard = ZV_CARD_GUEST,
  kCardType1 = ZV_CARD_TYPE_1,
  kCardType2 = ZV_CARD_TYPE_2,
  kFloorCard = ZV_CARD_FLOOR,
  kCleanerCard = ZV_CARD_CLEANER,
  kBuildingCard = ZV_CARD_BUILDING,
  kCardType6 = ZV_CARD_TYPE_6,
  kCardType7 = ZV_CARD_TYPE_7,
  kTimeSegmentCard = ZV_CARD_TIME_SEGMENT,
  kCardType9 = ZV_CARD_TYPE_9,
  kWeekdayCard = ZV_CARD_WEEKDAY,
  kCardType11 = ZV_CARD_TYPE_11,
  kSiteKeyCard = ZV_CARD_SITE_KEY,
  kSwitchCard = ZV_CARD_SWITCH,
  kRoomCleanerCard = ZV_CARD_ROOM_CLEANER,
  kCleanerTimeCard = ZV_CARD_CLEANER_TIME,
  kHeaderF0Card = ZV_CARD_HEADER_F0,
  kCardType17 = ZV_CARD_TYPE_17,
};

inline constexpr int kCardTypeCount = ZV_CARD_TYPE_COUNT;

}  // namespace zv

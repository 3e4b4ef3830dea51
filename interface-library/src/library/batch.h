// Batch issuing for the library's exports: the work of MoreCard and MoreRoom,
// and a host's own statements on the register. Every function here needs
// the library lock held.
#pragma once

#include <cstdint>

#include "register/batch_bookkeeping.h"
#include "settings/settings.h"

namespace zv {

// The codes and names a batch stores, from `settings`.
BatchCodes BatchCodesOf(const Settings &settings);

// MoreCard's work: `cardCount` cards for one room. The number of cards
// written and recorded, also when an error ended the batch.
int32_t MoreCardLocked(const unsigned char *roomNo, const unsigned char *ownName,
                       const unsigned char *operatorName, int32_t loss, uint8_t cardCount,
                       double checkIn, double checkOut);

// MoreRoom's work: one card for each room of a comma-separated list. The
// number of cards, the open's code, or 10 when the batch failed.
int32_t MoreRoomLocked(const unsigned char *roomList, const unsigned char *ownName,
                       const unsigned char *operatorName, int32_t loss, double checkIn,
                       double checkOut);

// Sql_link (a select) and Sql_Exec for a host: one statement on a register
// opened for the call; `rows` gets the rows found or changed. 1, or 0 with
// the failure noted.
uint8_t RunHostStatement(const char *statement, int32_t *rows, bool select);

}  // namespace zv

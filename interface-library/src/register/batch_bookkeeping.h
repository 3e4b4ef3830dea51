// The register's side of batch issuing (MoreCard, MoreRoom): the room a
// card is written for, and the bookkeeping of every card written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/date.h"

namespace zv {

class TDataM;
class TQuery;

// The status codes and guest card name a batch stores, from the settings of
// the load its OpenPort made.
struct BatchCodes {
  std::string roomEmpty, roomUsed, cardAvailable, cardCancelled;
  std::string guestCardName;
};

class BatchRegister {
 public:
  BatchRegister(TDataM &db, BatchCodes codes);

  // Where a room's cards open doors: single bytes of the card image.
  struct Place {
    uint8_t building = 0, floor = 0, room = 0;
  };
  // One card's transaction, in the order its work needs: BeginCard (the
  // valid record of the card's previous content is looked up, and the rooms
  // the card touches are locked in room_no order), RoomForCard, the card
  // write, RecordWritten, then CommitCard, or AbandonCard on any failure.
  void BeginCard(const std::string &roomNo, const std::string &previousHex);
  void CommitCard();
  void AbandonCard() noexcept;

  // The room lookup of one card. nullopt when the room has no row. With
  // `loss` set the room's losttime becomes now; without it the stored
  // losttime must read as a date-time. max_num must read as a number.
  // Raises DatabaseError otherwise.
  std::optional<Place> RoomForCard(const std::string &roomNo, int32_t loss);

  struct WrittenCard {
    std::string roomNo, ownName, operatorName;  // GB2312
    int32_t loss = 0;
    std::string previousHex;          // the card's ImageHex before the write; empty: unknown
    std::array<uint8_t, 32> image{};  // as written, check byte included
    OleDate checkIn = 0, checkOut = 0;
  };
  // Bookkeeping of a card just written, inside its transaction: the valid
  // record of its previous content is cancelled and its room counted down,
  // a new record is inserted and its room counted up. Raises DatabaseError.
  void RecordWritten(const WrittenCard &card);

  // The whole bookkeeping of a card as one transaction of its own. Raises
  // DatabaseError, with nothing of this card stored.
  void RecordCard(const WrittenCard &card);

 private:
  void UpdateRoomCount(const std::string &roomNo, int64_t cards, const std::string &status);
  // The valid record of `hex`; the query is empty when there is none.
  TQuery &ValidRecordOf(const std::string &hex);

  TDataM &db_;
  BatchCodes codes_;
};

}  // namespace zv

// The register's side of batch issuing (MoreCard, MoreRoom): the room a
// card is written for, and the bookkeeping of every card written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "OleDate.h"

namespace zv {

class TDataM;
struct Settings;

class BatchRegister {
 public:
  // The status codes and card-type name are taken from `settings` now: the
  // batch keeps the values of the load its OpenPort made.
  BatchRegister(TDataM &db, const Settings &settings);

  // Where a room's cards open doors: single bytes of the card image.
  struct Place {
    uint8_t building = 0, floor = 0, room = 0;
  };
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
  // Bookkeeping of a card just written, in one transaction: the valid record
  // of its previous content is cancelled and its room counted down, a new
  // record is inserted and its room counted up. Raises DatabaseError, with
  // nothing of this card stored.
  void RecordCard(const WrittenCard &card);

 private:
  void UpdateRoomCount(const std::string &roomNo, int64_t cards, const std::string &status);

  TDataM &db_;
  std::string roomEmpty_, roomUsed_, cardAvailable_, cardCancelled_;
  std::string guestCardName_;
};

}  // namespace zv

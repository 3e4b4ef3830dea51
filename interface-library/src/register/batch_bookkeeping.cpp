// The register's side of batch issuing: the room a card is written for, and
// the bookkeeping of every card written.
#include "register/batch_bookkeeping.h"

#include <utility>

#include "common/hex.h"
#include "core/card_types.h"
#include "register/queries.h"

namespace zv {

// Keeps the register in step with the cards being written, working through the query objects of a
// TDataM that is held by reference and must outlive this object. BeginCard opens a card's
// transaction and locks its rooms, RecordWritten swaps the old record for a new one and adjusts
// the room counts, and CommitCard or AbandonCard ends it. RecordCard runs that sequence itself,
// without the room lookup.
BatchRegister::BatchRegister(TDataM &db, BatchCodes codes) : db_(db), codes_(std::move(codes)) {}

std::optional<BatchRegister::Place> BatchRegister::RoomForCard(const std::string &roomNo,
                                                               int32_t loss) {
  TQuery &row = db_.Q_roomlink;
  // A lookup that failed is a database error, not a missing room.
  if (!Sql_link(sql::kRoomLookup, row, {{"room_no", roomNo}})) {
    throw DatabaseError("the card register could not look up room " + roomNo);
  }
  if (row.IsEmpty()) return std::nullopt;
  const Place place{static_cast<uint8_t>(row.FieldByName("building_id").AsInteger()),
                    static_cast<uint8_t>(row.FieldByName("floor").AsInteger()),
                    static_cast<uint8_t>(row.FieldByName("room_no_id").AsInteger())};
  row.FieldByName("max_num").AsInteger();  // read as the card system always has; unused
  if (loss != 0) {
    // Inside a transaction begun by BeginCard, AbandonCard takes this change back too.
    db_.Q_update.ExecSQL(sql::kLossTime, {{"lostdate", SqlDate{LocalNow()}}, {"croom_no", roomNo}});
  } else {
    // Read only for its check: a stored value that is no date-time raises an error before the
    // place is returned.
    row.FieldByName("losttime").AsDateTime();
  }
  return place;
}

void BatchRegister::UpdateRoomCount(const std::string &roomNo, int64_t cards,
                                    const std::string &status) {
  db_.Q_update.ExecSQL(sql::kRoomCount,
                       {{"tmpnum", cards}, {"roomstatus", status}, {"roomid", roomNo}});
}

// Matches the available code as well as the content, so a cancelled record is not found again. The
// result sits in the shared Q_cardlog, and the next call replaces it.
TQuery &BatchRegister::ValidRecordOf(const std::string &hex) {
  TQuery &old = db_.Q_cardlog;
  old.Open(sql::kCardLog, {{"carddatehex", hex}, {"tmp_avail", codes_.cardAvailable}});
  return old;
}

void BatchRegister::BeginCard(const std::string &roomNo, const std::string &previousHex) {
  db_.Begin();
  try {
    std::vector<std::string> rooms{roomNo};
    // Without the previous content there is no record to find: an empty text
    // must never match (and cancel) another card's record.
    if (!previousHex.empty()) {
      TQuery &old = ValidRecordOf(previousHex);
      if (!old.IsEmpty()) rooms.push_back(old.FieldByName("room_no").AsString());
    }
    // Both rooms go in one call so that they can be put in order. Locked one by one, a card moving
    // from 101 to 102 and another moving back could wait on each other.
    db_.link->LockRooms(std::move(rooms));
  } catch (...) {
    db_.Rollback();
    throw;
  }
}

void BatchRegister::CommitCard() { db_.Commit(); }

void BatchRegister::AbandonCard() noexcept { db_.Rollback(); }

void BatchRegister::RecordWritten(const WrittenCard &card) {
  const OleDate now = LocalNow();
  TQuery &room = db_.Q_room;
  if (!card.previousHex.empty()) {
    TQuery &old = ValidRecordOf(card.previousHex);
    if (!old.IsEmpty()) {
      // Copied out because both the room lookup and the count update below need it.
      const std::string oldRoom = old.FieldByName("room_no").AsString();
      db_.Q_update.ExecSQL(sql::kCancel, {{"tmp_cancel", codes_.cardCancelled},
                                          {"cancel_time", SqlDate{now}},
                                          {"Current_Operator", card.operatorName},
                                          {"carddatehex", card.previousHex},
                                          {"tmp_avail", codes_.cardAvailable}});
      room.Open(sql::kRoomRow, {{"tmp_roomno", oldRoom}});
      // Only guest cards count towards a room; a record of another type is cancelled without
      // touching card_num.
      if (!room.IsEmpty() && old.FieldByName("card_type").AsInteger() == kGuestCard) {
        const int64_t n = room.FieldByName("card_num").AsInteger();
        // With 3 cards the count becomes 2 and the status stays; with 1 it becomes 0 and the room
        // turns empty; a count of 0 stays 0.
        UpdateRoomCount(
            oldRoom, n > 0 ? n - 1 : 0,
            n == 1 ? codes_.roomEmpty : room.FieldByName("room_status_code").AsString());
      }
    }
  }
  db_.Q_insert.ExecSQL(sql::kInsert, {{"cardnum", std::to_string(card.image[1])},
                                      {"publishtime", SqlDate{now}},
                                      {"operator", card.operatorName},
                                      {"status", codes_.cardAvailable},
                                      {"checkin", SqlDate{card.checkIn}},
                                      {"checkout", SqlDate{card.checkOut}},
                                      {"ownname", card.ownName},
                                      {"cardtype", std::to_string(kGuestCard)},
                                      {"cardname", codes_.guestCardName},
                                      {"roomno", card.roomNo},
                                      {"loss", int64_t{card.loss}},
                                      {"cardhex", UpperHex(card.image)}});
  // Opened again after the countdown, so a card rewritten for the same room nets out: a count of 1
  // drops to 0 and empty, then returns to 1 and used.
  room.Open(sql::kRoomRow, {{"tmp_roomno", card.roomNo}});
  if (!room.IsEmpty()) {
    UpdateRoomCount(card.roomNo, int64_t{room.FieldByName("card_num").AsInteger()} + 1,
                    codes_.roomUsed);
  }
}

void BatchRegister::RecordCard(const WrittenCard &card) {
  // Stays outside the try because BeginCard rolls back its own failures.
  BeginCard(card.roomNo, card.previousHex);
  try {
    RecordWritten(card);
    CommitCard();
  } catch (...) {
    AbandonCard();
    throw;
  }
}

}  // namespace zv

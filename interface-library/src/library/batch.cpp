// Batch issuing: MoreCard (several cards for one room) and MoreRoom (one
// card for each room of a list), the register's bookkeeping of every card
// written, and the exported query functions Sql_link and Sql_Exec.
//
// A batch opens the register first, then the link, and between cards asks
// the user for the next one through the message handler. Each card's
// bookkeeping is one transaction, so a batch that ends early keeps every
// earlier card's records and counts whole.
#include "Un_main_batch.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "CardTypes.h"
#include "Progress.h"
#include "Text.h"
#include "Texts.h"
#include "Un_main.h"
#include "Un_main_cards.h"
#include "Un_main_link.h"
#include "f_datam.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "zomvara.h"

namespace zv {

// --- BatchRegister ------------------------------------------------------------

BatchRegister::BatchRegister(TDataM &db, const Settings &settings)
    : db_(db),
      roomEmpty_(settings.room_empty),
      roomUsed_(settings.room_used),
      cardAvailable_(settings.GC_AVAILABLE),
      cardCancelled_(settings.GC_ISCANCEL),
      guestCardName_(settings.CardTypeTable[kGuestCard].card_name) {}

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
    db_.Q_update.ExecSQL(sql::kLossTime, {{"lostdate", SqlDate{LocalNow()}}, {"croom_no", roomNo}});
  } else {
    row.FieldByName("losttime").AsDateTime();
  }
  return place;
}

void BatchRegister::UpdateRoomCount(const std::string &roomNo, int64_t cards,
                                    const std::string &status) {
  db_.Q_update.ExecSQL(sql::kRoomCount,
                       {{"tmpnum", cards}, {"roomstatus", status}, {"roomid", roomNo}});
}

TQuery &BatchRegister::ValidRecordOf(const std::string &hex) {
  TQuery &old = db_.Q_cardlog;
  old.Open(sql::kCardLog, {{"carddatehex", hex}, {"tmp_avail", cardAvailable_}});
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
      const std::string oldRoom = old.FieldByName("room_no").AsString();
      db_.Q_update.ExecSQL(sql::kCancel, {{"tmp_cancel", cardCancelled_},
                                          {"cancel_time", SqlDate{now}},
                                          {"Current_Operator", card.operatorName},
                                          {"carddatehex", card.previousHex},
                                          {"tmp_avail", cardAvailable_}});
      room.Open(sql::kRoomRow, {{"tmp_roomno", oldRoom}});
      if (!room.IsEmpty() && old.FieldByName("card_type").AsInteger() == kGuestCard) {
        const int64_t n = room.FieldByName("card_num").AsInteger();
        UpdateRoomCount(oldRoom, n > 0 ? n - 1 : 0,
                        n == 1 ? roomEmpty_ : room.FieldByName("room_status_code").AsString());
      }
    }
  }
  db_.Q_insert.ExecSQL(sql::kInsert, {{"cardnum", std::to_string(card.image[1])},
                                      {"publishtime", SqlDate{now}},
                                      {"operator", card.operatorName},
                                      {"status", cardAvailable_},
                                      {"checkin", SqlDate{card.checkIn}},
                                      {"checkout", SqlDate{card.checkOut}},
                                      {"ownname", card.ownName},
                                      {"cardtype", std::to_string(kGuestCard)},
                                      {"cardname", guestCardName_},
                                      {"roomno", card.roomNo},
                                      {"loss", int64_t{card.loss}},
                                      {"cardhex", MaskedImageHex(card.image, 0)}});
  room.Open(sql::kRoomRow, {{"tmp_roomno", card.roomNo}});
  if (!room.IsEmpty()) {
    UpdateRoomCount(card.roomNo, int64_t{room.FieldByName("card_num").AsInteger()} + 1, roomUsed_);
  }
}

void BatchRegister::RecordCard(const WrittenCard &card) {
  BeginCard(card.roomNo, card.previousHex);
  try {
    RecordWritten(card);
    CommitCard();
  } catch (...) {
    AbandonCard();
    throw;
  }
}

namespace {

// --- the batch ----------------------------------------------------------------

constexpr uint32_t kAfterOpenMs = 300;
constexpr uint32_t kAfterPromptMs = 20;
constexpr uint32_t kBeforeCloseMs = 300;

// What differs between the two exports.
struct BatchPlan {
  bool perRoom = false;            // MoreRoom: the rooms of a list, one card each
  std::vector<std::string> rooms;  // the room of each card, in order
  std::string ownName, operatorName;
  int32_t loss = 0;
  OleDate checkIn = 0, checkOut = 0;
};

struct BatchOutcome {
  enum class End { kDone, kOpenFailed, kRoomMissing, kFailed };
  End end = End::kFailed;
  int32_t written = 0;
  int32_t openCode = 0;
  bool cardsBegun = false;  // the link was opened and the cards begun
};

// A length-prefixed text of a host: one length byte, then the characters.
std::string HostText(const unsigned char *text) {
  return std::string(reinterpret_cast<const char *>(text) + 1, text[0]);
}

std::string Prompt(const BatchPlan &plan, size_t i) {
  const std::string total = std::to_string(plan.rooms.size()), nth = std::to_string(i + 1);
  if (plan.perRoom) {
    return texts::kBatchTotal + total + texts::kBatchRoomsPlace + nth + texts::kBatchCardPiece +
           texts::kBatchIssue + plan.rooms[i] + texts::kBatchRoomCard;
  }
  return texts::kBatchTotal + total + texts::kBatchCardsPlace + nth + texts::kBatchCardPiece;
}

std::string FailureText(const BatchPlan &plan, size_t i) {
  if (plan.perRoom) return plan.rooms[i] + texts::kBatchRoomFailed;
  return texts::kBatchNth + std::to_string(i + 1) + texts::kBatchCardFailed;
}

void Tell(const std::string &text, platform::MessageIcon icon) {
  platform::ShowMessage(text, texts::kPromptCaption, icon);
}

// The engine of the open link. The host's message handler runs between
// cards; should it have closed the link, the batch must not touch a
// released engine.
TCard &Engine() {
  if (!State().Link) {
    throw Failure(ZV_REASON_NO_LINK, "the link to the encoder was closed during the batch");
  }
  return *State().CardEngine();
}

// Issues the cards of the plan. `written` counts every card written and
// recorded, also when an exception ends the batch.
BatchOutcome::End RunCards(const BatchPlan &plan, BatchRegister &reg, int32_t &written) {
  const auto total = static_cast<int32_t>(plan.rooms.size());
  const uint8_t guestStatus =
      static_cast<uint8_t>(State().settings.CardTypeTable[kGuestCard].card_status);
  ReportProgress(ProgressKind::kBatchCard, 0, total);
  for (size_t i = 0; i < plan.rooms.size(); ++i) {
    const std::string &roomNo = plan.rooms[i];
    // Nobody is waited for while the register is locked: the prompt comes
    // before the card's transaction begins.
    Tell(Prompt(plan, i), platform::MessageIcon::kInformation);
    Delay(kAfterPromptMs);
    TCard &card = Engine();
    // A read that stops before the image (a foreign card) must not leave the
    // previous card's text here, or that card's valid record gets cancelled.
    card.ImageHex.clear();
    const uint8_t read = card.ReadImage();
    const std::string previousHex = card.ImageHex;
    const std::array<uint8_t, 32> before = card.Image;
    if (read != rcOk && read != rcForeignCard && read != rcNewCard) {
      Tell(FailureText(plan, i), platform::MessageIcon::kWarning);
      ReportProgress(ProgressKind::kBatchCard, static_cast<int32_t>(i + 1), total);
      continue;
    }
    card.CardType = kGuestCard;
    card.TypeCode = 0;
    card.StatusByte = guestStatus;
    card.SubRoom = 0;
    // Begin, write, record, commit: the card is written while its rooms are
    // locked, so its row goes in with it or not at all.
    reg.BeginCard(roomNo, previousHex);
    bool recorded = false;
    try {
      const auto place = reg.RoomForCard(roomNo, plan.loss);
      if (!place && !plan.perRoom) {
        reg.AbandonCard();
        NoteFailure(ZV_REASON_DATABASE, "room " + roomNo + " is not in the card register");
        return BatchOutcome::End::kRoomMissing;
      }
      if (!place) {
        reg.AbandonCard();
        Tell(FailureText(plan, i), platform::MessageIcon::kWarning);
      } else {
        card.Building = place->building;
        card.Floor = place->floor;
        card.Room = place->room;
        card.Byte(19) = plan.loss != 0 ? 1 : 0;
        card.CheckIn = plan.checkIn;
        card.CheckOut = plan.checkOut;
        card.BuildImage();
        if (card.WriteImage(1) != rcOk) {
          // A card whose write failed gets no row, and keeps what it held.
          reg.AbandonCard();
          card.UndoFailedWrite(read, before);
        } else {
          try {
            reg.RecordWritten({roomNo, plan.ownName, plan.operatorName, plan.loss, previousHex,
                               card.Image, plan.checkIn, plan.checkOut});
            reg.CommitCard();
            recorded = true;
          } catch (...) {
            reg.AbandonCard();
            // Card and register agree again: the card holds what it held.
            card.WriteBack(read, before);
            throw;
          }
        }
      }
    } catch (...) {
      reg.AbandonCard();
      throw;
    }
    if (recorded) ++written;
    ReportProgress(ProgressKind::kBatchCard, static_cast<int32_t>(i + 1), total);
  }
  return BatchOutcome::End::kDone;
}

// The batch's register in the library state, released when the batch ends.
class HeldRegister {
 public:
  explicit HeldRegister(std::unique_ptr<TDataM> db) { State().Register = std::move(db); }
  ~HeldRegister() { State().Register.reset(); }
  HeldRegister(const HeldRegister &) = delete;
  HeldRegister &operator=(const HeldRegister &) = delete;
  TDataM &db() { return *State().Register; }
};

// Open-work-close around the cards. The link ends closed on every path.
BatchOutcome RunBatch(const BatchPlan &plan) {
  AssertLocked();
  // The settings come first, as OpenPort loads them: they name the register,
  // and the link-holding exports after a batch that ended early use them.
  LoadSettingsNoting();
  // Before any card work: dates the register cannot store, and a register
  // that cannot be reached or opened, end the batch with no card touched.
  std::unique_ptr<TDataM> db;
  try {
    if (!IsOleDate(plan.checkIn) || !IsOleDate(plan.checkOut)) {
      throw DatabaseError("check-in or check-out is not a date");
    }
    db = std::make_unique<TDataM>(RegisterOptions::FromSettings(State().settings));
    // A desk that holds the register for long is found now, not after the
    // first card has been written.
    db->ProbeWriteLock();
  } catch (const Failure &f) {
    if (f.reason() != ZV_REASON_DATABASE) throw;
    NoteCurrentException();
    CloseLink();
    return {BatchOutcome::End::kFailed};
  }

  HeldRegister held(std::move(db));
  const int32_t opened = OpenPortLocked();
  if (opened != rcOk) {
    CloseLink();
    return {BatchOutcome::End::kOpenFailed, 0, opened};
  }
  BatchOutcome outcome;
  outcome.cardsBegun = true;
  try {
    Delay(kAfterOpenMs);
    // After the open: its load gives the codes and names of this batch.
    BatchRegister reg(held.db(), State().settings);
    outcome.end = RunCards(plan, reg, outcome.written);
    if (outcome.end == BatchOutcome::End::kDone) Delay(kBeforeCloseMs);
    CloseLink();
    return outcome;
  } catch (...) {
    NoteCurrentException();
    // A plain wait: the link may be what failed.
    platform::WaitDispatching(std::chrono::milliseconds(kBeforeCloseMs));
    CloseLink();
    outcome.end = BatchOutcome::End::kFailed;
    return outcome;
  }
}

// Sql_link (a select) and Sql_Exec for a host: one statement on a register
// opened for the call; `rows` gets the rows found or changed.
uint8_t RunHostStatement(std::string_view name, const char *statement, int32_t *rows, bool select) {
  return Export<uint8_t>(name, 0, [&]() -> uint8_t {
    if (rows != nullptr) *rows = 0;
    if (statement == nullptr) return MissingArgument<uint8_t>(0);
    LoadSettingsNoting();
    RegisterOptions options = RegisterOptions::FromSettings(State().settings);
    options.hostStatements = true;
    TDataM db(options);
    TQuery &query = select ? db.Q_roomlink : db.Q_update;
    // Rows are counted while stepping, never held: a select of millions of
    // rows costs no memory, and one that never ends meets the time limit.
    try {
      if (select) {
        query.OpenCounting(statement);
      } else {
        query.ExecHost(statement);
      }
    } catch (const Failure &) {
      query.Close();
      return 0;
    }
    const int64_t count = select ? static_cast<int64_t>(query.RecordCount()) : query.RowsAffected();
    if (rows != nullptr) *rows = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    return 1;
  });
}

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

ZV_API int32_t MoreCard(const unsigned char *roomNo, const unsigned char *ownName,
                        const unsigned char *operatorName, int32_t loss, uint8_t cardCount,
                        double checkIn, double checkOut) {
  return Export<int32_t>("MoreCard", 0, [&]() -> int32_t {
    if (roomNo == nullptr || ownName == nullptr || operatorName == nullptr) {
      return MissingArgument<int32_t>(0);
    }
    BatchPlan plan{false,
                   std::vector<std::string>(cardCount, HostText(roomNo)),
                   HostText(ownName),
                   HostText(operatorName),
                   loss,
                   checkIn,
                   checkOut};
    // The cards written and recorded, also when an error ended the batch: a
    // host that retries must not issue them twice.
    return RunBatch(plan).written;
  });
}

ZV_API int32_t MoreRoom(const unsigned char *roomList, const unsigned char *ownName,
                        const unsigned char *operatorName, int32_t loss, double checkIn,
                        double checkOut) {
  return Export<int32_t>("MoreRoom", rcException, [&]() -> int32_t {
    if (roomList == nullptr || ownName == nullptr || operatorName == nullptr) {
      return MissingArgument<int32_t>(rcException);
    }
    BatchPlan plan{true, {}, HostText(ownName), HostText(operatorName), loss, checkIn, checkOut};
    SplitText(HostText(roomList), ',', plan.rooms);
    for (std::string &room : plan.rooms) room = std::string(TrimBlanks(room));
    const BatchOutcome outcome = RunBatch(plan);
    switch (outcome.end) {
      case BatchOutcome::End::kDone:
        return outcome.written;
      case BatchOutcome::End::kOpenFailed:
        return outcome.openCode;
      case BatchOutcome::End::kRoomMissing:
      case BatchOutcome::End::kFailed:
        // Hosts read 10 as "the batch failed": the message says how far it got.
        if (outcome.cardsBegun) {
          Tell(texts::kBatchRoomsEnded + std::to_string(outcome.written) + texts::kBatchRoomsUnit,
               platform::MessageIcon::kWarning);
        }
        return rcException;
    }
    return rcException;
  });
}

ZV_API uint8_t Sql_link(const char *statement, int32_t *rows) {
  return RunHostStatement("Sql_link", statement, rows, true);
}

ZV_API uint8_t Sql_Exec(const char *statement, int32_t *rows) {
  return RunHostStatement("Sql_Exec", statement, rows, false);
}

}  // extern "C"

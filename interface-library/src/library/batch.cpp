// Batch issuing: the work of MoreCard (several cards for one room) and
// MoreRoom (one card for each room of a list), and a host's own statements
// on the register (Sql_link, Sql_Exec).
//
// A batch opens the register first, then the link, and between cards asks
// the user for the next one through the message handler. Each card's
// bookkeeping is one transaction, so a batch that ends early keeps every
// earlier card's records and counts whole.
#include "library/batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "card/host_formats.h"
#include "core/card_types.h"
#include "core/messages_gb2312.h"
#include "core/progress.h"
#include "core/strings.h"
#include "library/link_session.h"
#include "library/state.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/odbc.h"
#include "register/batch_bookkeeping.h"
#include "register/queries.h"
#include "register/register.h"
#include "zomvara.h"

namespace zv {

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
        const TCard::WriteOutcome write = card.WriteReadCard(1, read, before, 1);
        if (write.code != rcOk && !write.mayHoldNewImage) {
          // A card whose write failed gets no row: it holds what it held, or
          // no image a lock opens.
          reg.AbandonCard();
        } else {
          // A failed write that could not be undone may have left the card
          // opening the room: the register keeps its row, and the card is
          // not counted.
          try {
            reg.RecordWritten({roomNo, plan.ownName, plan.operatorName, plan.loss, previousHex,
                               card.Image, plan.checkIn, plan.checkOut});
            reg.CommitCard();
            recorded = write.code == rcOk;
          } catch (...) {
            reg.AbandonCard();
            // Card and register agree again: the card holds what it held.
            if (write.code == rcOk) card.WriteBack(read, before);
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

// Where the settings last loaded keep the register: [register] of sys.ini,
// else the platform's own.
RegisterOptions RegisterOptionsOf(const Settings &s) {
  RegisterOptions options;
  options.connection =
      s.RegisterConnection.empty() ? platform::DefaultRegisterConnection() : s.RegisterConnection;
  options.lockWaitMs = s.RegisterLockWaitMs;
  options.statementLimitMs = s.RegisterStatementLimitMs;
  return options;
}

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
    db = std::make_unique<TDataM>(RegisterOptionsOf(State().settings));
    // A desk that holds the register for long is found now, not after the
    // first card has been written.
    db->ProbeWriteLock();
  } catch (const Failure &f) {
    if (f.reason() != ZV_REASON_DATABASE) throw;
    NoteCurrentException();
    CloseLink();
    return {BatchOutcome::End::kFailed};
  }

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
    BatchRegister reg(*db, BatchCodesOf(State().settings));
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

}  // namespace

BatchCodes BatchCodesOf(const Settings &s) {
  return {s.room_empty, s.room_used, s.GC_AVAILABLE, s.GC_ISCANCEL,
          s.CardTypeTable[kGuestCard].card_name};
}

uint8_t RunHostStatement(const char *statement, int32_t *rows, bool select) {
  AssertLocked();
  if (rows != nullptr) *rows = 0;
  if (statement == nullptr) return MissingArgument<uint8_t>(0);
  if (const size_t length = strnlen(statement, kHostStatementMax + 1); length > kHostStatementMax) {
    NoteFailure(ZV_REASON_DATABASE, "the statement is longer than a host's statement may be (" +
                                        std::to_string(kHostStatementMax >> 10) +
                                        " KiB); nothing was run");
    return 0;
  }
  LoadSettingsNoting();
  RegisterOptions options = RegisterOptionsOf(State().settings);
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
    // The host learns only 0: what failed is for zv_GetLastError.
    NoteCurrentException();
    query.Close();
    return 0;
  }
  const int64_t count = select ? static_cast<int64_t>(query.RecordCount()) : query.RowsAffected();
  if (rows != nullptr) *rows = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  return 1;
}

int32_t MoreCardLocked(const unsigned char *roomNo, const unsigned char *ownName,
                       const unsigned char *operatorName, int32_t loss, uint8_t cardCount,
                       double checkIn, double checkOut) {
  AssertLocked();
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
}

int32_t MoreRoomLocked(const unsigned char *roomList, const unsigned char *ownName,
                       const unsigned char *operatorName, int32_t loss, double checkIn,
                       double checkOut) {
  AssertLocked();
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
}

}  // namespace zv

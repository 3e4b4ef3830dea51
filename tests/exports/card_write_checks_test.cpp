// What the writing exports check before a card counts as written, through
// the C ABI against the simulated encoder: only the card that was read is
// written, a card holds what was meant or the export fails and says what the
// card holds, a late reply does not defeat the undo, and a failed cancel puts
// the old image back. The fault matrix (tests/faults) runs every fault at
// every request; these are the cases a desk meets, one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "writing_exports.h"

namespace zvtest {
namespace {

using zv::sim::Card;
using zv::sim::Fault;
using Frame = std::vector<uint8_t>;

constexpr zv::sim::Uid kUid = {0x4A, 0x5B, 0x6C, 0x7D};
constexpr zv::sim::Uid kOtherUid = {0x0F, 0x1E, 0x2D, 0x3C};
constexpr int kImageBlock = 45;
constexpr WritingExport kAllExports[] = {WritingExport::kIssueCard, WritingExport::kIssueCard2,
                                         WritingExport::kIssueData, WritingExport::kCancelCard,
                                         WritingExport::kMoreCard};
const Frame kRequestAll = {0x02, 0x02, 0x52};

class CardWriteChecks : public WritingExportTest {
 protected:
  // The card each export starts from: blank, or a guest card of room 1-2-3
  // for CancelCard.
  Card StartCard(WritingExport e) {
    return e == WritingExport::kCancelCard ? GuestCard(kUid, "00100200324050612302405071200")
                                           : BlankCard(kUid);
  }

  // The requests of `e` on `card` without a fault.
  std::vector<Frame> CleanRequests(WritingExport e, const Card &card) {
    Prepare(e, card);
    EXPECT_EQ(RunWritingExport(e), SuccessOf(e));
    return Requests();
  }

  static std::string Image(const Card &card) {
    return Hex(card.block(kImageBlock)) + " " + Hex(card.block(kImageBlock + 1));
  }

  // What ReadCard gives for the card on the encoder: its result and the
  // room-and-times part of the reply.
  int32_t ReadBack(std::string *room = nullptr) {
    char16_t *reply = nullptr;
    const int32_t code = ReadCard(&reply);
    std::string text;
    for (const char16_t *c = reply; c != nullptr && *c != 0; ++c) text += static_cast<char>(*c);
    zv_FreeWideString(reply);
    if (room != nullptr) *room = text;
    return code;
  }
};

// The position (from 1) of the n-th request-all in `requests`.
size_t NthRequestAll(const std::vector<Frame> &requests, int n) {
  for (size_t i = 0; i < requests.size(); ++i)
    if (requests[i] == kRequestAll && --n == 0) return i + 1;
  ADD_FAILURE() << "fewer request-alls than asked";
  return 0;
}

TEST_F(CardWriteChecks, EveryExportWritesOnlyTheCardItRead) {
  const Card blankOther = BlankCard(kOtherUid);
  const Card guestOther = GuestCard(kOtherUid, "00900900924050612302405071200");
  for (const WritingExport e : kAllExports) {
    const Card start = StartCard(e);
    // The write's select is the second request-all of the export.
    const size_t writeSelect = NthRequestAll(CleanRequests(e, start), 2);
    for (const Card &other : {blankOther, guestOther}) {
      SCOPED_TRACE(std::string(ExportName(e)) + " swapped for " + Image(other));
      Prepare(e, start);
      sim().injectFault(Fault::SwapCard(other).atRequest(static_cast<int>(writeSelect)));
      EXPECT_EQ(RunWritingExport(e), e == WritingExport::kMoreCard ? 0 : 1);
      EXPECT_EQ(LastError(), "the card on the encoder was changed");
      ASSERT_TRUE(sim().card());
      EXPECT_EQ(sim().card()->bytes(), other.bytes()) << "the card laid after the read was written";
      EXPECT_EQ(CardWithUid(kUid)->bytes(), start.bytes());
      if (e == WritingExport::kMoreCard) {
        EXPECT_EQ(Rows(), 0);
      }
    }
  }
}

// IssueCard2 tries four times; a retry selects again and never writes a card
// laid meanwhile.
TEST_F(CardWriteChecks, IssueCard2RetriesOnlyOnTheCardItRead) {
  const Card start = BlankCard(kUid);
  const std::vector<Frame> clean = CleanRequests(WritingExport::kIssueCard2, start);
  // The first try's first read-back (after the write's select, key B, the
  // image and trailer writes and the select and key B again).
  const size_t readBack = NthRequestAll(clean, 2) + 11;
  ASSERT_EQ(clean.at(readBack - 1), (Frame{0x02, 0x08, 0x2D}));

  // Damaged on the line, the read-back fails the first try; the second one
  // writes the card.
  Prepare(WritingExport::kIssueCard2, start);
  sim().injectFault(Fault::Corrupt(3, 0x01).atRequest(static_cast<int>(readBack)));
  EXPECT_EQ(RunWritingExport(WritingExport::kIssueCard2), 0);
  const Card retried = *sim().card();
  Prepare(WritingExport::kIssueCard2, start);
  ASSERT_EQ(RunWritingExport(WritingExport::kIssueCard2), 0);
  EXPECT_EQ(retried.bytes(), sim().card()->bytes());

  // The same, with another card laid before the second try.
  const Card other = BlankCard(kOtherUid);
  Prepare(WritingExport::kIssueCard2, start);
  sim().injectFault(Fault::Corrupt(3, 0x01).atRequest(static_cast<int>(readBack)));
  sim().injectFault(Fault::SwapCard(other).atRequest(static_cast<int>(readBack) + 1));
  EXPECT_EQ(RunWritingExport(WritingExport::kIssueCard2), 1);
  const std::string why = LastError();
  EXPECT_TRUE(why.starts_with("the card on the encoder was changed")) << why;
  EXPECT_NE(why.find("may open room 1-2-3: cancel it"), std::string::npos) << why;
  EXPECT_EQ(LastReason(), ZV_REASON_CARD_LEFT);
  EXPECT_EQ(sim().card()->bytes(), other.bytes());
}

// The faults of the line reported from outside, each with IssueCard on a
// blank card: requests 15 and 16 write the image, 17 the trailer.
TEST_F(CardWriteChecks, ACardThatDoesNotHoldWhatWasSentIsNeverIssued) {
  struct Row {
    const char *id;
    Fault fault;
    int32_t code;
    const char *reason;  // the failure's text holds this
    int32_t readAfter;   // ReadCard on the card afterwards
  } rows[] = {
      // The last byte of the trailer is a byte of key B: the card no longer
      // opens to this installation, and cannot be put back.
      {"trailer-key-b", Fault::Garble().atRequest(17), 4,
       "key B of the trailer written does not open sector 11", 3},
      // Key A garbled: the sector still opens with key B, so the card is
      // erased again.
      {"trailer-key-a", Fault::Garble(3).atRequest(17), 4, "; the card is blank", 7},
      // The block number of the first image write: the image went to the
      // protected block, which goes back, and the card reads blank again.
      {"block-number", Fault::Garble(2).atRequest(15), 4, "; the card is blank", 7},
      {"image-byte", Fault::Garble().atRequest(16), 4,
       "block 46 does not read back as it was written; the card is blank", 7},
  };
  const Card start = BlankCard(kUid);
  ASSERT_EQ(CleanRequests(WritingExport::kIssueCard, start).at(16)[2], 0x2F);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    Prepare(WritingExport::kIssueCard, start);
    sim().injectFault(r.fault);
    EXPECT_EQ(RunWritingExport(WritingExport::kIssueCard), r.code);
    const std::string why = LastError();
    EXPECT_NE(why.find(r.reason), std::string::npos) << why;
    EXPECT_EQ(ReadBack(), r.readAfter);
    EXPECT_EQ(sim().card()->block(44), start.block(44));
  }
}

// A write that fails before any block went out leaves the card untouched,
// and says so: no undo writes it, also when it is another installation's.
TEST_F(CardWriteChecks, AWriteThatSentNothingLeavesTheCardAsItWas) {
  zv::sim::MintOptions foreignOptions = MintOptionsForThisSite();
  foreignOptions.uid = kOtherUid;
  foreignOptions.cardCheckKey = "ELSEWHR";
  const Card foreign = Card::Mint(foreignOptions);
  struct Row {
    const char *id;
    WritingExport e;
    Card start;
    bool removed;  // the card is taken away at the write's select; else key B is refused
  } rows[] = {
      {"removed", WritingExport::kIssueCard, BlankCard(kUid), true},
      {"removed-cancel", WritingExport::kCancelCard, StartCard(WritingExport::kCancelCard), true},
      {"refused-foreign", WritingExport::kMoreCard, foreign, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    const int writeSelect = static_cast<int>(NthRequestAll(CleanRequests(r.e, r.start), 2));
    Prepare(r.e, r.start);
    sim().injectFault(r.removed ? Fault::RemoveCardAfter(writeSelect - 1)
                                : Fault::RefuseAuth(1).atRequest(writeSelect + 3));
    EXPECT_NE(RunWritingExport(r.e), SuccessOf(r.e));
    const std::string why = LastError();
    EXPECT_NE(why.find("; nothing was written to the card"), std::string::npos) << why;
    EXPECT_EQ(CardWithUid(r.start.uid())->bytes(), r.start.bytes());
    if (r.e == WritingExport::kMoreCard) {
      EXPECT_EQ(Rows(), 0);
    }
  }
}

// The undo of a write that garbled key A on a card of ours puts its whole
// sector back, trailer included: the old image under a key A nobody knows
// would open no lock.
TEST_F(CardWriteChecks, TheUndoPutsBackTheTrailerOfACardOfOurs) {
  const Card start = StartCard(WritingExport::kCancelCard);
  for (const WritingExport e : {WritingExport::kCancelCard, WritingExport::kMoreCard}) {
    SCOPED_TRACE(ExportName(e));
    const std::vector<Frame> clean = CleanRequests(e, start);
    const size_t trailer = NthRequestAll(clean, 2) + 6;
    ASSERT_EQ(clean.at(trailer - 1)[2], 0x2F);
    Prepare(e, start);
    sim().injectFault(Fault::Garble(3).atRequest(static_cast<int>(trailer)));
    EXPECT_EQ(RunWritingExport(e), e == WritingExport::kMoreCard ? 0 : 4);
    const std::string why = LastError();
    EXPECT_NE(why.find("; the card holds its old image again"), std::string::npos) << why;
    EXPECT_EQ(Hex(sim().card()->block(kImageBlock + 2)), Hex(start.block(kImageBlock + 2)));
    EXPECT_EQ(sim().card()->bytes(), start.bytes());
  }
}

// A reply later than the wait: the link settles before anything else is
// sent, so the reply is not taken for another request's.
TEST_F(CardWriteChecks, AReplyPastTheWaitNeitherFailsNorDefeatsTheUndo) {
  zv::SetLinkReplyWait(std::chrono::milliseconds(300));
  const auto late = std::chrono::milliseconds(450);
  for (const WritingExport e : kAllExports) {
    SCOPED_TRACE(ExportName(e));
    const Card start = StartCard(e);
    const std::vector<Frame> clean = CleanRequests(e, start);
    const size_t firstWrite = NthRequestAll(clean, 2) + 4;
    ASSERT_EQ(Frame(clean.at(firstWrite - 1).begin(), clean.at(firstWrite - 1).begin() + 3),
              (Frame{0x12, 0x09, 0x2D}));

    // Late "written" replies of the first image block: the write is judged
    // by the read-back, and the card is issued.
    Prepare(e, start);
    sim().injectFault(Fault::Delay(late).atRequest(static_cast<int>(firstWrite)));
    EXPECT_EQ(RunWritingExport(e), SuccessOf(e));
    std::string reply;
    EXPECT_EQ(ReadBack(&reply), e == WritingExport::kCancelCard ? 7 : 0) << reply;

    // The reply to the proof of key A comes late: the write fails, and the
    // undo, after it, puts the card back. IssueCard2 tries again, and the
    // second try issues the card.
    const size_t keyA = std::find(clean.begin(), clean.end(), Frame{0x04, 0x05, 0x60, 0x0B, 0x2C}) -
                        clean.begin() + 1;
    Prepare(e, start);
    sim().injectFault(Fault::Delay(late).atRequest(static_cast<int>(keyA)));
    if (e == WritingExport::kIssueCard2) {
      EXPECT_EQ(RunWritingExport(e), 0);
      EXPECT_EQ(ReadBack(), 0);
      continue;
    }
    EXPECT_EQ(RunWritingExport(e), e == WritingExport::kMoreCard ? 0 : 4);
    EXPECT_EQ(Image(*sim().card()), Image(start));
    EXPECT_EQ(ReadBack(), e == WritingExport::kCancelCard ? 0 : 7);
    if (e == WritingExport::kMoreCard) {
      EXPECT_EQ(Rows(), 0) << "a row for a blank card";
    }
  }
}

// The read-back's reply straddles the end of its wait: its length byte
// comes within the wait, its status byte alone after it, its data later
// still. The settling takes the whole reply, so none of it reaches the
// undo's requests, and the undo puts the card back.
TEST_F(CardWriteChecks, AReadBackReplyStraddlingTheWaitIsTakenWhole) {
  using std::chrono::milliseconds;
  const milliseconds wait(600), lengthByteAt(450), gap(300);
  zv::SetLinkReplyWait(wait);
  const Frame readBack45 = {0x02, 0x08, 0x2D};
  for (const WritingExport e : kAllExports) {
    SCOPED_TRACE(ExportName(e));
    const Card start = StartCard(e);
    const std::vector<Frame> clean = CleanRequests(e, start);
    const auto at =
        static_cast<int>(clean.rend() - std::find(clean.rbegin(), clean.rend(), readBack45));
    Prepare(e, start);
    sim().injectFault(Fault::Delay(lengthByteAt).atRequest(at));
    sim().injectFault(Fault::SplitRepliesAfter({1, 2}, gap).atRequest(at));
    const int32_t result = RunWritingExport(e);
    const std::string why = LastError();
    if (e == WritingExport::kIssueCard2) {
      // Its second try writes and reads back the card.
      EXPECT_EQ(result, 0) << why;
      EXPECT_EQ(ReadBack(), 0);
      continue;
    }
    EXPECT_EQ(result, e == WritingExport::kMoreCard ? 0 : 4) << why;
    EXPECT_NE(why.find("block 45 could not be read back"), std::string::npos) << why;
    EXPECT_EQ(why.find("may open"), std::string::npos) << why;
    EXPECT_NE(LastReason(), ZV_REASON_CARD_LEFT);
    EXPECT_EQ(Image(*sim().card()), Image(start));
    if (e == WritingExport::kMoreCard) {
      EXPECT_EQ(Rows(), 0) << "a row for a blank card";
    }
  }
}

// A write that fails and cannot be undone says that the card may open the
// room; MoreCard then keeps the card's row (and does not count it).
TEST_F(CardWriteChecks, ACardThatCouldNotBePutBackIsNamed) {
  for (const WritingExport e : {WritingExport::kIssueCard, WritingExport::kMoreCard}) {
    SCOPED_TRACE(ExportName(e));
    const Card start = BlankCard(kUid);
    const std::vector<Frame> clean = CleanRequests(e, start);
    const size_t trailer = NthRequestAll(clean, 2) + 6;
    ASSERT_EQ(clean.at(trailer - 1)[2], 0x2F);
    // Key A garbled on its way to the card; from the undo on, the encoder
    // refuses every authentication.
    Prepare(e, start);
    sim().injectFault(Fault::Garble(3).atRequest(static_cast<int>(trailer)));
    Fault refuse = Fault::RefuseAuth(0);
    sim().injectFault(refuse.atRequest(static_cast<int>(trailer) + 9));
    EXPECT_EQ(RunWritingExport(e), e == WritingExport::kMoreCard ? 0 : 4);
    const std::string why = LastError();
    EXPECT_NE(why.find("key A of the trailer written does not open sector 11; the card could not "
                       "be put back: the card may open room 1-2-3: cancel it"),
              std::string::npos)
        << why;
    EXPECT_EQ(LastReason(), ZV_REASON_CARD_LEFT);
    if (e == WritingExport::kMoreCard) {
      EXPECT_EQ(Rows(), 1) << "no row for a card that may open";
    }
  }
}

// A cancel whose erase stops midway puts the guest's image back, as the
// README says, and tells the desk.
TEST_F(CardWriteChecks, AFailedCancelPutsTheOldImageBack) {
  const Card start = StartCard(WritingExport::kCancelCard);
  const std::vector<Frame> clean = CleanRequests(WritingExport::kCancelCard, start);
  const size_t secondBlock = NthRequestAll(clean, 2) + 5;
  ASSERT_EQ(Frame(clean.at(secondBlock - 1).begin(), clean.at(secondBlock - 1).begin() + 3),
            (Frame{0x12, 0x09, 0x2E}));
  // The erase of the second image block is lost with the encoder's answer.
  Prepare(WritingExport::kCancelCard, start);
  sim().injectFault(Fault::Silent(1).atRequest(static_cast<int>(secondBlock)));
  EXPECT_EQ(CancelCard(), 4);
  const std::string why = LastError();
  EXPECT_NE(why.find("; the card holds its old image again"), std::string::npos) << why;
  EXPECT_EQ(sim().card()->bytes(), start.bytes());
  std::string reply;
  EXPECT_EQ(ReadBack(&reply), 0);
  EXPECT_NE(reply.find("\"001002003\""), std::string::npos) << reply;
}

}  // namespace
}  // namespace zvtest

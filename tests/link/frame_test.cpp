// The link's frame test and receive path, with the encoder's end played byte
// by byte on a bare pseudo-terminal.
#include <algorithm>
#include <vector>

#include "link/encoder_link.h"
#include "link/site_key.h"
#include "link/test_clock.h"
#include "pty_pair.h"
#include "zv_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zv::SiteKeyCheck;
using zv::StoredSiteKey;
using zv::TForm_Com;

// The buffer as the receive path leaves it after `received`.
void Fill(TForm_Com &link, const Bytes &received) {
  link.ClearRx();
  std::copy(received.begin(), received.end(), link.RxBuffer.begin());
  link.RxCount = static_cast<uint8_t>(received.size());
}

Bytes Repeat(uint8_t first, size_t total) {
  Bytes b(total, 0x00);
  if (total > 0) b[0] = first;
  return b;
}

TEST(FrameComplete, JudgesBufferStates) {
  struct Row {
    const char *id;
    Bytes received;
    bool complete;
  };
  const Row rows[] = {
      {"frame-1 reply 01 00", {0x01, 0x00}, true},
      {"frame-2 refusal 01 01", {0x01, 0x01}, true},
      {"frame-3 status 15", {0x01, 0x0F}, true},
      {"frame-4 status 16", {0x01, 0x10}, false},
      {"frame-5 status FF", {0x01, 0xFF}, false},
      {"frame-6 nothing", {}, false},
      {"frame-7 length only", {0x05}, false},
      {"frame-8 one byte short", {0x05, 0x00, 1, 2, 3}, false},
      {"frame-9 whole serial reply", {0x05, 0x00, 1, 2, 3, 4}, true},
      {"frame-10 trailing byte", {0x01, 0x00, 0x00}, false},
      {"frame-11 lone 0", {0x00}, true},
      {"frame-12 lone 0 then more", {0x00, 0x00}, false},
      {"frame-13 length 127 fills 128", Repeat(0x7F, 128), true},
      {"frame-14 length 255 never fits", Repeat(0xFF, 128), false},
  };
  TForm_Com link;
  for (const Row &r : rows) {
    Fill(link, r.received);
    EXPECT_EQ(link.FrameComplete(), r.complete) << r.id;
  }
  // 255 + 1 taken in 8 bits would be 0: an empty buffer must not pass.
  Fill(link, {});
  link.RxBuffer[0] = 0xFF;
  EXPECT_FALSE(link.FrameComplete()) << "frame-15 length 255, nothing counted";
}

TEST(ClearRx, EmptiesTheWholeBuffer) {
  TForm_Com link;
  Fill(link, Bytes(128, 0xAB));
  link.ClearRx();
  EXPECT_EQ(link.RxCount, 0);
  EXPECT_TRUE(
      std::all_of(link.RxBuffer.begin(), link.RxBuffer.end(), [](uint8_t b) { return b == 0; }));
}

TEST(TForm_Com, NewLinkHasEveryFieldZero) {
  TForm_Com link;
  EXPECT_EQ(link.RxCount, 0);
  EXPECT_EQ(link.SiteKey, (std::array<uint8_t, 4>{}));
  EXPECT_EQ(link.EncoderId1, 0);
  EXPECT_EQ(link.EncoderId2, 0);
  EXPECT_FALSE(link.IsOpen());
}

TEST(SiteKeyCheck, IsSumThenExclusiveOrInUpperCaseHex) {
  struct Row {
    std::array<uint8_t, 4> key;
    const char *check;
  };
  const Row rows[] = {
      {{0, 0, 0, 0}, "000000"},
      {{1, 2, 3, 4}, "000A04"},
      {{0xFE, 0xFE, 0xFD, 0xFD}, "03F600"},
      {{0xAB, 0x00, 0x00, 0x00}, "00ABAB"},
      {{0x5B, 0xC4, 0x17, 0x9E}, "01D416"},
  };
  for (const Row &r : rows) EXPECT_EQ(SiteKeyCheck(r.key), r.check);
}

TEST(StoredSiteKey, TheCheckValueRefusesAMixOfTwoKeys) {
  // 5B C4 17 9E stored with the addends 13, 29, 47, 71.
  const std::array<std::string, 4> stored = {"104", "225", "70", "229"};
  const std::array<uint8_t, 4> key = {0x5B, 0xC4, 0x17, 0x9E};
  for (const char *check : {"01D416", "01d416"}) {
    EXPECT_EQ(StoredSiteKey(stored, std::string(check)), key) << check;
  }
  EXPECT_EQ(StoredSiteKey(stored, std::nullopt), key) << "no check value, as before";
  // Value 13 left from an older key: the check text names both sides.
  const std::array<std::string, 4> mixed = {"104", "225", "70", "100"};
  try {
    StoredSiteKey(mixed, std::string("01D416"));
    ADD_FAILURE() << "a mixed key was accepted";
  } catch (const std::runtime_error &e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("Class\\14 (\"01D416\")"), std::string::npos) << what;
    EXPECT_NE(what.find("Class\\10..Class\\13"), std::string::npos) << what;
    EXPECT_NE(what.find(SiteKeyCheck({0x5B, 0xC4, 0x17, 29})), std::string::npos) << what;
  }
  EXPECT_THROW(StoredSiteKey(stored, std::string("")), std::runtime_error);
}

// A link open on a bare pty; the test plays the encoder.
class ReceivePath : public zvtest::WorkdirTest {
 protected:
  void SetUp() override {
    zvtest::WriteFile("sys.ini", "[ports]\nCOM3=" + pty_.device() + "\n");
    link_.SetComNumber(3, "sys.ini");
    link_.Open();
    link_.ClearRx();
  }

  // One delivery: the bytes reach the port, then a wait of the link takes
  // them in.
  void Deliver(const Bytes &bytes) {
    pty_.Send(bytes, static_cast<int>(bytes.size()));
    link_.Delay(1);
  }

  Bytes Held() const {
    return Bytes(link_.RxBuffer.begin(), link_.RxBuffer.begin() + link_.RxCount);
  }

  zvtest::PtyPair pty_;
  TForm_Com link_;
};

TEST_F(ReceivePath, BytesArriveOnlyInsideAWait) {
  pty_.Send({0x01, 0x00}, 2);
  EXPECT_EQ(link_.RxCount, 0);
  EXPECT_FALSE(link_.FrameComplete());
  link_.Delay(1);
  EXPECT_EQ(Held(), (Bytes{0x01, 0x00}));
  EXPECT_TRUE(link_.FrameComplete());
}

TEST_F(ReceivePath, SplitDeliveriesCompleteWithTheLastByte) {
  const Bytes pieces[] = {{0x05}, {0x00, 0x80}, {0x00, 0x00}, {0x01}};
  for (size_t i = 0; i < std::size(pieces); ++i) {
    Deliver(pieces[i]);
    EXPECT_EQ(link_.FrameComplete(), i + 1 == std::size(pieces)) << "after delivery " << i + 1;
  }
  EXPECT_EQ(Held(), (Bytes{0x05, 0x00, 0x80, 0x00, 0x00, 0x01}));
}

TEST_F(ReceivePath, BytesAfterTheFrameUndoIt) {
  Deliver({0x01, 0x00});
  ASSERT_TRUE(link_.FrameComplete());
  Deliver({0x07});
  EXPECT_FALSE(link_.FrameComplete());
  EXPECT_EQ(link_.RxCount, 3);
}

TEST_F(ReceivePath, KeepsTheFirst128BytesAndDropsTheRest) {
  Bytes flood(200);
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(i + 1);
  Deliver(flood);
  EXPECT_EQ(link_.RxCount, 128);
  EXPECT_EQ(Held(), Bytes(flood.begin(), flood.begin() + 128));
  // The dropped bytes were taken from the port, not left for later.
  EXPECT_EQ(pty_.Queued(), 0);
  Deliver({0xEE});
  EXPECT_EQ(link_.RxCount, 128);
  EXPECT_EQ(link_.Rx(128), 128);
}

TEST_F(ReceivePath, ExchangeDropsBytesThatCameBeforeTheRequest) {
  // A late answer to an earlier request must not pass for this one's.
  pty_.Send({0x01, 0x00}, 2);
  const Bytes request = {0x02, 0x0B, 0x0F};
  link_.Exchange(request, 1, 0);  // no time at all to wait
  EXPECT_EQ(pty_.Receive(3), request);
  EXPECT_EQ(link_.RxCount, 0);
  EXPECT_FALSE(link_.FrameComplete());
}

TEST_F(ReceivePath, ExchangeWithNoReplyLeavesTheBufferClear) {
  Deliver({0x09, 0x09});
  link_.Exchange(Bytes{0x01, 0x0E}, 2, 1);
  EXPECT_EQ(pty_.Receive(2), (Bytes{0x01, 0x0E}));
  EXPECT_EQ(link_.RxCount, 0);
  EXPECT_EQ(link_.Rx(1), 0);
}

// A reply that straddles the end of its wait, cut into the deliveries a
// line may bring. The settling after the wait must take all of it, judging
// the frame by its length byte, not by whatever arrived after the wait;
// else the rest reaches the next request as if it were that one's reply.
TEST_F(ReceivePath, SettlingTakesTheWholeOfAReplyThatStraddlesTheWait) {
  Bytes read(18, 0x00);
  read[0] = 0x10;
  for (size_t i = 2; i < read.size(); ++i) read[i] = static_cast<uint8_t>(0x40 + i);
  // Data bytes that begin like a frame: 02 00 07.
  Bytes readLikeAFrame = read;
  readLikeAFrame[2] = 0x02, readLikeAFrame[3] = 0x00, readLikeAFrame[4] = 0x07;
  struct Row {
    const char *id;
    Bytes request;
    Bytes reply;
    std::vector<size_t> cuts;  // the reply is cut after these bytes
  };
  const Row rows[] = {
      {"straddle-1 read, status alone", {0x02, 0x08, 0x2D}, read, {1, 2}},
      {"straddle-2 read, data like a frame", {0x02, 0x08, 0x2D}, readLikeAFrame, {2, 5}},
      {"straddle-3 serial number, status alone",
       {0x01, 0x03},
       {0x05, 0x00, 0x9C, 0x21, 0x05, 0xE7},
       {1, 2}},
      {"straddle-4 written", {0x12, 0x09, 0x2D}, {0x01, 0x00}, {1}},
      {"straddle-5 refused", {0x12, 0x09, 0x2F}, {0x01, 0x01}, {1}},
  };
  const Bytes requestAll = {0x02, 0x02, 0x52}, cardAnswered = {0x03, 0x00, 0x04, 0x00};
  link_.SetSettling(true);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    std::vector<Bytes> pieces;
    size_t from = 0;
    for (size_t cut : r.cuts) {
      pieces.emplace_back(r.reply.begin() + static_cast<long>(from),
                          r.reply.begin() + static_cast<long>(cut));
      from = cut;
    }
    pieces.emplace_back(r.reply.begin() + static_cast<long>(from), r.reply.end());
    // The encoder's end: every look of a wait brings the next piece; the
    // first ends the reply wait, as if its time ran out.
    size_t delivered = 0;
    zv::SetLinkQuietHook([&] {
      if (delivered == pieces.size()) return true;
      pty_.Send(pieces[delivered], static_cast<int>(pieces[delivered].size()));
      return ++delivered == 1;
    });
    link_.Exchange(r.request);
    EXPECT_EQ(pty_.Receive(r.request.size()), r.request);
    EXPECT_EQ(delivered, pieces.size()) << "the settling ended before the reply was in";
    EXPECT_FALSE(link_.FrameComplete()) << "a late reply passed for the answer";

    // What the settling left on the line comes before the next reply.
    Bytes onTheLine;
    for (size_t i = delivered; i < pieces.size(); ++i)
      onTheLine.insert(onTheLine.end(), pieces[i].begin(), pieces[i].end());
    onTheLine.insert(onTheLine.end(), cardAnswered.begin(), cardAnswered.end());
    bool answered = false;
    zv::SetLinkQuietHook([&] {
      if (!answered) pty_.Send(onTheLine, static_cast<int>(onTheLine.size()));
      answered = true;
      return true;
    });
    link_.Exchange(requestAll);
    EXPECT_EQ(pty_.Receive(requestAll.size()), requestAll);
    EXPECT_TRUE(link_.FrameComplete());
    EXPECT_EQ(Held(), cardAnswered);
  }
  zv::SetLinkQuietHook(nullptr);
}

TEST_F(ReceivePath, ClosedLinkCannotSend) {
  link_.Close();
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_ANY_THROW(link_.SendBlock(Bytes{0x01, 0x0E}));
  EXPECT_ANY_THROW(link_.Exchange(Bytes{0x01, 0x0E}));
  link_.Delay(1);  // a plain wait, no port needed
}

}  // namespace

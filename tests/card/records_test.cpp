// ReadRecords: the block walk over 1K and 4K data cards, checked from the
// simulator's request log, the record rules, and the buffer on failure.
#include <algorithm>
#include <cstring>
#include <string>

#include "card_sim_test.h"
#include "core/progress.h"
#include "zomvara.h"

namespace zvtest {
namespace {

using zv::sim::CardKind;

// The record is ten bytes. Bytes 5 to 10 hold year, month, day, hour, minute and second, one byte
// each, so 1A 03 04 0C 1E 00 reads as year 26, 4 March, 12:30:00.
constexpr Record kRecordA = {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x0C, 0x1E, 0x00};
// The largest date fields that still make a real moment: 31 December, 23:59:59. The year byte is
// 0, which shows that a zero there does not disqualify a record as a zero in the first three bytes
// does.
constexpr Record kRecordB = {0xF1, 0xE2, 0xD3, 0xC4, 0x00, 0x0C, 0x1F, 0x17, 0x3B, 0x3B};
// A reported record is its ten bytes as 20 uppercase hexadecimal digits with no separator, so two
// records in a row read as kHexA + kHexB.
const std::string kHexA = "010203041A03040C1E00";
const std::string kHexB = "F1E2D3C4000C1F173B3B";

// The blocks a walk reads for bounds up to 50, in order.
const std::vector<int> kWalkTo50 = {1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16,
                                    17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30, 32,
                                    33, 34, 36, 37, 38, 40, 41, 42, 48, 49, 50};

class ReadRecordsTest : public CardEngineTest {
 protected:
  // A caller's buffer, filled with a mark to see whether it was written.
  struct Buffer {
    // The fill holds no terminator, which matters to Text() below.
    Buffer() { std::memset(bytes, '#', sizeof bytes); }
    // Checks the whole buffer, so even a lone terminator written at the start counts as a write.
    bool Untouched() const {
      for (const char c : bytes)
        if (c != '#') return false;
      return true;
    }
    // Stops at the first zero byte, so call it only where ReadRecords is expected to have written
    // at least an empty text. Where nothing may be written, use Untouched().
    std::string Text() const { return std::string(bytes); }
    char bytes[zv::TCard::kRecordsBufferSize];
  };

  // The blocks read by the walk: every read after the three of the card sector.
  std::vector<int> WalkReads() const {
    // The log covers everything since it was last cleared. A test that reads several cards over
    // one link must call ClearRequests() before each, or the three reads dropped here belong to an
    // earlier card.
    const std::vector<int> all = BlocksRead();
    // With fewer than three reads, begin() + 3 would pass the end, so a card that failed early
    // counts as no walk.
    return all.size() < 3 ? std::vector<int>{} : std::vector<int>(all.begin() + 3, all.end());
  }
};

// An empty result is still a result: the stale text must go from both the buffer and RecordsText.
// The only blocks read are the three of sector 11, and no walk key (command 0x06) is loaded.
TEST_F(ReadRecordsTest, BoundZeroWalksNoBlockAndEmptiesTheBuffer) {
  sim().placeCard(DataCard(CardKind::Classic1K, 0, {{1, kRecordA}}));
  zv::TCard &card = Open();
  card.RecordsText = "stale";
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcOk);
  EXPECT_EQ(buffer.Text(), "");
  EXPECT_EQ(card.RecordsText, "");
  EXPECT_EQ(BlocksRead(), (std::vector<int>{44, 45, 46}));
  EXPECT_TRUE(RequestsOf(0x06).empty());
}

// Sets the exact request sequence: every block gets its own key load, authentication and read,
// even when the previous block lay in the same sector.
TEST_F(ReadRecordsTest, BoundTenLoadsAuthenticatesAndReadsEachDataBlock) {
  sim().placeCard(DataCard(CardKind::Classic1K, 10));
  std::vector<std::array<int32_t, 3>> progress;
  // The lambda captures nothing so that it converts to the plain function pointer, and the vector
  // travels through the context argument instead.
  zv_SetProgressCallback(
      [](int32_t kind, int32_t current, int32_t total, void *context) {
        static_cast<decltype(progress) *>(context)->push_back({kind, current, total});
      },
      &progress);
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcOk);
  // Unregistered before the vector goes out of scope, because a later report would write through a
  // dangling pointer.
  zv_SetProgressCallback(nullptr, nullptr);

  const std::vector<Frame> requests = Requests();
  // Seven requests deal with the card sector, then three follow for each of 8 blocks: 31 in all.
  // It must be an ASSERT, as the loop below indexes without checking.
  ASSERT_EQ(requests.size(), 7u + 8 * 3);
  const std::array<uint8_t, 6> &keyB = zv::kDefaultSystemKeyB;
  size_t at = 7;
  for (const int block : {1, 2, 4, 5, 6, 8, 9, 10}) {
    SCOPED_TRACE(block);
    const auto sector = static_cast<uint8_t>(block / 4);
    // The first byte of each frame counts the bytes after it: 9 for a key load, 4 for an
    // authentication, 2 for a read.
    EXPECT_EQ(requests[at++], (Frame{0x09, 0x06, 0x61, sector, keyB[0], keyB[1], keyB[2], keyB[3],
                                     keyB[4], keyB[5]}));
    EXPECT_EQ(requests[at++], (Frame{0x04, 0x05, 0x61, sector, static_cast<uint8_t>(sector * 4)}));
    EXPECT_EQ(requests[at++], (Frame{0x02, 0x08, static_cast<uint8_t>(block)}));
    // After the three increments at is 10, 13, 16 and so on up to 31, so at / 3 - 3 gives 0, 1, 2
    // up to 7: one report per block read.
    EXPECT_EQ(progress.at(at / 3 - 3),
              (std::array<int32_t, 3>{int32_t(zv::ProgressKind::kRecordBlock), block, 10}));
  }
  EXPECT_EQ(progress.size(), 8u);
  EXPECT_EQ(buffer.Text(), "");  // blocks of zeros hold no record
}

// The walk's gap at blocks 44-46 is fixed and does not follow the configured sector. With sector
// 5, blocks 20-22 are read twice, first as the card sector and again in the walk, while 44-46 are
// still left out.
TEST_F(ReadRecordsTest, BoundFiftySkipsTheBlocksOfSector11WhateverTheSector) {
  struct Row {
    int sector;
    std::vector<int> imageReads;
  } rows[] = {{11, {44, 45, 46}}, {5, {20, 21, 22}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.sector);
    WriteSysIni("", "", r.sector);
    sim().placeCard(DataCard(CardKind::Classic1K, 50, {}, r.sector));
    zv::TCard &card = Open();
    Buffer buffer;
    EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcOk);
    std::vector<int> expected = r.imageReads;
    expected.insert(expected.end(), kWalkTo50.begin(), kWalkTo50.end());
    EXPECT_EQ(BlocksRead(), expected);
    CloseLink();
  }
}

// A record that breaks a rule is dropped and the walk goes on. The limits are loose: month 13, day
// 32, hour 25 and minute 61 are dropped, whereas hour 24 and minute 60 pass and fail later, as the
// next test shows.
TEST_F(ReadRecordsTest, ReportsValidRecordsInWalkOrderAndDropsTheRest) {
  struct Row {
    const char *id;
    Record record;
    bool reported;
  } rows[] = {
      {"valid", kRecordA, true},
      {"first-byte-0-not-reported",
       {0x00, 0x02, 0x03, 0x04, 0x1A, 0x02, 0x1D, 0x0A, 0x00, 0x00},
       false},
      {"second-byte-0", {0x01, 0x00, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x0C, 0x1E, 0x00}, false},
      {"third-byte-0", {0x01, 0x02, 0x00, 0x04, 0x1A, 0x03, 0x04, 0x0C, 0x1E, 0x00}, false},
      {"month-13", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x0D, 0x04, 0x0C, 0x1E, 0x00}, false},
      {"day-32", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x01, 0x20, 0x0C, 0x1E, 0x00}, false},
      {"day-31-april", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x04, 0x1F, 0x0C, 0x1E, 0x00}, false},
      {"day-31-november", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x0B, 0x1F, 0x0C, 0x1E, 0x00}, false},
      {"hour-25", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x19, 0x1E, 0x00}, false},
      {"minute-61", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x0C, 0x3D, 0x00}, false},
      {"all-limits", kRecordB, true},
  };
  // Laid in the walk's blocks 1, 2, 4, 5, ... in row order.
  std::map<int, Record> records;
  std::string expected;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Row i goes to the i-th walked block, so the eleven rows end at block 14, inside the bound of
    // 20.
    records[kWalkTo50[i]] = rows[i].record;
    if (rows[i].reported) expected += i == 0 ? kHexA : kHexB;
  }
  zv::sim::Card placed = DataCard(CardKind::Classic1K, 20, records);
  zv::sim::Block tail = placed.block(1);
  std::fill(tail.begin() + 10, tail.end(), 0xEE);  // bytes 11-16 are no part of a record
  placed.setBlock(1, tail);
  sim().placeCard(placed);
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcOk);
  EXPECT_EQ(buffer.Text(), expected);
  EXPECT_EQ(card.RecordsText, expected);
}

// These records pass the rules above but cannot be converted to a date, and that fails the whole
// call. Record A, already found in block 1, is not delivered, and block 4 is not read.
TEST_F(ReadRecordsTest, AValidRecordOfNoRealDateEndsTheWalkWithBufferUntouched) {
  struct Row {
    const char *id;
    Record record;
  } rows[] = {
      {"february-30", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x02, 0x1E, 0x0A, 0x00, 0x00}},
      {"february-29-common-year", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x02, 0x1D, 0x0A, 0x00, 0x00}},
      {"hour-24", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x18, 0x00, 0x00}},
      {"minute-60", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x0A, 0x3C, 0x00}},
      {"second-60", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x0A, 0x00, 0x3C}},
      {"second-255", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x04, 0x0A, 0x00, 0xFF}},
      {"month-0", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x00, 0x04, 0x0A, 0x00, 0x00}},
      {"day-0", {0x01, 0x02, 0x03, 0x04, 0x1A, 0x03, 0x00, 0x0A, 0x00, 0x00}},
  };
  zv::TCard &card = Open();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    sim().placeCard(
        DataCard(CardKind::Classic1K, 4, {{1, kRecordA}, {2, r.record}, {4, kRecordB}}));
    // The link stays open across rows, so the log is emptied for WalkReads() to see this card
    // alone.
    ClearRequests();
    Buffer buffer;
    EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcDeviceFailed);
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(WalkReads(), (std::vector<int>{1, 2}));
  }
}

// Unlike a bad date, a refused sector does not discard what was found: the records of blocks 1 and
// 5 are delivered together with the error code. The one in block 9 is lost.
TEST_F(ReadRecordsTest, ALastSectorRefusingKeyBGivesOneWithEarlierRecordsReported) {
  zv::sim::Card placed =
      DataCard(CardKind::Classic1K, 9, {{1, kRecordA}, {5, kRecordB}, {9, kRecordA}});
  // Only key B of sector 2 differs, so blocks 8 and 9 fail to authenticate and are not read.
  placed.setTrailer(2, zv::kTransportKeyA, zv::sim::kSystemAccess, {1, 2, 3, 4, 5, 6});
  sim().placeCard(placed);
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcNoCard);
  EXPECT_EQ(buffer.Text(), kHexA + kHexB);
  EXPECT_EQ(WalkReads(), (std::vector<int>{1, 2, 4, 5, 6}));
  // Sector 2 was still tried for each of its blocks.
  EXPECT_EQ(RequestsOf(0x05).size(), 1u + 7);
}

// From block 128 on a sector has 16 blocks, so the trailers are 143 and 159 rather than every
// fourth block. Blocks 131 and 135, for example, hold data here and must be read.
TEST_F(ReadRecordsTest, WalksTheSixteenBlockSectorsOfA4KCard) {
  sim().placeCard(DataCard(CardKind::Classic4K, 160, {{130, kRecordA}, {160, kRecordB}}));
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcOk);
  EXPECT_EQ(buffer.Text(), kHexA + kHexB);
  std::vector<int> expected;
  for (int b = 1; b <= 127; ++b)
    if (b % 4 != 3 && (b < 44 || b > 46)) expected.push_back(b);
  for (int b = 128; b <= 142; ++b) expected.push_back(b);
  for (int b = 144; b <= 158; ++b) expected.push_back(b);
  expected.push_back(160);
  EXPECT_EQ(WalkReads(), expected);
  std::vector<uint8_t> sectors;
  for (const Frame &f : RequestsOf(0x05)) sectors.push_back(f.at(3));
  // The last 31 authentications are 15 for sector 32, 15 for sector 33 and one for block 160 in
  // sector 34.
  EXPECT_EQ(std::vector<uint8_t>(sectors.end() - 31, sectors.end()),
            (std::vector<uint8_t>{32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 33,
                                  33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 34}));
}

// An encoder that opens the sector of the authentication's block byte, as the
// card's own AUTH command is addressed, instead of sector S. For sectors
// 33-39 the library's block byte S x 4 mod 256 lies in sector 32 or 33: the
// first read there is refused, which leaves the card idle, and as the walk
// never selects the card again every later authentication fails. Records
// of sector 32 are read, the rest are lost, and the result is 1.
class BlockAddressedReadRecordsTest : public ReadRecordsTest {
 protected:
  zv::sim::SimulatorOptions SimulatorOptions() const override {
    zv::sim::SimulatorOptions o;
    o.authAddressing = zv::sim::AuthAddressing::ByBlock;
    return o;
  }
};

TEST_F(BlockAddressedReadRecordsTest, LosesTheRecordsOfSectors33To39) {
  // One record each in sectors 32, 33 and 34, so the buffer shows where the walk stopped yielding.
  sim().placeCard(
      DataCard(CardKind::Classic4K, 160, {{130, kRecordA}, {150, kRecordB}, {160, kRecordB}}));
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcNoCard);
  EXPECT_EQ(buffer.Text(), kHexA) << "only sector 32's record";
  std::vector<std::string> notes;
  for (const zv::sim::LogEntry &e : sim().requestLog())
    if (e.kind == zv::sim::LogEntry::Kind::Sent) notes.push_back(e.note);
  auto noted = [&](const char *text) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string &n) { return n.find(text) != std::string::npos; });
  };
  // Sector 33 gives block byte 33 x 4 = 132, which falls within sector 32's blocks 128-143, so the
  // wrong sector opens. By sector 34 (block byte 136) the card is no longer selected.
  EXPECT_TRUE(noted("sector 32 open with key B (block byte 132 lies in sector 32, not 33)"));
  EXPECT_TRUE(noted("refused: no card selected (block byte 136 lies in sector 32, not 34)"));
}

TEST_F(ReadRecordsTest, PausesAroundEachKeyLoadAndAuthentication) {
  sim().placeCard(DataCard(CardKind::Classic1K, 2));
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcOk);
  std::vector<std::pair<uint8_t, std::chrono::microseconds>> received;
  for (const zv::sim::LogEntry &e : sim().requestLog()) {
    // Answers of a single byte are skipped, since the command code is taken from the second byte.
    if (e.kind == zv::sim::LogEntry::Kind::Received && e.bytes.size() > 1)
      received.emplace_back(e.bytes[1], e.sinceStart);
  }
  ASSERT_EQ(received.size(), 7u + 6);
  for (size_t i = 7; i < received.size(); i += 3) {
    ASSERT_EQ(received[i].first, 0x06);
    ASSERT_EQ(received[i + 1].first, 0x05);
    ASSERT_EQ(received[i + 2].first, 0x08);
    // Measured from answer to answer, and only as a lower bound, so a slow machine cannot fail the
    // test.
    EXPECT_GE(received[i + 1].second - received[i].second, std::chrono::milliseconds(100));
    EXPECT_GE(received[i + 2].second - received[i + 1].second, std::chrono::milliseconds(100));
  }
}

// Each of these cards ends the call before the walk with its own code, and the buffer is emptied
// rather than left untouched.
TEST_F(ReadRecordsTest, CardsThatAreNotDataCardsOfThisSiteAreNotWalked) {
  struct Row {
    const char *id;
    zv::sim::Card card;
    uint8_t code;
  } rows[] = {
      {"blank", SiteCard(CardKind::Classic1K), zv::rcNewCard},
      {"factory", zv::sim::Card::Blank(CardKind::Classic1K, kUid), zv::rcAuthFailed},
  };
  zv::TCard &card = Open();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    sim().placeCard(r.card);
    ClearRequests();
    Buffer buffer;
    EXPECT_EQ(card.ReadRecords(buffer.bytes), r.code);
    EXPECT_EQ(buffer.Text(), "");
    EXPECT_TRUE(WalkReads().empty());
  }
  sim().removeCard();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcNoCard);
  EXPECT_EQ(buffer.Text(), "");
}

TEST_F(ReadRecordsTest, AProtectedBlockOfNoTextFailsWithBufferUntouched) {
  zv::sim::Card placed = DataCard(CardKind::Classic1K, 4, {{1, kRecordA}});
  // Replaces the first block of the card sector, so the failure comes before any walk read.
  placed.setBlock(kSector * 4, zv::sim::ProtectedBlock({0, 0, 0, 0}, 0, zv::kDefaultCardCheckKey));
  sim().placeCard(placed);
  zv::TCard &card = Open();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcDeviceFailed);
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_TRUE(WalkReads().empty());
}

TEST_F(ReadRecordsTest, AClosedPortOrMissingBufferLeavesEverythingUntouched) {
  sim().placeCard(DataCard(CardKind::Classic1K, 4, {{1, kRecordA}}));
  zv::TCard &card = Open();
  // Tried while the port is still open, so the missing buffer alone causes the refusal.
  EXPECT_EQ(card.ReadRecords(nullptr), zv::rcDeviceFailed);
  Link().Close();
  Buffer buffer;
  EXPECT_EQ(card.ReadRecords(buffer.bytes), zv::rcDeviceFailed);
  EXPECT_TRUE(buffer.Untouched());
  CloseLink();
  // This card is built from the settings alone and has no link at all, a different case from a
  // link that was closed.
  zv::TCard detached(zv::State().settings);
  EXPECT_EQ(detached.ReadRecords(buffer.bytes), zv::rcDeviceFailed);
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace zvtest

// Batch issuing through the C ABI, as a front-desk host calls it: MoreCard
// and MoreRoom against the simulated encoder and a real register file, and
// the exported query functions.
//
// The message handler plays the user: at each prompt it takes the card off
// the encoder (keeping it as it was written) and lays the next one of the
// test's deck.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "register_support.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zvtest::Lp;

using zvtest::Gb;
using zvtest::Register;
using Image = std::array<uint8_t, 32>;
using Deck = std::vector<std::optional<zv::sim::Card>>;

constexpr std::array<uint8_t, 4> kSiteKey = {0x11, 0x22, 0x33, 0x44};
constexpr int kImageBlock = 45;  // sector 11

double Ole(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  using namespace std::chrono;
  const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / 12 / 30};
  return static_cast<double>(days.count()) + (h * 60 + mi) / 1440.0;
}

const double kIn = Ole(2026, 3, 4, 12, 30);
const double kOut = Ole(2026, 3, 5, 12, 0);

Image ImageOf(const zv::sim::Card &card) {
  Image image{};
  const zv::sim::Block a = card.block(kImageBlock), b = card.block(kImageBlock + 1);
  std::copy(a.begin(), a.end(), image.begin());
  std::copy(b.begin(), b.end(), image.begin() + 16);
  return image;
}

std::string HexOf(const zv::sim::Card &card) {
  std::string hex = zvtest::Hex(ImageOf(card));
  std::erase(hex, ' ');
  return hex;
}

struct Message {
  std::string text, caption;
  int icon;
};

class BatchExports : public zvtest::SimulatedEncoderTest {
 protected:
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    StoreSiteKey(kSiteKey);
    zvtest::CreateRegister();
    WriteSysIni("", zvtest::RegisterSection());
    register_ = std::make_unique<Register>();
    register_->AddRoom("101", 1, 1, 1);
    register_->AddRoom("102", 1, 1, 2);
    register_->AddRoom("103", 2, 3, 4);
    zv_SetMessageHandler(&BatchExports::OnMessage, this);
    zv_SetProgressCallback(&BatchExports::OnProgress, this);
  }

  void TearDown() override {
    ClosePort();
    zv_SetMessageHandler(nullptr, nullptr);
    zv_SetProgressCallback(nullptr, nullptr);
    register_.reset();
    SimulatedEncoderTest::TearDown();
  }

  static void OnMessage(const char *text, const char *caption, int icon, void *context) {
    auto *self = static_cast<BatchExports *>(context);
    self->messages_.push_back({text, caption, icon});
    if (std::string_view(text).starts_with(Gb("共发行"))) self->NextCard();
  }

  static void OnProgress(int32_t kind, int32_t current, int32_t total, void *context) {
    static_cast<BatchExports *>(context)->progress_.push_back({kind, current, total});
  }

  // The user at a prompt: the card on the encoder is taken off, the next
  // one of the deck laid on (none when the deck has no card for it).
  void NextCard() {
    const size_t i = prompts_++;
    if (i > 0) taken_.push_back(sim().card());
    if (i < deck_.size() && deck_[i]) {
      sim().placeCard(*deck_[i]);
    } else {
      sim().removeCard();
    }
    if (atPrompt_) atPrompt_(i);
  }

  // After the export: the last card comes off too.
  void Finish() {
    if (prompts_ > 0) taken_.push_back(sim().card());
  }

  zv::sim::Card NewCard(uint8_t n) {
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = zv::sim::Uid{0xC0, 0xDE, 0x00, n};
    return zv::sim::Card::Mint(options);
  }

  // A card of another installation: its protected block does not match.
  zv::sim::Card ForeignCard(uint8_t n) {
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = zv::sim::Uid{0xF0, 0xE1, 0x00, n};
    options.cardCheckKey = "ELSEWHR";
    return zv::sim::Card::Mint(options);
  }

  int32_t MoreCards(std::string_view room, uint8_t count, int32_t loss = 0) {
    const int32_t result = MoreCard(Lp(room), Lp(Gb("王五")), Lp("op1"), loss, count, kIn, kOut);
    Finish();
    return result;
  }

  int32_t MoreRooms(std::string_view list, int32_t loss = 0) {
    const int32_t result = MoreRoom(Lp(list), Lp(Gb("王五")), Lp("op2"), loss, kIn, kOut);
    Finish();
    return result;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Message &m : messages_) texts.push_back(zvtest::Utf8(m.text));
    return texts;
  }

  std::string Room(const char *room) {
    return register_->Text(std::string("select card_num || '/' || room_status_code from room "
                                       "where room_no = '") +
                           room + "'");
  }

  std::string Records() {
    return register_->Text(
        std::string("select ifnull(group_concat(room_no || ':' || card_status_code, ' '), '') "
                    "from (select * from issue_card_log order by ") +
        Register::InsertOrder() + ") as r");
  }

  // Every record's content is the card as it came off the encoder.
  void ExpectRecorded(const zv::sim::Card &card, const char *room) {
    EXPECT_EQ(register_->Text("select room_no || ':' || card_status_code from issue_card_log "
                              "where card_date_hex = '" +
                              HexOf(card) + "'"),
              std::string(room) + ":GC_AVAILABLE");
  }

  std::unique_ptr<Register> register_;
  Deck deck_;
  std::vector<std::optional<zv::sim::Card>> taken_;
  std::function<void(size_t)> atPrompt_;
  size_t prompts_ = 0;
  std::vector<Message> messages_;
  std::vector<std::array<int32_t, 3>> progress_;
};

// --- MoreCard ----------------------------------------------------------------

TEST_F(BatchExports, NoCardsOpensAndClosesTheLinkAndShowsNothing) {
  EXPECT_EQ(MoreCards("101", 0), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(Requests().empty());  // the open identified the encoder
  EXPECT_EQ(pbOpenPort(), 0);        // and the link was closed again
  EXPECT_EQ(Records(), "");
}

TEST_F(BatchExports, ThreeCardsWithTheSecondMissing) {
  deck_ = {NewCard(1), std::nullopt, NewCard(3)};
  EXPECT_EQ(MoreCards("101", 3), 2);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"共发行3张卡,请放上第1卡片", "共发行3张卡,请放上第2卡片",
                                      "第2卡片发行错误，现继续发行", "共发行3张卡,请放上第3卡片"}));
  EXPECT_EQ(messages_[0].caption, Gb("提示"));
  ASSERT_EQ(taken_.size(), 3u);
  for (size_t i : {0u, 2u}) {
    ASSERT_TRUE(taken_[i].has_value());
    const Image image = ImageOf(*taken_[i]);
    // Guest card, room 1-1-1, 2026-03-04 12:30 to 2026-03-05 12:00, no loss.
    EXPECT_EQ(zvtest::Hex(std::span(image).first(16)),
              "00 00 1A 03 04 0C 1E 1A 03 05 0C 00 01 01 01 00");
    EXPECT_EQ(image[18], 0);
    EXPECT_EQ(image[29], kSiteKey[1]);
    ExpectRecorded(*taken_[i], "101");
  }
  EXPECT_EQ(Records(), "101:GC_AVAILABLE 101:GC_AVAILABLE");
  EXPECT_EQ(Room("101"), "2/room_used");
  EXPECT_EQ(progress_,
            (std::vector<std::array<int32_t, 3>>{{2, 0, 3}, {2, 1, 3}, {2, 2, 3}, {2, 3, 3}}));
  EXPECT_EQ(pbOpenPort(), 0);
}

TEST_F(BatchExports, ARoomNotInTheRegisterEndsTheBatchBeforeAnyWrite) {
  deck_ = {NewCard(1), NewCard(2)};
  const zv::sim::Card before = *deck_[0];
  EXPECT_EQ(MoreCards("999", 2), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"共发行2张卡,请放上第1卡片"});
  ASSERT_TRUE(taken_[0].has_value());
  EXPECT_EQ(ImageOf(*taken_[0]), ImageOf(before));
  EXPECT_EQ(Records(), "");
  EXPECT_EQ(pbOpenPort(), 0);
}

TEST_F(BatchExports, LossMarksEveryCardAndRecordAndTheRoom) {
  for (const int32_t loss : {0, 7}) {
    register_->Exec("delete from issue_card_log; update room set losttime = null");
    deck_ = {NewCard(1), NewCard(2)};
    taken_.clear();
    prompts_ = 0;
    EXPECT_EQ(MoreCards("103", 2, loss), 2) << loss;
    for (const auto &card : taken_) {
      ASSERT_TRUE(card.has_value());
      const Image image = ImageOf(*card);
      EXPECT_EQ(image[18], loss != 0 ? 1 : 0) << loss;
      EXPECT_EQ(zvtest::Hex(std::span(image).subspan(12, 3)), "02 03 04");
    }
    EXPECT_EQ(register_->Text("select group_concat(yn_loss) from issue_card_log"),
              loss != 0 ? "7,7" : "0,0");
    EXPECT_EQ(register_->Text("select losttime is not null and datetime(losttime) = losttime "
                              "from room where room_no = '103'"),
              loss != 0 ? "1" : "0");
  }
}

// A foreign card read after a card whose write failed must not cancel that
// card's record with the text of the earlier read.
TEST_F(BatchExports, AForeignCardNeverCancelsAnotherCardsRecord) {
  deck_ = {NewCard(1)};
  ASSERT_EQ(MoreCards("101", 1), 1);
  const zv::sim::Card issued = *taken_[0];

  deck_ = {issued, ForeignCard(2)};
  taken_.clear();
  prompts_ = 0;
  // The first card is read, then leaves before it can be written.
  atPrompt_ = [&](size_t i) {
    if (i == 0) sim().injectFault(zv::sim::Fault::RemoveCardAfter(7));
  };
  EXPECT_EQ(MoreCards("102", 2), 1);
  ASSERT_TRUE(taken_[1].has_value());
  ExpectRecorded(issued, "101");
  ExpectRecorded(*taken_[1], "102");  // the foreign card is written and recorded
  EXPECT_EQ(Room("101"), "1/room_used");
  EXPECT_EQ(Room("102"), "1/room_used");
}

// --- MoreRoom ----------------------------------------------------------------

TEST_F(BatchExports, RoomListsAreCutAtCommas) {
  const struct {
    const char *list;
    int32_t result;
    std::vector<std::string> texts;
    const char *records;
  } cases[] = {
      {"101,102",
       2,
       {"共发行2间房,请放上第1卡片发行101房卡", "共发行2间房,请放上第2卡片发行102房卡"},
       "101:GC_AVAILABLE 102:GC_AVAILABLE"},
      {"101,,102",
       2,
       {"共发行3间房,请放上第1卡片发行101房卡", "共发行3间房,请放上第2卡片发行房卡",
        "房卡发行错误，现继续发行另一房间卡!", "共发行3间房,请放上第3卡片发行102房卡"},
       "101:GC_AVAILABLE 102:GC_AVAILABLE"},
      {"101,102,",
       2,
       {"共发行2间房,请放上第1卡片发行101房卡", "共发行2间房,请放上第2卡片发行102房卡"},
       "101:GC_AVAILABLE 102:GC_AVAILABLE"},
      {" 103 ,999",
       1,
       {"共发行2间房,请放上第1卡片发行103房卡", "共发行2间房,请放上第2卡片发行999房卡",
        "999房卡发行错误，现继续发行另一房间卡!"},
       "103:GC_AVAILABLE"},
      {"", 0, {}, ""},
  };
  for (const auto &c : cases) {
    register_->Exec("delete from issue_card_log; update room set card_num = 0");
    deck_ = {NewCard(1), NewCard(2), NewCard(3)};
    taken_.clear();
    messages_.clear();
    prompts_ = 0;
    EXPECT_EQ(MoreRooms(c.list), c.result) << c.list;
    EXPECT_EQ(Texts(), c.texts) << c.list;
    EXPECT_EQ(Records(), c.records) << c.list;
  }
}

TEST_F(BatchExports, AReissuedCardMovesToItsNewRoomAndIsFoundByItsContent) {
  deck_ = {NewCard(1)};
  ASSERT_EQ(MoreRooms("101"), 1);
  EXPECT_EQ(Room("101"), "1/room_used");
  const zv::sim::Card issued = *taken_[0];
  const std::string firstHex = HexOf(issued);

  deck_ = {issued};
  taken_.clear();
  prompts_ = 0;
  ASSERT_EQ(MoreRooms("102"), 1);
  EXPECT_EQ(register_->Text(
                "select card_status_code || '|' || cancel_operator || '|' || "
                "(case when cancel_datetime = datetime(cancel_datetime) then 1 else 0 end) from "
                "issue_card_log "
                "where card_date_hex = '" +
                firstHex + "'"),
            "GC_ISCANCEL|op2|1");
  EXPECT_EQ(Room("101"), "0/room_empty");
  EXPECT_EQ(Room("102"), "1/room_used");
  ExpectRecorded(*taken_[0], "102");
  EXPECT_EQ(Records(), "101:GC_ISCANCEL 102:GC_AVAILABLE");
}

// --- the register failing ------------------------------------------------------

TEST_F(BatchExports, ADatabaseErrorKeepsTheEarlierCardsWhole) {
  register_->FailOn("t", "before insert on issue_card_log", "new.room_no = '102'");
  deck_ = {NewCard(1), NewCard(2), NewCard(3)};
  EXPECT_EQ(MoreRooms("101,102,103"), 10);
  EXPECT_EQ(prompts_, 2u);
  ExpectRecorded(*taken_[0], "101");
  EXPECT_EQ(Room("101"), "1/room_used");
  EXPECT_EQ(Room("102"), "0/room_empty");
  EXPECT_EQ(Records(), "101:GC_AVAILABLE");
  // 10 as hosts have always read it; the message says how far the batch got.
  EXPECT_EQ(Texts().back(), "批量发行中断,已发行1间房卡");
  EXPECT_EQ(pbOpenPort(), 0);  // closed on the failure path too

  ClosePort();
  register_->FailOn("u", "before update on room", "new.card_num = 2");
  deck_ = {NewCard(4), NewCard(5), NewCard(6)};
  taken_.clear();
  prompts_ = 0;
  // The first card is written and recorded: the host is told so, and a
  // retry does not issue it twice.
  EXPECT_EQ(MoreCards("103", 3), 1);
  EXPECT_EQ(prompts_, 2u);
  EXPECT_EQ(Room("103"), "1/room_used");
  EXPECT_EQ(Records(), "101:GC_AVAILABLE 103:GC_AVAILABLE");
}

// The register failing after a good write: the card gets back what it held,
// so card and register agree, and it is not counted.
TEST_F(BatchExports, ACardWhoseBookkeepingFailsIsWrittenBack) {
  deck_ = {NewCard(1)};
  ASSERT_EQ(MoreCards("101", 1), 1);
  const zv::sim::Card issued = *taken_[0];

  register_->FailOn("t", "before insert on issue_card_log", "new.room_no = '102'");
  for (size_t which : {0u, 1u}) {
    taken_.clear();
    prompts_ = 0;
    deck_ = {which == 0 ? issued : NewCard(2)};
    EXPECT_EQ(MoreCards("102", 1), 0) << which;
    ASSERT_TRUE(taken_[0].has_value());
    if (which == 0) {
      EXPECT_EQ(ImageOf(*taken_[0]), ImageOf(issued));  // still the card of room 101
    } else {
      EXPECT_EQ(ImageOf(*taken_[0])[0], 0xFF);  // blank again
    }
  }
  ExpectRecorded(issued, "101");
  EXPECT_EQ(Records(), "101:GC_AVAILABLE");
  EXPECT_EQ(Room("101"), "1/room_used");
  EXPECT_EQ(Room("102"), "0/room_empty");
}

// Another desk holding the register past the lock wait at the second card:
// that card is left as it was, the first stays written and counted.
TEST_F(BatchExports, ARegisterLockedAtTheSecondCardLeavesItUntouched) {
  WriteSysIni("", zvtest::RegisterSection(1));
  std::unique_ptr<Register> desk;
  atPrompt_ = [&](size_t i) {
    if (i != 1) return;
    desk = std::make_unique<Register>();
    desk->HoldWriteLock();
  };
  deck_ = {NewCard(1), NewCard(2)};
  const Image second = ImageOf(*deck_[1]);
  EXPECT_EQ(MoreCards("101", 2), 1);
  desk->Release();
  ASSERT_EQ(taken_.size(), 2u);
  EXPECT_EQ(ImageOf(*taken_[1]), second);
  ExpectRecorded(*taken_[0], "101");
  EXPECT_EQ(Records(), "101:GC_AVAILABLE");
  EXPECT_EQ(Room("101"), "1/room_used");
}

// While the user lays a card on, the register is free for other desks.
TEST_F(BatchExports, NoDeskWaitsForAPrompt) {
  std::vector<bool> free;
  atPrompt_ = [&](size_t) {
    Register desk;
    if (desk.handle() != nullptr) sqlite3_busy_timeout(desk.handle(), 0);
    desk.HoldWriteLock();
    desk.Exec("update room set max_num = 1 where room_no = '103'");
    desk.Release();
    free.push_back(!::testing::Test::HasFailure());
  };
  deck_ = {NewCard(1), NewCard(2)};
  EXPECT_EQ(MoreCards("101", 2), 2);
  EXPECT_EQ(free, (std::vector<bool>{true, true}));
}

TEST_F(BatchExports, ADeskWritingAtTheSameMomentIsWaitedFor) {
  zvtest::LockWaitSignal waiting;
  std::promise<void> locked;
  std::thread desk;
  atPrompt_ = [&](size_t) {
    desk = std::thread([&] {
      Register other;
      other.HoldWriteLock();
      other.Exec("update room set max_num = 9 where room_no = '102'");
      locked.set_value();
      waiting.Wait(other);  // the library waits for our lock now
      other.Release();
    });
    locked.get_future().wait();
  };
  deck_ = {NewCard(1)};
  EXPECT_EQ(MoreCards("101", 1), 1);
  desk.join();
  EXPECT_EQ(Records(), "101:GC_AVAILABLE");
  EXPECT_EQ(register_->Int("select max_num from room where room_no = '102'"), 9);
}

TEST_F(BatchExports, ARegisterLockedThroughoutEndsTheBatchUntouched) {
  // A server locks rows, not the register: there the batch meets the lock
  // at the card (the test above).
  if (!zvtest::OnSqliteFile()) GTEST_SKIP() << "a lock of the whole register";
  WriteSysIni("", zvtest::RegisterSection(1));
  register_->Exec("begin exclusive");
  deck_ = {NewCard(1)};
  EXPECT_EQ(MoreCards("101", 1), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(Requests().empty());
  register_->Exec("commit");
  EXPECT_EQ(Records(), "");
}

// A missing file, or a server that is down: the batch ends before any card
// is touched.
TEST_F(BatchExports, AnUnreachableRegisterIsAFailureBeforeAnyCardWork) {
  register_.reset();
  if (zvtest::OnSqliteFile()) {
    std::filesystem::remove("Darnex.db");
  } else {
    WriteSysIni("",
                "[register]\nconnection=Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;"
                "Database=darnex;Uid=desk;\n");
  }
  EXPECT_EQ(MoreCards("101", 2), 0);
  EXPECT_EQ(MoreRooms("101"), 10);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(zvtest::FileExists("Darnex.db"));
  // The settings were loaded all the same: the link opens on their port.
  EXPECT_EQ(pbOpenPort(), 0);
}

TEST_F(BatchExports, NullArgumentsAndImpossibleDatesFailBeforeAnyCardWork) {
  const Lp room("101"), name("n"), op("o");
  EXPECT_EQ(MoreCard(nullptr, name, op, 0, 1, kIn, kOut), 0);
  EXPECT_EQ(MoreCard(room, nullptr, op, 0, 1, kIn, kOut), 0);
  EXPECT_EQ(MoreCard(room, name, nullptr, 0, 1, kIn, kOut), 0);
  EXPECT_EQ(MoreRoom(nullptr, name, op, 0, kIn, kOut), 10);
  EXPECT_EQ(MoreRoom(room, nullptr, op, 0, kIn, kOut), 10);
  EXPECT_EQ(MoreRoom(room, name, nullptr, 0, kIn, kOut), 10);
  for (double bad : {double{NAN}, double{INFINITY}, 1.0e7, -1.0e6}) {
    EXPECT_EQ(MoreCard(room, name, op, 0, 1, bad, kOut), 0);
    EXPECT_EQ(MoreCard(room, name, op, 0, 1, kIn, bad), 0);
    EXPECT_EQ(MoreRoom(room, name, op, 0, bad, kOut), 10);
  }
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(Requests().empty());
}

TEST_F(BatchExports, AnEncoderThatCannotBeOpenedGivesTheCodeOfOpenPort) {
  sim().stop();
  EXPECT_EQ(MoreCards("101", 1), 0);
  EXPECT_EQ(MoreRooms("101"), 4);
  EXPECT_TRUE(messages_.empty());
}

// --- Sql_link and Sql_Exec -----------------------------------------------------

TEST_F(BatchExports, QueryExportsRunOneStatementOnTheRegister) {
  int32_t rows = -1;
  EXPECT_EQ(Sql_link("select * from room where floor = 1", &rows), 1);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Sql_link("select * from room", nullptr), 1);
  for (const char *rejected :
       {"select * from nowhere", "delete from room", "select 1; delete from room", ""}) {
    rows = -1;
    EXPECT_EQ(Sql_link(rejected, &rows), 0) << rejected;
    EXPECT_EQ(rows, 0) << rejected;
  }
  EXPECT_EQ(Sql_link(nullptr, &rows), 0);

  EXPECT_EQ(Sql_Exec("update room set max_num = 4 where building_id = 1", &rows), 1);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Sql_Exec("update room set max_num = 5; drop table room", &rows), 0);
  EXPECT_EQ(Sql_Exec("update nowhere set x = 1", &rows), 0);
  EXPECT_EQ(Sql_Exec(nullptr, nullptr), 0);
  EXPECT_EQ(register_->Text("select group_concat(ifnull(max_num, '-')) from (select max_num from "
                            "room order by room_no) as r"),
            "4,4,-");

  if (!zvtest::OnSqliteFile()) return;
  register_.reset();
  std::filesystem::remove("Darnex.db");
  EXPECT_EQ(Sql_link("select 1", &rows), 0);
  EXPECT_EQ(Sql_Exec("create table room (x)", &rows), 0);
  EXPECT_FALSE(zvtest::FileExists("Darnex.db"));
}

// A host's select is counted while stepping and stopped at its time limit,
// so neither millions of rows nor one that never ends can hold the desk.
TEST_F(BatchExports, HostSelectsAreCountedAndBounded) {
  int32_t rows = -1;
  EXPECT_EQ(Sql_link("with recursive r(i) as (select 1 union all select i + 1 from r where i < "
                     "20000) select i from r",
                     &rows),
            1);
  EXPECT_EQ(rows, 20000);
  WriteSysIni("", zvtest::RegisterSection() + "statement_time_limit=1\n");
  rows = -1;
  EXPECT_EQ(
      Sql_link("with recursive r(i) as (select 1 union all select i + 1 from r) select i from r",
               &rows),
      0);
  EXPECT_EQ(rows, 0);
  // The register is still there for the next statement.
  EXPECT_EQ(Sql_link("select * from room", &rows), 1);
  EXPECT_EQ(rows, 3);
}

// A host's statement may not make one huge value, nor be a huge text: it
// fails with its reason, and the register serves the next one.
TEST_F(BatchExports, HostStatementsAreCappedInMemoryAndLength) {
  int32_t rows = -1;
  char reason[512];
  // On PostgreSQL the value is made by the server, under the server's limits.
  if (zvtest::OnSqliteFile()) {
    // A value past the cap on values (SQLite's C API), or 100 MB of text in
    // one value past the cap on working memory (its ODBC driver, which has a
    // connection of its own).
    const char *statement =
        zvtest::TestBackend() == zvtest::Backend::kSqlite
            ? "select length(randomblob(20000000))"
            : "select length(group_concat(printf('%0100d', i))) from (with recursive r(i) as "
              "(select 1 union all select i + 1 from r where i < 1000000) select i from r)";
    EXPECT_EQ(Sql_link(statement, &rows), 0);
    EXPECT_EQ(zv_GetLastError(reason, sizeof reason), ZV_REASON_DATABASE);
    EXPECT_NE(std::string(reason).find("MiB of working memory"), std::string::npos) << reason;
  }
  const std::string longStatement = "select 1" + std::string((1 << 20) + 1, ' ');
  EXPECT_EQ(Sql_link(longStatement.c_str(), &rows), 0);
  EXPECT_EQ(zv_GetLastError(reason, sizeof reason), ZV_REASON_DATABASE);
  EXPECT_NE(std::string(reason).find("longer than a host's statement may be"), std::string::npos)
      << reason;
  EXPECT_EQ(Sql_Exec(longStatement.c_str(), &rows), 0);
  EXPECT_EQ(Sql_link("select * from room", &rows), 1);
  EXPECT_EQ(rows, 3);
}

// A password in the connection string stays in sys.ini, made private, and
// nowhere else.
TEST_F(BatchExports, TheRegisterPasswordIsNeverShown) {
  const std::string connection =
      zvtest::TestConnection().empty() ? std::string("DSN=none;") : zvtest::TestConnection();
  WriteSysIni("", "[register]\nconnection=" + connection + "Pwd={s3cr;et};\n");
  ASSERT_EQ(initconnect(), 1);
  struct stat st {};
  ASSERT_EQ(stat("sys.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string json(static_cast<size_t>(zv_GetSettingsJson(nullptr, 0)), '\0');
  zv_GetSettingsJson(json.data(), static_cast<int32_t>(json.size()));
  EXPECT_EQ(json.find("s3cr"), std::string::npos);
  EXPECT_NE(json.find("Pwd=***"), std::string::npos) << json;
}

}  // namespace

// The card register: TDataM's connection and query objects, the stored forms
// of values, and the bookkeeping of batch issuing, on real SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "common/date.h"
#include "library/batch.h"
#include "library/state.h"
#include "register/batch_bookkeeping.h"
#include "register/queries.h"
#include "register_support.h"
#include "settings/settings.h"
#include "zv_test_support.h"

namespace {

using zv::BatchRegister;
using zv::Failure;
using zv::OleDate;
using zv::SqlDate;
using zv::TDataM;
using zv::TField;
using zv::TQuery;
using zvtest::Gb;
using zvtest::Register;

// The result of MakeOleDate is dereferenced unchecked, so callers must pass a date and time that
// exist.
OleDate Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *zv::MakeOleDate(y, mo, d, h, mi, s);
}

// Texts as SQLite's own date function turns them: the stored form must read.
OleDate ParseStored(const std::string &text) {
  // The text goes through the library's own field conversion, so a stored form the library cannot
  // read raises here instead of comparing as some odd date.
  return TField("t", TField::Stored(text)).AsDateTime();
}

// Member order matters here. The base class comes first, then created_ makes the register, and
// only then does other_ open it; with the two members swapped, other_ would be opened before the
// test's register exists.
class RegisterTest : public zvtest::WorkdirTest {
 protected:
  // The comma expression runs the steps in order: make the register, then put its connection
  // string into the settings, which TestConnection can name only once the register is made. The
  // stored true has no use of its own.
  bool created_ = (zvtest::CreateRegister(),
                   zv::State().settings.RegisterConnection = zvtest::TestConnection(), true);
  Register other_;
};

// Behaviour of SQLite's files and locks, whatever reaches them.
#define ONLY_ON_SQLITE_FILES() \
  if (!zvtest::OnSqliteFile()) GTEST_SKIP() << "an SQLite file's own behaviour"
// GTEST_SKIP returns from the function it stands in, so both macros belong at the top of a test
// body, before any setup; in a helper they would end only the helper.
#define ONLY_ON_SQLITE_API() \
  if (zvtest::TestBackend() != zvtest::Backend::kSqlite) GTEST_SKIP() << "SQLite's C API only"

// --- opening -------------------------------------------------------------

TEST(RegisterOpen, MissingFileIsAFailureAndIsNotCreated) {
  ONLY_ON_SQLITE_FILES();
  zvtest::TempWorkdir dir;
  zvtest::CreateRegister("other.db");  // for the connection string only
  std::filesystem::remove("other.db");
  zv::RegisterOptions options = zvtest::TestOptions();
  if (!options.connection.empty()) {
    // The string names the register made last, other.db, which is deleted by now. Swapping its 8
    // characters for Darnex.db keeps the rest of the string and points it at a file that never
    // existed here.
    options.connection.replace(options.connection.find("other.db"), 8, "Darnex.db");
  }
  EXPECT_THROW(TDataM{options}, Failure);
  EXPECT_FALSE(zvtest::FileExists("Darnex.db"));
}

// Each case puts something else under the register's name: bytes that are no database, a database
// without the tables, and a room table that lacks one column. The TDataM constructor has to refuse
// all three, not the first query made later.
TEST(RegisterOpen, RefusesFilesThatAreNotOurRegister) {
  ONLY_ON_SQLITE_FILES();
  const struct {
    const char *name;
    const char *setup;  // statements on a new SQLite file, or nullptr for text
    const char *text;
  } cases[] = {
      {"plain text", nullptr, "this is not a database, just some bytes of text......."},
      {"empty database", "create table other (x)", nullptr},
      {"room without card_num",
       "create table room (room_no, building_id, floor, room_no_id, "
       "max_num, losttime, room_status_code); create table "
       "issue_card_log (card_date_hex)",
       nullptr},
  };
  for (const auto &c : cases) {
    // A directory per case keeps the Darnex.db of one case from being the starting point of the
    // next.
    zvtest::TempWorkdir dir;
    if (c.setup != nullptr) {
      sqlite3 *db = nullptr;
      sqlite3_open("Darnex.db", &db);
      sqlite3_exec(db, c.setup, nullptr, nullptr, nullptr);
      sqlite3_close(db);
    } else {
      zvtest::WriteFile("Darnex.db", c.text);
    }
    zv::RegisterOptions options = zvtest::TestOptions();
    // No register is made in this test, so TestOptions has no connection string for this file and
    // the ODBC run needs one built by hand.
    if (zvtest::TestBackend() == zvtest::Backend::kSqliteOdbc) {
      options.connection =
          "Driver={SQLite3};Database=" + std::filesystem::absolute("Darnex.db").string() +
          ";NoCreat=1;";
    }
    EXPECT_THROW(TDataM{options}, Failure) << c.name;
  }
}

TEST_F(RegisterTest, OpensTheRegisterOfTheCurrentDirectory) {
  TDataM db(zvtest::TestOptions());
  EXPECT_NE(db.link, nullptr);
  EXPECT_TRUE(zv::Sql_link("select * from room", db.Q_room));
}

// Every commit waits for the disk, whatever journal the file uses: a card
// handed to a guest must keep its record through a power cut.
TEST_F(RegisterTest, CommitsAlwaysWaitForTheDisk) {
  ONLY_ON_SQLITE_API();
  for (const char *journal : {"wal", "delete"}) {
    // The WAL mode is kept in the file, so the connection opened next finds it. Leaving WAL needs
    // the file without other connections, which holds in the second round because the first
    // round's db is destroyed at the end of its loop body.
    other_.Exec(std::string("pragma journal_mode = ") + journal);
    TDataM db(zvtest::TestOptions());
    // The synchronous level belongs to a connection, not to the file, so the question has to go
    // through db; other_ would report its own level.
    db.Q_room.Open("select synchronous from pragma_synchronous");
    EXPECT_EQ(db.Q_room.FieldByName("synchronous").AsInteger(), 2) << journal;  // FULL
  }
}

// --- connection strings ----------------------------------------------------

TEST(RegisterConnection, PasswordsAreFoundAndHidden) {
  // A key counts as the password whatever its case and the blanks around it, and it is shown as it
  // was written. In {se;cr}}et} the semicolon and the doubled brace are part of the value, so
  // hiding must run on to the last brace; stopping at the first semicolon would show the rest. The
  // last case has the word only inside values, where it is no key.
  const struct {
    const char *connection, *shown;
    bool password;
  } cases[] = {
      {"DSN=frontdesk", "DSN=frontdesk", false},
      {"Driver={PostgreSQL Unicode};Server=h;Uid=desk;Pwd=secret;",
       "Driver={PostgreSQL Unicode};Server=h;Uid=desk;Pwd=***;", true},
      {"Uid=desk;PWD={se;cr}}et};Port=5", "Uid=desk;PWD=***;Port=5", true},
      {"password=x", "password=***", true},
      {" pwd =x;Server=h", " pwd =***;Server=h", true},
      {"Server=pwdhost;Database=pwd", "Server=pwdhost;Database=pwd", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zv::RedactConnection(c.connection), c.shown) << c.connection;
    EXPECT_EQ(zv::ConnectionHasPassword(c.connection), c.password) << c.connection;
  }
}

// --- query objects -------------------------------------------------------

TEST_F(RegisterTest, OpenedRowsStayReadableAndHoldNoLock) {
  ONLY_ON_SQLITE_FILES();
  other_.AddRoom("101", 1, 2, 3);
  TDataM db(zvtest::TestOptions());
  db.Q_room.Open(zv::sql::kRoomRow, {{"tmp_roomno", std::string("101")}});
  ASSERT_TRUE(db.Q_room.Active());
  // Another desk can take the write lock at once while the rows are open.
  Register desk;
  // Without a busy timeout SQLite refuses a taken lock at once, so a lock left behind by the open
  // query shows as a failure and not as a delay.
  sqlite3_busy_timeout(desk.handle(), 0);
  // Exclusive asks for more than a plain write does: with a rollback journal even a reader's
  // shared lock would stand in its way.
  desk.Exec("begin exclusive; update room set floor = 9; commit");
  // The file now holds 9, yet the field still gives 2, because the rows were copied when the query
  // was opened. The upper-case name also shows that columns are found without regard to case.
  EXPECT_EQ(db.Q_room.FieldByName("FLOOR").AsInteger(), 2);
  EXPECT_EQ(db.Q_room.RecordCount(), 1u);
}

TEST_F(RegisterTest, SqlLinkFailsForStatementsItCannotRunAndLeavesTheQueryClosed) {
  other_.AddRoom("101", 1, 2, 3);
  TDataM db(zvtest::TestOptions());
  const char *rejected[] = {
      "select * from nowhere",
      "select * from room where",
      "update room set card_num = 5",                   // not a select
      "select * from room; update room set floor = 7",  // two statements
      "",
      "-- nothing",
      "select * from room where room_no = :r",  // a parameter without a value
  };
  for (const char *statement : rejected) {
    // The query is opened with good rows first, so that the checks below prove a failed Sql_link
    // drops the earlier result and does not leave it to be read as the new one.
    ASSERT_TRUE(zv::Sql_link("select * from room", db.Q_roomlink));
    EXPECT_FALSE(zv::Sql_link(statement, db.Q_roomlink)) << statement;
    EXPECT_FALSE(db.Q_roomlink.Active()) << statement;
    EXPECT_EQ(db.Q_roomlink.RecordCount(), 0u) << statement;
    EXPECT_EQ(db.Q_roomlink.Sql(), statement);
  }
  // 0 cards plus floor 2 gives 2. Had either update run, the sum would be at least 7.
  EXPECT_EQ(other_.Int("select card_num + floor from room"), 2);
}

TEST_F(RegisterTest, SqlExecRunsOneStatementOnly) {
  other_.AddRoom("101", 1, 2, 3);
  TDataM db(zvtest::TestOptions());
  // The whole text is refused before its first statement runs: the floor stays 2, not 7.
  EXPECT_FALSE(zv::Sql_Exec("update room set floor = 7; drop table room", db.Q_update));
  EXPECT_EQ(other_.Int("select floor from room"), 2);
  EXPECT_FALSE(zv::Sql_Exec("update nowhere set x = 1", db.Q_update));
  // A closing semicolon followed by blanks is not a second statement.
  EXPECT_TRUE(zv::Sql_Exec("update room set floor = 7;  ", db.Q_update));
  EXPECT_EQ(db.Q_update.RowsAffected(), 1);
  EXPECT_EQ(other_.Int("select floor from room"), 7);
}

TEST_F(RegisterTest, ParametersMustMatchTheStatement) {
  TDataM db(zvtest::TestOptions());
  // The statement asks for tmp_roomno. A value under another name and no value at all both raise,
  // so a misspelt name cannot quietly search for NULL.
  EXPECT_THROW(db.Q_room.Open(zv::sql::kRoomRow, {{"roomno", std::string("1")}}), Failure);
  EXPECT_THROW(db.Q_room.Open(zv::sql::kRoomRow), Failure);
  EXPECT_FALSE(db.Q_room.Active());
}

TEST_F(RegisterTest, TheRoomNumberNeverBecomesPartOfTheStatement) {
  other_.AddRoom("101", 1, 2, 3);
  other_.AddRoom("10'2", 1, 2, 4);
  TDataM db(zvtest::TestOptions());
  BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
  // The first two would change the statement if they were pasted into it. The last two check that
  // the comparison is exact: a trailing blank is not ignored and a percent sign is no wildcard.
  for (const char *hostile : {"101' or '1'='1", "x'; drop table room; --", "101 ", "%"}) {
    EXPECT_FALSE(reg.RoomForCard(hostile, 0).has_value()) << hostile;
  }
  // A quote in a room number is ordinary data, so this room is found under its own number and
  // gives room 4, not the 3 of room 101.
  ASSERT_TRUE(reg.RoomForCard("10'2", 0).has_value());
  EXPECT_EQ(reg.RoomForCard("10'2", 0)->room, 4);
  EXPECT_EQ(other_.Int("select count(*) from room"), 2);
}

// --- stored forms --------------------------------------------------------

// A stored value and what it reads as; nullopt: the read raises.
struct Conversion {
  TField::Stored stored;
  // A double serves both tables below, since it holds a 32-bit integer exactly and an OleDate is
  // compared as a number of days.
  std::optional<double> expected;
};

// Runs one read function over a whole table. The row number in a message is the position in that
// table, counted from 0, so inserting a row shifts the numbers after it.
template <size_t N, typename Read>
void ExpectConversions(const Conversion (&rows)[N], Read read) {
  for (size_t i = 0; i < N; ++i) {
    const TField field("column", rows[i].stored);
    if (rows[i].expected) {
      EXPECT_DOUBLE_EQ(read(field), *rows[i].expected) << "row " << i;
    } else {
      EXPECT_THROW(read(field), Failure) << "row " << i;
    }
  }
}

TEST(FieldConversions, IntegersDatesAndTexts) {
  using S = TField::Stored;
  // NULL reads as 0, but an empty text raises. A real is taken only when it is whole, so 3.5 is
  // not rounded, and a text must be a number from its first to its last character. 1 << 40 and
  // 99999999999 do not fit 32 bits and raise instead of being cut.
  const Conversion integers[] = {
      {S{}, 0},
      {S{int64_t{42}}, 42},
      {S{int64_t{-7}}, -7},
      {S{int64_t{1} << 40}, std::nullopt},
      {S{3.0}, 3},
      {S{3.5}, std::nullopt},
      {S{std::string("12")}, 12},
      {S{std::string("-12")}, -12},
      {S{std::string(" 12")}, std::nullopt},
      {S{std::string("12a")}, std::nullopt},
      {S{std::string("")}, std::nullopt},
      {S{std::string("99999999999")}, std::nullopt},
  };
  ExpectConversions(integers, [](const TField &f) { return f.AsInteger(); });

  // Seconds may be missing and their fraction is dropped, so 12:30:45.250 reads as 12:30:45.
  // Julian days begin at noon, which makes 2460437.5 the midnight that starts 7 May 2024. Dates
  // that do not exist raise: 30 February does not roll over into March, nor 24:00:00 into the next
  // day.
  const Conversion dates[] = {
      {S{}, 0.0},
      {S{std::string("2024-05-06 12:30:45")}, Date(2024, 5, 6, 12, 30, 45)},
      {S{std::string("2024-05-06 12:30")}, Date(2024, 5, 6, 12, 30)},
      {S{std::string("2024-05-06T12:30:45.250")}, Date(2024, 5, 6, 12, 30, 45)},
      {S{std::string("2024-05-06")}, Date(2024, 5, 6)},
      {S{std::string("2460437.5")}, Date(2024, 5, 7)},  // a Julian day, as SQLite reads it
      {S{2460437.5}, Date(2024, 5, 7)},
      {S{std::string("2024-02-30 00:00:00")}, std::nullopt},
      {S{std::string("2024-05-06 24:00:00")}, std::nullopt},
      {S{std::string("2024-05-06 12:30:")}, std::nullopt},
      {S{std::string("2024-5-6")}, std::nullopt},
      {S{std::string("yesterday")}, std::nullopt},
      {S{std::string("")}, std::nullopt},
  };
  ExpectConversions(dates, [](const TField &f) { return f.AsDateTime(); });

  EXPECT_EQ(TField("n", S{}).AsString(), "");
  EXPECT_EQ(TField("n", S{int64_t{5}}).AsString(), "5");
  // The three bytes are one character in UTF-8, the stored form; AsString hands it out in GB2312,
  // the form the rest of the library works with.
  EXPECT_EQ(TField("n", S{std::string("\xE5\xAE\xBE")}).AsString(), Gb("宾"));
}

TEST_F(RegisterTest, DatesAreStoredAsTextsThatSqliteDateFunctionsRead) {
  // The last value lies before day 0 of OLE dates, 30 December 1899. There the fraction still
  // counts forward within the day: 29 December 06:00 is -1.25, which plain arithmetic would take
  // for 28 December 18:00.
  const OleDate values[] = {Date(2024, 5, 6, 12, 30, 45), Date(1999, 12, 31, 23, 59, 59),
                            Date(2099, 1, 1), Date(1899, 12, 29, 6, 0, 0)};
  TDataM db(zvtest::TestOptions());
  for (OleDate value : values) {
    ASSERT_TRUE(zv::Sql_Exec("delete from room", db.Q_update));
    db.Q_update.ExecSQL(
        "insert into room (room_no, building_id, floor, room_no_id, losttime) values "
        "('1', 1, 1, 1, :t)",
        {{"t", SqlDate{value}}});
    const std::string stored = other_.Text("select losttime from room");
    // SQLite's datetime gives back the same text only if the stored one already has its full form,
    // with a blank between date and time and with seconds.
    EXPECT_EQ(other_.Text("select datetime(losttime) from room"), stored);
    EXPECT_DOUBLE_EQ(ParseStored(stored), value);
    db.Q_room.Open(zv::sql::kRoomRow, {{"tmp_roomno", std::string("1")}});
    EXPECT_DOUBLE_EQ(db.Q_room.FieldByName("losttime").AsDateTime(), value);
  }
  // The row of the last round is still there, so the early date can be checked as literal text
  // too.
  EXPECT_EQ(other_.Text("select losttime from room"), "1899-12-29 06:00:00");
  // Neither NaN nor infinity is a date. 3.0e6 days lead past the year 9999 and -7.0e5 days to
  // before the year 1, so no four-digit year could be written for them.
  for (double bad : {double{NAN}, double{INFINITY}, 3.0e6, -7.0e5}) {
    EXPECT_THROW(db.Q_update.ExecSQL("update room set losttime = :t", {{"t", SqlDate{bad}}}),
                 Failure);
  }
}

TEST_F(RegisterTest, TextsAreStoredAsUtf8AndReadBackAsGb2312) {
  TDataM db(zvtest::TestOptions());
  db.Q_insert.ExecSQL("insert into issue_card_log (own_name) values (:n)", {{"n", Gb("张三")}});
  // other_ reads the column without the library's conversion and so shows the UTF-8 text as
  // stored. The read through db alone would also pass if GB2312 bytes were stored and returned
  // unchanged.
  EXPECT_EQ(other_.Text("select own_name from issue_card_log"), "张三");
  db.Q_cardlog.Open("select own_name from issue_card_log");
  EXPECT_EQ(db.Q_cardlog.FieldByName("own_name").AsString(), Gb("张三"));
}

// --- transactions and locks ----------------------------------------------

TEST_F(RegisterTest, ATransactionStoresAllOrNothing) {
  other_.AddRoom("101", 1, 1, 1);
  TDataM db(zvtest::TestOptions());
  EXPECT_THROW(db.InTransaction([&] {
    db.Q_update.ExecSQL("update room set card_num = 5");
    // The exception comes after the update has run, so the 0 found below is the work of a rollback
    // and not of an update that never happened.
    throw zv::DatabaseError("stop");
  }),
               Failure);
  EXPECT_EQ(other_.Int("select card_num from room"), 0);
  db.InTransaction([&] { db.Q_update.ExecSQL("update room set card_num = 5"); });
  EXPECT_EQ(other_.Int("select card_num from room"), 5);
}

TEST_F(RegisterTest, AWriterWaitsForAnotherDeskInsteadOfFailing) {
  other_.AddRoom("101", 1, 1, 1);
  other_.HoldWriteLock();
  // This must exist before the desk opens its connection, because only connections opened during
  // its life are watched; one opened earlier could wait unnoticed and Wait would not return.
  zvtest::LockWaitSignal waiting;
  std::thread desk([&] {
    // The desk may wait 60 seconds, far longer than the steps below take, so a slow machine does
    // not turn the wait into a failure.
    TDataM db(zvtest::TestOptions(60000));
    db.InTransaction([&] { db.Q_update.ExecSQL("update room set card_num = 3"); });
  });
  waiting.Wait(other_);  // the desk waits for our lock now
  other_.Exec("update room set floor = 4");
  other_.Release();
  desk.join();
  // 3 cards and floor 4 give 34 only if both writes survived: ours made under the lock, and the
  // desk's made after it.
  EXPECT_EQ(other_.Int("select card_num * 10 + floor from room"), 34);
}

TEST_F(RegisterTest, ALockHeldTooLongIsAFailureNotAHang) {
  other_.AddRoom("101", 1, 1, 1);
  other_.HoldWriteLock();
  // Opening succeeds although the lock is held; it is the transaction that gives up after 50
  // milliseconds.
  TDataM db(zvtest::TestOptions(50));
  EXPECT_THROW(db.InTransaction([&] { db.Q_update.ExecSQL("update room set card_num = 3"); }),
               Failure);
  other_.Release();
  // The failed transaction left nothing open: the next one runs.
  db.InTransaction([&] { db.Q_update.ExecSQL("update room set card_num = 3"); });
  EXPECT_EQ(other_.Int("select card_num from room"), 3);
}

// --- bookkeeping of batch issuing ----------------------------------------

class BookkeepingTest : public RegisterTest {
 protected:
  void SetUp() override {
    zv::Settings &s = zv::State().settings;
    // These codes differ on purpose from room_empty and room_used, which the test's own helpers
    // write. The status of a room thus tells whether the bookkeeping touched it: R_USED is the
    // library's, room_used the helper's. They must be set before a test calls BatchCodesOf.
    s.room_empty = "R_EMPTY";
    s.room_used = "R_USED";
    s.GC_AVAILABLE = "GC_AVAILABLE";  // AddValidRecord writes this code
    s.GC_ISCANCEL = "C_CANCEL";
    s.CardTypeTable[0].card_name = Gb("宾客卡");
    other_.AddRoom("101", 1, 1, 1);
    other_.AddRoom("102", 1, 1, 2);
  }

  static BatchRegister::WrittenCard Card(std::string room, std::string previousHex) {
    BatchRegister::WrittenCard c;
    c.roomNo = std::move(room);
    c.ownName = Gb("李四");
    c.operatorName = "op7";
    c.previousHex = std::move(previousHex);
    // The bytes run 1, 8, 15 and so on up to 218, all different, so a lost or swapped byte shows
    // in the stored hex text.
    for (int i = 0; i < 32; ++i) c.image[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    // This byte is what the record keeps as card_hard_no: 0xA1 is 161. A value above 127 would
    // come out negative if it were read as a signed char.
    c.image[1] = 0xA1;
    c.checkIn = Date(2026, 3, 4, 12, 30);
    c.checkOut = Date(2026, 3, 5, 12, 0);
    return c;
  }

  std::string Room(const char *room) {
    return other_.Text(std::string("select card_num || '/' || room_status_code from room where "
                                   "room_no = '") +
                       room + "'");
  }

  // 64 digits for 32 bytes, the length of a card image, and different from the image that Card
  // builds, so the old record and the new one cannot be confused.
  static constexpr char kOldHex[] =
      "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
};

TEST_F(BookkeepingTest, ANewCardIsRecordedWithEveryColumnAndCounted) {
  TDataM db(zvtest::TestOptions());
  BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
  const OleDate before = zv::LocalNow();
  reg.RecordCard(Card("101", ""));
  // In SQL one NULL makes a whole concatenation NULL, so the two cancel columns, which a new
  // record leaves unset, are replaced by a dash.
  EXPECT_EQ(
      other_.Text("select card_hard_no || '|' || publish_operator || '|' || card_status_code || "
                  "'|' || checkin_datetime || '|' || checkout_datetime || '|' || own_name || "
                  "'|' || card_type || '|' || card_type_name || '|' || room_no || '|' || yn_loss "
                  "|| '|' || ifnull(cancel_datetime, '-') || '|' || ifnull(cancel_operator, '-') "
                  "from issue_card_log"),
      "161|op7|GC_AVAILABLE|2026-03-04 12:30:00|2026-03-05 12:00:00|李四|0|宾客卡|101|0|-|-");
  EXPECT_EQ(other_.Text("select card_date_hex from issue_card_log"),
            "01A10F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DA");
  const OleDate published = ParseStored(other_.Text("select publish_datetime from issue_card_log"));
  // The stored time has whole seconds and may lie just below the moment taken before the call. 1.0
  // / 86400 is one second as a part of a day.
  EXPECT_GE(published, before - 1.0 / 86400);
  EXPECT_LE(published, zv::LocalNow());
  EXPECT_EQ(Room("101"), "1/R_USED");
  EXPECT_EQ(Room("102"), "0/room_empty");
}

TEST_F(BookkeepingTest, AReissuedCardMovesFromItsOldRoomToTheNewOne) {
  other_.AddValidRecord("101", kOldHex);
  TDataM db(zvtest::TestOptions());
  BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
  const OleDate before = zv::LocalNow();
  reg.RecordCard(Card("102", kOldHex));
  // The old record is cancelled under the name of the operator who writes the new card, op7.
  EXPECT_EQ(other_.Text("select card_status_code || '|' || cancel_operator from issue_card_log "
                        "where room_no = '101'"),
            "C_CANCEL|op7");
  const OleDate cancelled =
      ParseStored(other_.Text("select cancel_datetime from issue_card_log where room_no = '101'"));
  EXPECT_GE(cancelled, before - 1.0 / 86400);
  EXPECT_EQ(Room("101"), "0/R_EMPTY");
  EXPECT_EQ(Room("102"), "1/R_USED");
  EXPECT_EQ(other_.Int("select count(*) from issue_card_log where room_no = '102' and "
                       "card_status_code = 'GC_AVAILABLE'"),
            1);
}

// The rows pin down the rule: only a guest card, type 0, lowers the count, the count does not go
// below 0, and the status changes only when the count goes from 1 to 0. The old record is
// cancelled in every case, even when the room row stays as it was.
TEST_F(BookkeepingTest, TheOldRoomIsCountedDownAsItsRowSays) {
  const struct {
    const char *name;
    int cards;             // card_num of room 101 before
    const char *cardType;  // of the old record
    const char *after;     // room 101 afterwards
  } cases[] = {
      {"last card", 1, "0", "0/R_EMPTY"},
      {"one of two", 2, "0", "1/room_used"},
      {"count already 0", 0, "0", "0/room_used"},
      {"not a guest card", 1, "3", "1/room_used"},
  };
  for (const auto &c : cases) {
    other_.Exec("delete from issue_card_log");
    other_.AddValidRecord("101", kOldHex, c.cardType);
    // This has to follow AddValidRecord, which counts the record itself and would shift the number
    // the case asks for.
    other_.Exec("update room set card_num = " + std::to_string(c.cards) + " where room_no = '101'");
    TDataM db(zvtest::TestOptions());
    BatchRegister(db, zv::BatchCodesOf(zv::State().settings)).RecordCard(Card("102", kOldHex));
    EXPECT_EQ(Room("101"), c.after) << c.name;
    EXPECT_EQ(other_.Text("select card_status_code from issue_card_log where room_no = '101'"),
              "C_CANCEL")
        << c.name;
  }
}

TEST_F(BookkeepingTest, OnlyTheCardsOwnValidRecordIsCancelled) {
  other_.AddValidRecord("101", "");  // a record whose content nobody knows
  other_.AddValidRecord("101", kOldHex);
  other_.Exec(
      "update issue_card_log set card_status_code = 'GC_LOSSCANCEL' where "
      "card_date_hex = '" +
      std::string(kOldHex) + "'");
  TDataM db(zvtest::TestOptions());
  BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
  // Unknown content must not match the record of unknown content in room 101, or a card that could
  // not be read would cancel a stranger's record.
  reg.RecordCard(Card("102", ""));       // the read gave no content
  reg.RecordCard(Card("102", kOldHex));  // its record is no longer valid
  EXPECT_EQ(other_.Int("select count(*) from issue_card_log where card_status_code = "
                       "'C_CANCEL'"),
            0);
  // Both records were counted when they were added, and neither card took one off. Room 102 still
  // gains one for each card: a missing old record does not stop the new one.
  EXPECT_EQ(Room("101"), "2/room_used");
  EXPECT_EQ(Room("102"), "2/R_USED");
}

TEST_F(BookkeepingTest, AnOldRecordOfARoomNoLongerListedIsStillCancelled) {
  other_.AddRoom("999", 1, 9, 9);
  other_.AddValidRecord("999", kOldHex);
  // The room goes only after its record was added. Counting it down then meets no row, which must
  // not count as a failure, or the new card could not be recorded.
  other_.Exec("delete from room where room_no = '999'");
  TDataM db(zvtest::TestOptions());
  BatchRegister(db, zv::BatchCodesOf(zv::State().settings)).RecordCard(Card("101", kOldHex));
  EXPECT_EQ(other_.Text("select card_status_code from issue_card_log where room_no = '999'"),
            "C_CANCEL");
  EXPECT_EQ(Room("101"), "1/R_USED");
}

TEST_F(BookkeepingTest, AFailureStoresNothingOfTheCard) {
  other_.AddValidRecord("101", kOldHex);
  // Each step in turn fails; whatever ran before it must be undone.
  const struct {
    // The four writes of a reissue: cancelling the old record, lowering room 101, inserting the
    // new record, raising room 102. The condition on the room number tells the two room updates
    // apart.
    const char *event, *condition;
  } triggers[] = {
      {"before update on issue_card_log", ""},
      {"before update of card_num on room", "old.room_no = '101'"},
      {"before insert on issue_card_log", ""},
      {"before update of card_num on room", "old.room_no = '102'"},
  };
  for (const auto &[event, condition] : triggers) {
    const std::string trigger = std::string(event) + " " + condition;
    other_.FailOn("t", event, condition);
    TDataM db(zvtest::TestOptions());
    BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
    EXPECT_THROW(reg.RecordCard(Card("102", kOldHex)), Failure) << trigger;
    // The next round makes a trigger of the same name, so this one has to go first.
    other_.DropFailure("t");
    // A single entry proves two things: the old record is valid again and no record for room 102
    // was left. As each round ends where it began, the setup before the loop serves all four.
    EXPECT_EQ(other_.Text("select group_concat(room_no || ':' || card_status_code) from "
                          "issue_card_log"),
              "101:GC_AVAILABLE")
        << trigger;
    EXPECT_EQ(Room("101"), "1/room_used") << trigger;
    EXPECT_EQ(Room("102"), "0/room_empty") << trigger;
  }
}

TEST_F(BookkeepingTest, TheRoomLookupGivesThePlaceAndKeepsTheLossTime) {
  // Three different numbers, so that a mix-up of building, floor and room cannot pass.
  other_.Exec(
      "update room set building_id = 3, floor = 14, room_no_id = 200 where room_no = "
      "'101'");
  TDataM db(zvtest::TestOptions());
  BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
  EXPECT_FALSE(reg.RoomForCard("103", 0).has_value());
  EXPECT_FALSE(reg.RoomForCard("", 1).has_value());
  const auto place = reg.RoomForCard("101", 0);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->building, 3);
  EXPECT_EQ(place->floor, 14);
  EXPECT_EQ(place->room, 200);
  EXPECT_EQ(other_.Text("select losttime from room where room_no = '101'"), "<null>");

  const OleDate before = zv::LocalNow();
  // A loss value other than 0 stamps the room with the present time, and a negative one does so
  // too. With 0, as above, the column stays NULL.
  ASSERT_TRUE(reg.RoomForCard("101", -5).has_value());
  const OleDate lost = ParseStored(other_.Text("select losttime from room where room_no = '101'"));
  EXPECT_GE(lost, before - 1.0 / 86400);
  EXPECT_LE(lost, zv::LocalNow());
  EXPECT_EQ(other_.Text("select losttime from room where room_no = '102'"), "<null>");
}

TEST_F(BookkeepingTest, UnreadableRoomValuesEndTheLookup) {
  // Only SQLite lets a column hold what its type does not promise.
  ONLY_ON_SQLITE_FILES();
  other_.Exec("pragma ignore_check_constraints = on");
  const struct {
    const char *set;
    int32_t loss;
    bool fails;
  } cases[] = {
      {"max_num = 'many'", 0, true},
      {"max_num = 'many'", 1, true},
      {"losttime = 'long ago'", 0, true},
      {"losttime = 'long ago'", 1, false},  // with loss it is written, not read
      {"max_num = null, losttime = null", 0, false},
      {"max_num = 4, losttime = '2024-05-06 10:00:00'", 0, false},
  };
  for (const auto &c : cases) {
    // The first update clears every room, so nothing is left over from the case before; the where
    // clause belongs to the second update alone.
    other_.Exec(std::string("update room set max_num = null, losttime = null; update room set ") +
                c.set + " where room_no = '101'");
    TDataM db(zvtest::TestOptions());
    BatchRegister reg(db, zv::BatchCodesOf(zv::State().settings));
    if (c.fails) {
      EXPECT_THROW(reg.RoomForCard("101", c.loss), Failure) << c.set << " loss " << c.loss;
    } else {
      EXPECT_TRUE(reg.RoomForCard("101", c.loss).has_value()) << c.set << " loss " << c.loss;
    }
  }
}

}  // namespace

// The stand-in Telvoro library through its C functions: the card file, the
// card-data text it writes and decodes, its results, and its call trace.
#include <stdlib.h>

#include <array>
#include <cstring>

#include "telvoro.h"
#include "zv_test_support.h"

namespace {

using zvtest::ReadFile;
using zvtest::WriteFile;

// A card-data text is 64 hexadecimal digits, and the tests count them from 1. In this blank one,
// digits 5 and 6 are 01, digits 45 and 46 hold the check byte 15, and digits 47 to 54 hold
// 3A9C51E2, which a guest card carries at the same place.
constexpr const char *kBlank = "010001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF153A9C51E2FFFFFFFFFF";
// Also 64 digits, 14 + 50, but with 00 in digits 5 and 6. ReadCard returns it as a success, while
// the decoders refuse it as invalid data and the writing functions answer TELVORO_NO_CARD.
const std::string kNoCard = "010000AAAAAAAA" + std::string(50, '0');

using Buffer = std::array<char, TELVORO_TEXT_SIZE>;

// Gives each test its own card file and trace file in the working directory and an open encoder of
// kind 1. The library finds both files through environment variables, so a test changes the card
// under the encoder by rewriting the file with Lay, and sees what was written through
// CardOnEncoder or by reading the file itself.
class TelvoroTest : public zvtest::WorkdirTest {
 protected:
  void SetUp() override {
    setenv("TELVORO_CARD", CardPath().c_str(), 1);
    setenv("TELVORO_TRACE", (workdir_.path() / "trace.log").c_str(), 1);
    // The encoder is opened after both variables are set, because the trace test expects this call
    // as the first line of its log.
    ASSERT_EQ(initializeUSB(1), TELVORO_OK);
  }
  // The result is ignored: a test may have closed the encoder already, and a second close gives
  // TELVORO_NOT_OPEN.
  void TearDown() override { CloseUSB(1); }

  std::string CardPath() const { return (workdir_.path() / "card.txt").string(); }
  void Lay(const std::string &text) { WriteFile(CardPath(), text + "\n"); }
  // Uses EXPECT because ASSERT can't stand in a function that returns a value. The zeroed buffer
  // still yields an empty string if the read fails before writing to it.
  std::string CardOnEncoder() {
    Buffer out{};
    EXPECT_EQ(ReadCard(1, out.data()), TELVORO_OK);
    return out.data();
  }
  // A guest card of `coID` on a blank card; its text.
  std::string MakeGuest(int32_t coID, int32_t dai = 0) {
    // GuestCard needs a readable card that is blank or of the same hotel, so any earlier card is
    // replaced first. A `coID` that differs from the previous one is therefore no obstacle here.
    Lay(kBlank);
    Buffer out{};
    EXPECT_EQ(GuestCard(1, coID, 0, dai, 1, 0, "2401011200", "2401021230", "01020A", out.data()),
              TELVORO_OK);
    return out.data();
  }
  std::string Trace() { return ReadFile(workdir_.path() / "trace.log"); }
};

TEST_F(TelvoroTest, WithoutCardFileNoCardLiesOnTheEncoder) { EXPECT_EQ(CardOnEncoder(), kNoCard); }

TEST_F(TelvoroTest, ReadCardGivesTheFirstLineUnchanged) {
  // The carriage return is dropped along with the line end, and text that is no card data at all
  // still passes: ReadCard doesn't check the fields or the check byte.
  WriteFile(CardPath(), "0100 any text\r\nsecond line\n");
  EXPECT_EQ(CardOnEncoder(), "0100 any text");
}

TEST_F(TelvoroTest, ReadCardRefusesWhatCannotBeACardDataText) {
  // The limit is 128 characters, so 129 is the first length refused. Control characters and bytes
  // outside ASCII are refused too. The literal with \x01 is split in two because a hexadecimal
  // escape would otherwise take in the digits that follow it.
  struct Case {
    std::string content;
    int32_t result;
  } cases[] = {
      {std::string(128, 'A'), TELVORO_OK},
      {std::string(129, 'A'), TELVORO_FILE_ERROR},
      {std::string(5000, 'A'), TELVORO_FILE_ERROR},
      {"0100\x01"
       "01",
       TELVORO_FILE_ERROR},
      {"0100\xC4\xA3", TELVORO_FILE_ERROR},
  };
  for (const Case &c : cases) {
    WriteFile(CardPath(), c.content);
    Buffer out;
    // The filler shows that a failed read empties the text instead of leaving the buffer as it
    // was.
    out.fill('x');
    EXPECT_EQ(ReadCard(1, out.data()), c.result) << c.content.size();
    EXPECT_EQ(std::string(out.data()), c.result == TELVORO_OK ? c.content : "");
  }
  // The file must go before a directory can take its name. A path that exists but can't be read is
  // a file error, unlike a missing file, which means no card.
  std::filesystem::remove(CardPath());
  std::filesystem::create_directory(CardPath());
  Buffer out{};
  EXPECT_EQ(ReadCard(1, out.data()), TELVORO_FILE_ERROR);
}

TEST_F(TelvoroTest, CardFileDefaultsToTheUsersConfigurationFolder) {
  // The encoder is already open at this point, so these changes take effect only because the
  // library looks up the path at each read. An inherited XDG_CONFIG_HOME would win over HOME and
  // has to be unset for the first half.
  unsetenv("TELVORO_CARD");
  const auto home = workdir_.path() / "home", config = workdir_.path() / "config";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  WriteFile(home / ".config/telvoro/card.txt", "home card\n");
  EXPECT_EQ(CardOnEncoder(), "home card");
  // The card under HOME still exists, so this also shows which of the two folders comes first.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  WriteFile(config / "telvoro/card.txt", "config card\n");
  EXPECT_EQ(CardOnEncoder(), "config card");
}

TEST_F(TelvoroTest, DeviceFunctionsNeedTheEncoderOpen) {
  Lay(kBlank);
  // Calls the five device functions with otherwise valid arguments, so that TELVORO_NOT_OPEN can
  // come only from the encoder's state or its kind.
  auto all = [](uint8_t kind) {
    Buffer out{};
    const uint8_t loss[4] = {};
    return std::vector<int32_t>{
        Buzzer(kind, 20),
        ReadCard(kind, out.data()),
        GuestCard(kind, 0, 0, 0, 1, 0, "2401011200", "2401021230", "01020A", out.data()),
        LimitCard(kind, 0, 0, 0, "2401011200", loss, out.data()),
        CardErase(kind, 0, out.data()),
    };
  };
  // Parentheses matter here: they make five equal elements, where braces would make a list of the
  // two numbers.
  const std::vector<int32_t> notOpen(5, TELVORO_NOT_OPEN);
  EXPECT_EQ(all(0), notOpen);
  EXPECT_EQ(initializeUSB(0), TELVORO_BAD_ARGUMENT);
  EXPECT_EQ(all(0), notOpen);
  EXPECT_EQ(CloseUSB(1), TELVORO_OK);
  EXPECT_EQ(all(1), notOpen);
  EXPECT_EQ(CloseUSB(1), TELVORO_NOT_OPEN);
  // None of the refused writes or erasures may have touched the card file.
  EXPECT_EQ(ReadFile(CardPath()), std::string(kBlank) + "\n");
}

TEST_F(TelvoroTest, GuestCardLaysEveryFieldWhereTheTextSays) {
  Lay(kBlank);
  Buffer out{};
  // The identity is stored in two parts: 65539 = 1 * 65536 + 3 gives 001 in digits 8 to 10 and 3
  // in the low part, to which a deadlock argument of 1 adds 0x8000. The lock number is passed in
  // lower case and stored in upper case.
  ASSERT_EQ(GuestCard(1, 65539, 3, 7, 1, 0x5A, "2401011200", "2401021230", "01020a", out.data()),
            TELVORO_OK);
  const std::string text = out.data();
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(ReadFile(CardPath()), text + "\n");
  // Takes positions counted from 1, so at(7, 1) reads text[6].
  auto at = [&](int from, int count) { return text.substr(from - 1, count); };
  EXPECT_EQ(at(1, 6), "010001");
  EXPECT_EQ(at(7, 1), "6");
  EXPECT_EQ(at(8, 3), "001");
  EXPECT_EQ(at(11, 4), "8003");  // deadlock flag over the low part 3
  EXPECT_EQ(at(15, 2), "03");
  EXPECT_EQ(at(17, 2), "07");
  EXPECT_EQ(at(19, 6), "01020A");
  // The serial number differs from write to write, so the test can only require that it is no
  // longer the blank card's FFFFFFFF.
  EXPECT_NE(at(25, 8), "FFFFFFFF");
  EXPECT_EQ(at(33, 10), "2401021230");
  EXPECT_EQ(at(43, 2), "5A");
  EXPECT_EQ(at(47, 8), "3A9C51E2");
  EXPECT_EQ(at(55, 10), "2401011200");

  char type = 0;
  EXPECT_EQ(GetCardTypeByCardDataStr(text.c_str(), &type), TELVORO_OK);
  EXPECT_EQ(type, '6');
  std::array<char, TELVORO_SHORT_TEXT_SIZE> lock{}, eTime{};
  EXPECT_EQ(GetGuestLockNoByCardDataStr(65539, text.c_str(), lock.data()), TELVORO_OK);
  // The decoder appends the generation to the lock number: 01020A from digits 19 to 24, then 07
  // from digits 17 and 18.
  EXPECT_STREQ(lock.data(), "01020A07");
  EXPECT_EQ(GetGuestETimeByCardDataStr(65539, text.c_str(), eTime.data()), TELVORO_OK);
  EXPECT_STREQ(eTime.data(), "2401021230");
  // 65538 differs from the card's 65539 only in the low part and 3 only in the high part, so both
  // parts must be compared.
  EXPECT_EQ(GetGuestLockNoByCardDataStr(65538, text.c_str(), lock.data()), TELVORO_OTHER_HOTEL);
  EXPECT_EQ(GetGuestETimeByCardDataStr(3, text.c_str(), eTime.data()), TELVORO_OTHER_HOTEL);
}

TEST_F(TelvoroTest, GuestCardWithoutDeadlockAndTheLargestIdentity) {
  Lay(kBlank);
  Buffer out{};
  // The high part may go up to 0xFFF and the low part up to 0x3FFF. With deadlock 0 the low part
  // is stored as plain 3FFF; the flag would make it BFFF.
  const int32_t largest = 0xFFF * 65536 + 0x3FFF;
  // The check-out 0001010000 reads as earlier than the issue time 9912312359, and the call still
  // succeeds: each time is checked by itself, not against the other.
  ASSERT_EQ(GuestCard(1, largest, 15, 255, 0, 0, "9912312359", "0001010000", "FFFFFF", out.data()),
            TELVORO_OK);
  EXPECT_EQ(std::string(out.data()).substr(7, 7), "FFF3FFF");
  std::array<char, TELVORO_SHORT_TEXT_SIZE> lock{};
  EXPECT_EQ(GetGuestLockNoByCardDataStr(largest, out.data(), lock.data()), TELVORO_OK);
}

TEST_F(TelvoroTest, GuestCardRefusesBadArgumentsAndLeavesTheCard) {
  // Every row spoils one argument of a call that otherwise succeeds, often by a single step past
  // the limit: 16384 is 0x3FFF + 1, and 0x1000 is one above the largest high part.
  struct Case {
    const char *what;
    int32_t coID, cardNo, dai;
    uint8_t deadlock;
    const char *bTime, *eTime, *lockNo;
  } cases[] = {
      {"negative identity", -1, 0, 0, 1, "2401011200", "2401021230", "01020A"},
      {"high part too large", 0x1000 * 65536, 0, 0, 1, "2401011200", "2401021230", "01020A"},
      {"low part 16384", 16384, 0, 0, 1, "2401011200", "2401021230", "01020A"},
      {"card number 16", 0, 16, 0, 1, "2401011200", "2401021230", "01020A"},
      {"card number -1", 0, -1, 0, 1, "2401011200", "2401021230", "01020A"},
      {"generation 256", 0, 0, 256, 1, "2401011200", "2401021230", "01020A"},
      {"deadlock 2", 0, 0, 0, 2, "2401011200", "2401021230", "01020A"},
      {"short issue time", 0, 0, 0, 1, "24010112", "2401021230", "01020A"},
      {"month 13", 0, 0, 0, 1, "2413011200", "2401021230", "01020A"},
      {"hour 24", 0, 0, 0, 1, "2401012400", "2401021230", "01020A"},
      {"letter in time", 0, 0, 0, 1, "24010112a0", "2401021230", "01020A"},
      {"empty check-out", 0, 0, 0, 1, "2401011200", "", "01020A"},
      {"minute 60", 0, 0, 0, 1, "2401011200", "2401021260", "01020A"},
      {"empty lock", 0, 0, 0, 1, "2401011200", "2401021230", ""},
      {"five-digit lock", 0, 0, 0, 1, "2401011200", "2401021230", "01020"},
      {"seven-digit lock", 0, 0, 0, 1, "2401011200", "2401021230", "01020A0"},
      {"non-hex lock", 0, 0, 0, 1, "2401011200", "2401021230", "01020G"},
      {"null lock", 0, 0, 0, 1, "2401011200", "2401021230", nullptr},
      {"null issue time", 0, 0, 0, 1, nullptr, "2401021230", "01020A"},
  };
  Lay(kBlank);
  for (const Case &c : cases) {
    Buffer out;
    out.fill('x');
    EXPECT_EQ(GuestCard(1, c.coID, c.cardNo, c.dai, c.deadlock, 0, c.bTime, c.eTime, c.lockNo,
                        out.data()),
              TELVORO_BAD_ARGUMENT)
        << c.what;
    EXPECT_STREQ(out.data(), "") << c.what;
    EXPECT_EQ(ReadFile(CardPath()), std::string(kBlank) + "\n") << c.what;
  }
  EXPECT_EQ(GuestCard(1, 0, 0, 0, 1, 0, "2401011200", "2401021230", "01020A", nullptr),
            TELVORO_BAD_ARGUMENT);
  EXPECT_EQ(ReadFile(CardPath()), std::string(kBlank) + "\n");
}

TEST_F(TelvoroTest, WritesNeedAReadableCardOfTheSameHotel) {
  // The optional separates a missing file from an empty card, for which Lay writes a lone line
  // end. Both count as no card.
  struct Case {
    const char *what;
    std::optional<std::string> card;
    int32_t result;
  } cases[] = {
      {"no card file", std::nullopt, TELVORO_NO_CARD},
      {"no-card text", kNoCard, TELVORO_NO_CARD},
      {"empty card", "", TELVORO_NO_CARD},
      {"check byte broken", std::string(kBlank).replace(44, 2, "16"), TELVORO_INVALID_DATA},
      {"short text", "0100016001", TELVORO_INVALID_DATA},
  };
  for (const Case &c : cases) {
    // Clears the previous row's file, so that the row without a card really starts without one.
    std::filesystem::remove(CardPath());
    if (c.card) Lay(*c.card);
    Buffer out{};
    const uint8_t loss[4] = {};
    EXPECT_EQ(GuestCard(1, 0, 0, 0, 1, 0, "2401011200", "2401021230", "01020A", out.data()),
              c.result)
        << c.what;
    EXPECT_EQ(LimitCard(1, 0, 0, 0, "2401011200", loss, out.data()), c.result) << c.what;
    EXPECT_EQ(CardErase(1, 0, out.data()), c.result) << c.what;
    // A refused write must not create a card file where there was none.
    EXPECT_EQ(zvtest::FileExists(CardPath()), c.card.has_value()) << c.what;
  }

  const std::string guest = MakeGuest(5);
  Buffer out{};
  EXPECT_EQ(GuestCard(1, 6, 0, 0, 1, 0, "2401011200", "2401021230", "01020A", out.data()),
            TELVORO_OTHER_HOTEL);
  EXPECT_EQ(CardErase(1, 6, out.data()), TELVORO_OTHER_HOTEL);
  EXPECT_EQ(CardOnEncoder(), guest);
  // A card of the same hotel can be written over without erasing it first.
  EXPECT_EQ(GuestCard(1, 5, 0, 1, 1, 0, "2401011200", "2401021230", "01020B", out.data()),
            TELVORO_OK);
}

TEST_F(TelvoroTest, EachWriteGivesTheCardANewSerialNumber) {
  const std::string first = MakeGuest(5);
  Buffer out{};
  // These are the same arguments MakeGuest used, so a difference in digits 25 to 32 can come only
  // from the new serial number.
  ASSERT_EQ(GuestCard(1, 5, 0, 0, 1, 0, "2401011200", "2401021230", "01020A", out.data()),
            TELVORO_OK);
  EXPECT_NE(first.substr(24, 8), std::string(out.data()).substr(24, 8));
}

TEST_F(TelvoroTest, LimitCardBarsTheGivenSerialNumber) {
  Lay(kBlank);
  Buffer out{};
  const uint8_t loss[4] = {0x60, 0x12, 0xD2, 0x91};
  ASSERT_EQ(LimitCard(1, 65539, 2, 9, "2401011200", loss, out.data()), TELVORO_OK);
  const std::string text = out.data();
  EXPECT_EQ(text.substr(6, 1), "4");
  EXPECT_EQ(text.substr(14, 4), "0209");
  EXPECT_EQ(text.substr(18, 6), "000000");
  // The barred serial number takes the place where a guest card has its check-out time: eight
  // digits, then 00 to fill the ten.
  EXPECT_EQ(text.substr(32, 10), "6012D29100");
  char type = 0;
  EXPECT_EQ(GetCardTypeByCardDataStr(text.c_str(), &type), TELVORO_OK);
  EXPECT_EQ(type, '4');
  std::array<char, TELVORO_SHORT_TEXT_SIZE> lock{};
  // The hotel matches here, so the refusal is about the card's type.
  EXPECT_EQ(GetGuestLockNoByCardDataStr(65539, text.c_str(), lock.data()), TELVORO_NOT_GUEST_CARD);
  EXPECT_EQ(LimitCard(1, 65539, 2, 9, "2401011200", nullptr, out.data()), TELVORO_BAD_ARGUMENT);
}

TEST_F(TelvoroTest, CardEraseMakesTheCardBlankAgain) {
  MakeGuest(65539);
  Buffer out{};
  ASSERT_EQ(CardErase(1, 65539, out.data()), TELVORO_OK);
  // The erased text equals kBlank in full, so neither the hotel nor the serial number survives.
  EXPECT_STREQ(out.data(), kBlank);
  EXPECT_EQ(CardOnEncoder(), kBlank);
  ASSERT_EQ(CardErase(1, 42, out.data()), TELVORO_OK);  // a blank card is anyone's
  char type = 0;
  EXPECT_EQ(GetCardTypeByCardDataStr(out.data(), &type), TELVORO_OK);
  EXPECT_EQ(type, 'F');
}

TEST_F(TelvoroTest, DecodersRefuseTextsThatAreNotValidCards) {
  const std::string guest = MakeGuest(0);
  std::string absent = guest, badCheck = guest, nonHex = guest;
  absent.replace(4, 2, "00");
  // The last digit belongs to the issue time and goes from 0 to 1. 2401011201 is still a valid
  // time, so only the check byte can reveal the change.
  badCheck[63] = badCheck[63] == '0' ? '1' : '0';
  nonHex[20] = 'G';
  for (const std::string &text :
       {std::string(), guest.substr(0, 63), guest + "0", absent, badCheck, nonHex, kNoCard}) {
    char type = 'x';
    std::array<char, TELVORO_SHORT_TEXT_SIZE> out;
    EXPECT_EQ(GetCardTypeByCardDataStr(text.c_str(), &type), TELVORO_INVALID_DATA) << text;
    // On failure the type keeps its old value, whereas the text outputs below are emptied.
    EXPECT_EQ(type, 'x');
    out.fill('x');
    EXPECT_EQ(GetGuestLockNoByCardDataStr(0, text.c_str(), out.data()), TELVORO_INVALID_DATA);
    EXPECT_STREQ(out.data(), "");
    EXPECT_EQ(GetGuestETimeByCardDataStr(0, text.c_str(), out.data()), TELVORO_INVALID_DATA);
  }
  std::array<char, TELVORO_SHORT_TEXT_SIZE> out{};
  EXPECT_EQ(GetCardTypeByCardDataStr(nullptr, out.data()), TELVORO_BAD_ARGUMENT);
  EXPECT_EQ(GetCardTypeByCardDataStr(guest.c_str(), nullptr), TELVORO_BAD_ARGUMENT);
  EXPECT_EQ(GetGuestLockNoByCardDataStr(0, guest.c_str(), nullptr), TELVORO_BAD_ARGUMENT);
  EXPECT_EQ(GetGuestETimeByCardDataStr(0, nullptr, out.data()), TELVORO_BAD_ARGUMENT);
  // Lower-case digits are the same card.
  std::string lower = guest;
  for (char &c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(GetGuestLockNoByCardDataStr(0, lower.c_str(), out.data()), TELVORO_OK);
  EXPECT_STREQ(out.data(), "01020A00");
}

TEST_F(TelvoroTest, VersionIsAGb2312Text) {
  Buffer out{};
  ASSERT_EQ(GetDLLVersion(out.data()), TELVORO_OK);
  // The library returns GB2312 bytes, so they are converted to UTF-8 before the comparison with
  // the literal.
  EXPECT_EQ(zvtest::Utf8(out.data()), "Telvoro 1.0.0 模拟发卡器");
  EXPECT_EQ(GetDLLVersion(nullptr), TELVORO_BAD_ARGUMENT);
}

TEST_F(TelvoroTest, TraceRecordsEveryCallWithItsArguments) {
  Lay(kBlank);
  Buffer out{};
  const uint8_t loss[4] = {0x60, 0x12, 0xD2, 0x91};
  Buzzer(1, 50);
  GuestCard(1, 65539, 0, 0, 1, 0, "2401011200", "2401021230", "01020A", out.data());
  // A refused call is traced as well. Quotes, backslashes, control characters and bytes outside
  // ASCII appear as \x escapes, which keeps each call on one line.
  GuestCard(1, 65539, 0, 0, 1, 0, "2401011200", "a\"b\\\n", "\xC4\xA3", out.data());
  LimitCard(1, 65539, 0, 0, "2401011200", loss, out.data());
  EXPECT_EQ(Trace(),
            "initializeUSB(1) = 0\n"
            "Buzzer(1, 50) = 0\n"
            "GuestCard(1, 65539, 0, 0, 1, 0, \"2401011200\", \"2401021230\", \"01020A\") = 0\n"
            "GuestCard(1, 65539, 0, 0, 1, 0, \"2401011200\", \"a\\x22b\\x5C\\x0A\", "
            "\"\\xC4\\xA3\") = 4\n"
            "LimitCard(1, 65539, 0, 0, \"2401011200\", 6012D291) = 0\n");
}

}  // namespace

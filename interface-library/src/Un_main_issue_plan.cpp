// The issue inputs of hosts turned into a card image, before any card work:
// IssueCard's JSON request, IssueCard2's room-and-times text and IssueData's
// tagged command.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Failure.h"
#include "Text.h"
#include "Texts.h"
#include "TheSystem.h"
#include "The_Card.h"
#include "Un_main_cards.h"

namespace zv {
namespace {

using nlohmann::json;

const json &Key(const json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end())
    throw Failure(ZV_REASON_ARGUMENT, std::string("the issue request has no \"") + key + "\"");
  return *it;
}

// Whole numbers only: 1.0 and "1" are refused. An unsigned value above INT64_MAX is held at that
// limit, since converting it would turn it negative.
int64_t IntegerKey(const json &object, const char *key) {
  const json &value = Key(object, key);
  if (!value.is_number_integer())
    throw Failure(ZV_REASON_ARGUMENT, std::string("\"") + key + "\" is no integer");
  return value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? INT64_MAX
                                                                         : value.get<int64_t>();
}

const std::string &TextKey(const json &object, const char *key) {
  const json &value = Key(object, key);
  if (!value.is_string())
    throw Failure(ZV_REASON_ARGUMENT, std::string("\"") + key + "\" is no text");
  return value.get_ref<const std::string &>();
}

// "2024-05-06 12:30[:45]" read by position: the separators are not looked at.
OleDate RequestTime(std::string_view text) {
  // Takes two digits from each of five fixed places, leaving out century and seconds: "2024-05-06
  // 12:30:45" becomes "2405061230", the ten-digit form TakeRoomAndTimes also hands to
  // ParseDateText.
  std::string digits;
  for (size_t pos : {2, 5, 8, 11, 14}) digits += CopyText(text, pos, 2);
  return ParseDateText(digits);
}

}  // namespace

IssueRequest ParseIssueRequest(std::u16string_view text) {
  json request;
  try {
    request = json::parse(text.begin(), text.end());
  } catch (const json::exception &e) {
    throw Failure(ZV_REASON_ARGUMENT, std::string("the issue request is no JSON: ") + e.what());
  }
  if (!request.is_array() || request.empty() || !request[0].is_object()) {
    throw Failure(ZV_REASON_ARGUMENT, "the issue request is not an array of objects");
  }
  // Further array elements are ignored.
  const json &o = request[0];
  // Required though they do not change the card.
  Key(o, "amount");
  Key(o, "type");
  Key(o, "chainNo");

  IssueRequest r;
  r.category = IntegerKey(o, "category");
  r.issueTypeFlag = IntegerKey(o, "issueType") == 1 ? 1 : 0;
  const std::string &roomNo = TextKey(o, "roomNo");
  uint8_t *groups[] = {&r.building, &r.floor, &r.room, &r.subRoom};
  // Four groups of three characters, blanks allowed around the digits: "001002 12004" gives
  // building 1, floor 2, room 12, sub-room 4.
  for (size_t i = 0; i < 4; ++i) {
    *groups[i] = LowByte(ParseNumber(TrimBlanks(CopyText(roomNo, i * 3, 3)), "roomNo group"));
  }
  r.checkIn = RequestTime(TextKey(o, "beginTime"));
  r.checkOut = RequestTime(TextKey(o, "endTime"));
  return r;
}

// Needs the image built first, as it looks at the finished byte 1. A card written with FF there
// would later be taken for a blank one.
void RefuseBlankMark(const TCard &card) {
  if (card.Byte(1) != TCard::kBlankMark) return;
  throw Failure(ZV_REASON_SETTINGS,
                "card type " + std::to_string(card.CardType) +
                    " gives image byte 1 = FF, the mark of a blank card: change card_type in "
                    "section " +
                    std::to_string(card.CardType) + " of SetCard.ini");
}

// Fixed layout of 29 characters: three each for building, floor and room, then ten each for
// check-in and check-out, as in "00100200324050612302405071200". The image is not rebuilt here,
// and a part that fails leaves the earlier fields changed.
void TakeRoomAndTimes(TCard &card, std::string_view text) {
  card.Building = LowByte(ParseNumber(CopyText(text, 0, 3), "building"));
  card.Floor = LowByte(ParseNumber(CopyText(text, 3, 3), "floor"));
  card.Room = LowByte(ParseNumber(CopyText(text, 6, 3), "room"));
  card.CheckIn = ParseDateText(CopyText(text, 9, 10));
  card.CheckOut = ParseDateText(CopyText(text, 19, 10));
}

// Resets what the engine still holds from earlier work, because BuildImage works from these
// fields: a leftover StatusByte, for one, would be added to the card status.
void BuildIssueRequest(TCard &card, const IssueRequest &request) {
  card.Image.fill(0);
  card.CardType = 0;
  card.TypeCode = 0;
  card.StatusByte = 0;
  card.Cleaner = 0;
  card.IssueTypeFlag = request.issueTypeFlag;
  card.Building = request.building;
  card.Floor = request.floor;
  card.Room = request.room;
  card.SubRoom = request.subRoom;
  card.CheckIn = request.checkIn;
  card.CheckOut = request.checkOut;
  card.BuildImage();
}

// Collects the tagged fields, reads the room text the way the card type needs, then builds the
// image and patches it for some types. "T0|R1-2-3|D2405061230|O2405071200" gives a type 0 card for
// building 1, floor 2, room 3. A refusal returns a code, with or without a text; a missing piece
// throws. Either way `card` may already be changed.
IssueDataPlan PlanIssueData(TCard &card, Settings &settings, std::string_view command) {
  card.Clear();
  card.TypeCode = 0;
  std::string roomText;
  std::vector<std::string> fields;
  SplitText(command, '|', fields);
  // Fields may come in any order, since the room text is interpreted after the loop. A repeated
  // tag overwrites the earlier one: "T0|T4" gives type 4.
  for (const std::string &field : fields) {
    if (field.empty()) continue;
    // A field of blanks alone has no value (and no tag) to take.
    const std::string_view trimmed = TrimBlanks(field);
    const std::string_view value = trimmed.empty() ? trimmed : trimmed.substr(1);
    // The tag is read from the untrimmed field, so " T4" with a leading blank matches no case and
    // is ignored.
    switch (field[0]) {
      case 'T':
      case 't':
        card.CardType = ParseNumber(value, "card type");
        break;
      case 'R':
      case 'r':
        roomText = value;
        break;
      case 'S':
      case 's':
        card.SubRoom = LowByte(ParseNumber(value, "sub-room"));
        break;
      case 'D':
      case 'd':
        card.CheckIn = ParseDateText(value);
        break;
      case 'O':
      case 'o':
        card.CheckOut = ParseDateText(value);
        break;
      case 'L':
      case 'l':
        card.IssueTypeFlag = LowByte(ParseNumber(value, "issue type"));
        break;
      default:
        break;
    }
  }
  // The table has 18 entries; any other type is refused before the card.
  if (card.CardType < 0 || card.CardType >= kCardTypeCount) return {rcException, nullptr};

  std::vector<std::string> pieces;
  SplitText(roomText, '-', pieces);
  // A piece the room text does not have fails like a piece that is no number.
  const auto piece = [&](size_t i) -> const std::string & {
    if (i >= pieces.size())
      throw Failure(ZV_REASON_ARGUMENT, "room text '" + roomText + "' has too few pieces");
    return pieces[i];
  };
  const auto blankedNumber = [&](size_t i) {
    return LowByte(ParseNumber(TrimBlanks(piece(i)), "room"));
  };
  const auto plainNumber = [&](size_t i) { return LowByte(ParseNumber(piece(i), "room")); };
  // Types 8 and 15 wipe the image after BuildImage, so their numbers wait here until the second
  // switch stores them.
  std::array<uint8_t, 3> overrideBytes{};
  switch (card.CardType) {
    case 0:
      card.Building = blankedNumber(0);
      card.Floor = blankedNumber(1);
      card.Room = blankedNumber(2);
      break;
    case 3:
      // Empty pieces are tested before conversion, so the host gets a text to show. "5" without a
      // dash has no second piece and throws.
      if (piece(0).empty()) return {rcException, texts::kBuildEmpty};
      if (piece(1).empty()) return {rcException, texts::kFloorEmpty};
      card.Building = blankedNumber(0);
      card.Floor = blankedNumber(1);
      break;
    case 4:
      if (roomText.empty()) return {rcException, texts::kCleanMissing};
      card.Cleaner = LowByte(ParseNumber(roomText, "cleaner"));
      break;
    case 5:
      if (roomText.empty()) return {rcException, texts::kBuildEmpty};
      card.Building = LowByte(ParseNumber(roomText, "building"));
      break;
    case 8:
      for (size_t i = 0; i < 3; ++i) overrideBytes[i] = plainNumber(i);
      break;
    case 13: {
      // Changes the table in memory: every later type-13 card uses it too.
      int32_t &cardType = settings.CardTypeTable[13].card_type;
      // Room text "0" stores 1 and "1" stores 0; other texts leave the entry as it is.
      if (roomText == "0") cardType = 1;
      if (roomText == "1") cardType = 0;
      break;
    }
    case 14:
      if (piece(0).empty()) return {rcException, texts::kBuildEmpty};
      if (piece(1).empty() || piece(2).empty()) return {rcException, texts::kFloorEmpty};
      card.Building = plainNumber(0);
      card.Floor = plainNumber(1);
      card.Room = plainNumber(2);
      break;
    case 15:
      overrideBytes[0] = LowByte(ParseNumber(roomText, "cleaner"));
      break;
    default:
      break;
  }

  if (card.CardType == 10) {
    // The lock reads the check-in weekday (Monday 1 to Sunday 7) from the
    // check-out year.
    const DateTimeParts in = SplitOleDate(card.CheckIn);
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{in.date}}.iso_encoding();
    // Monday 2024-05-06 gives 1 and so 2001-01-01 00:00; a Sunday gives 2007-01-01. A check-out
    // sent in an O field is overwritten.
    card.CheckOut = *MakeOleDate(2000 + static_cast<int>(weekday), 1, 1, 0, 0, 0);
    card.Byte(28) = 1;
  }

  // Has to follow the steps above, which set the fields it reads, and precede the switch below,
  // whose bytes replace parts of its result.
  card.BuildImage();

  switch (card.CardType) {
    case 8:
      // After this wipe BuildTimes has to run again to put check-in and check-out back into bytes
      // 3-12. Issue type 1 sets bit 7 of byte 2: 08 becomes 88.
      card.Image.fill(0);
      card.Byte(1) = 0x80;
      card.Byte(2) = card.IssueTypeFlag == 1 ? 0x88 : 0x08;
      for (int i = 0; i < 3; ++i) card.Byte(13 + i) = overrideBytes[static_cast<size_t>(i)];
      card.Byte(16) = 0;
      card.BuildTimes();
      break;
    case 15:
      // Stored as type 8; byte 2 stays 0, as on the cards already issued.
      card.Image.fill(0);
      card.Byte(1) = 0x80;
      card.Byte(17) = overrideBytes[0];
      card.BuildTimes();
      break;
    case 16:
      card.Byte(1) = 0xF0;
      card.BuildTimes();
      break;
    default:
      break;
  }
  return {0, nullptr};
}

}  // namespace zv

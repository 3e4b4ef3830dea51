// The issue inputs of hosts turned into a card image, before any card work:
// IssueCard's JSON request, IssueCard2's room-and-times text and IssueData's
// tagged command.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "card/card.h"
#include "card/host_formats.h"
#include "core/card_types.h"
#include "core/failure.h"
#include "core/messages_gb2312.h"
#include "core/strings.h"
#include "settings/settings.h"

namespace zv {
namespace {

using nlohmann::json;

const json &Key(const json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end())
    throw Failure(ZV_REASON_ARGUMENT, std::string("the issue request has no \"") + key + "\"");
  return *it;
}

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
  std::string digits;
  for (size_t pos : {2, 5, 8, 11, 14}) digits += CopyText(text, pos, 2);
  return ParseDateText(digits);
}

// --- IssueData's rules by card type -----------------------------------------

// How a card type reads IssueData's room text.
enum class RoomForm : uint8_t {
  kUnused,      // the room text is not read
  kNumber,      // the whole text is one number
  kPieces,      // numbers separated by "-"
  kSwitchType,  // "0" or "1" switches the type's card_type in the table
};

// Where a number of the room text goes: a field of the engine, or an image
// byte (its number), set aside and laid after the image is laid again.
enum class Into : uint8_t {
  kBuilding,
  kFloor,
  kRoom,
  kCleaner,
  kByte13 = 13,
  kByte14 = 14,
  kByte15 = 15,
  kByte17 = 17,
};

struct CardTypeRules {
  RoomForm form = RoomForm::kUnused;
  uint8_t pieces = 0;   // kNumber: 1; kPieces: how many
  bool blanks = false;  // blanks around the numbers of the pieces allowed
  std::array<Into, 3> into{};
  const char *empty = nullptr;  // kNumber: refusal of an empty text
  // kPieces: refusal of an empty piece, checked in order before any number.
  std::array<const char *, 3> emptyPiece{};
  bool weekdayCheckOut = false;  // check-out year 2000 + check-in weekday, byte 28 = 1
  // Not 0: after BuildImage, image byte 1 becomes this (after clearing the
  // image when clearImage), byte 2 the status of statusByte8, the set-aside
  // bytes are laid, and the times again.
  uint8_t header = 0;
  bool clearImage = false;
  bool statusByte8 = false;  // 0x08, or 0x88 with the issue-type flag
};

using enum Into;
using enum RoomForm;
using texts::kBuildEmpty, texts::kFloorEmpty, texts::kCleanMissing;

constexpr std::array<CardTypeRules, kCardTypeCount> kRules = [] {
  std::array<CardTypeRules, kCardTypeCount> r{};
  r[kGuestCard] = {
      .form = kPieces, .pieces = 3, .blanks = true, .into = {kBuilding, kFloor, kRoom}};
  r[kFloorCard] = {.form = kPieces,
                   .pieces = 2,
                   .blanks = true,
                   .into = {kBuilding, kFloor},
                   .emptyPiece = {kBuildEmpty, kFloorEmpty}};
  r[kCleanerCard] = {.form = kNumber, .pieces = 1, .into = {kCleaner}, .empty = kCleanMissing};
  r[kBuildingCard] = {.form = kNumber, .pieces = 1, .into = {kBuilding}, .empty = kBuildEmpty};
  r[kTimeSegmentCard] = {.form = kPieces,
                         .pieces = 3,
                         .into = {kByte13, kByte14, kByte15},
                         .header = 0x80,
                         .clearImage = true,
                         .statusByte8 = true};
  r[kWeekdayCard] = {.weekdayCheckOut = true};
  r[kSwitchCard] = {.form = kSwitchType};
  r[kRoomCleanerCard] = {.form = kPieces,
                         .pieces = 3,
                         .into = {kBuilding, kFloor, kRoom},
                         .emptyPiece = {kBuildEmpty, kFloorEmpty, kFloorEmpty}};
  // Stored as a type-8 card, whose byte 2 it does not take.
  r[kCleanerTimeCard] = {
      .form = kNumber, .pieces = 1, .into = {kByte17}, .header = 0x80, .clearImage = true};
  r[kHeaderF0Card] = {.header = 0xF0};
  return r;
}();

const char *NumberName(Into into) {
  switch (into) {
    case kBuilding:
      return "building";
    case kCleaner:
    case kByte17:
      return "cleaner";
    default:
      return "room";
  }
}

void Put(TCard &card, Into into, uint8_t value, std::array<uint8_t, 3> &setAside, size_t i) {
  switch (into) {
    case kBuilding:
      card.Building = value;
      break;
    case kFloor:
      card.Floor = value;
      break;
    case kRoom:
      card.Room = value;
      break;
    case kCleaner:
      card.Cleaner = value;
      break;
    default:
      setAside[i] = value;
      break;
  }
}

// The tagged fields of the command into the engine; returns the room text.
std::string TakeCommandFields(TCard &card, std::string_view command) {
  std::string roomText;
  std::vector<std::string> fields;
  SplitText(command, '|', fields);
  for (const std::string &field : fields) {
    if (field.empty()) continue;
    // A field of blanks alone has no value (and no tag) to take.
    const std::string_view trimmed = TrimBlanks(field);
    const std::string_view value = trimmed.empty() ? trimmed : trimmed.substr(1);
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
  return roomText;
}

// Reads the room text by the type's rules; returns the refusal to show, if
// any. Throws for a piece that is missing or no number.
const char *TakeRoomText(TCard &card, Settings &settings, const CardTypeRules &rules,
                         const std::string &roomText, std::array<uint8_t, 3> &setAside) {
  switch (rules.form) {
    case kUnused:
      return nullptr;
    case kSwitchType: {
      // Changes the table in memory: every later card of the type uses it too.
      int32_t &cardType = settings.CardTypeTable[static_cast<size_t>(card.CardType)].card_type;
      if (roomText == "0") cardType = 1;
      if (roomText == "1") cardType = 0;
      return nullptr;
    }
    case kNumber:
      if (roomText.empty() && rules.empty != nullptr) return rules.empty;
      Put(card, rules.into[0], LowByte(ParseNumber(roomText, NumberName(rules.into[0]))), setAside,
          0);
      return nullptr;
    case kPieces:
      break;
  }
  std::vector<std::string> pieces;
  SplitText(roomText, '-', pieces);
  // A piece the room text does not have fails like a piece that is no number.
  const auto piece = [&](size_t i) -> const std::string & {
    if (i >= pieces.size())
      throw Failure(ZV_REASON_ARGUMENT, "room text '" + roomText + "' has too few pieces");
    return pieces[i];
  };
  for (size_t i = 0; i < rules.pieces; ++i) {
    if (rules.emptyPiece[i] != nullptr && piece(i).empty()) return rules.emptyPiece[i];
  }
  for (size_t i = 0; i < rules.pieces; ++i) {
    const std::string_view text = rules.blanks ? TrimBlanks(piece(i)) : piece(i);
    Put(card, rules.into[i], LowByte(ParseNumber(text, "room")), setAside, i);
  }
  return nullptr;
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
  for (size_t i = 0; i < 4; ++i) {
    *groups[i] = LowByte(ParseNumber(TrimBlanks(CopyText(roomNo, i * 3, 3)), "roomNo group"));
  }
  r.checkIn = RequestTime(TextKey(o, "beginTime"));
  r.checkOut = RequestTime(TextKey(o, "endTime"));
  return r;
}

void RefuseBlankMark(const TCard &card) {
  if (card.Byte(1) != TCard::kBlankMark) return;
  throw Failure(ZV_REASON_SETTINGS,
                "card type " + std::to_string(card.CardType) +
                    " gives image byte 1 = FF, the mark of a blank card: change card_type in "
                    "section " +
                    std::to_string(card.CardType) + " of SetCard.ini");
}

void TakeRoomAndTimes(TCard &card, std::string_view text) {
  card.Building = LowByte(ParseNumber(CopyText(text, 0, 3), "building"));
  card.Floor = LowByte(ParseNumber(CopyText(text, 3, 3), "floor"));
  card.Room = LowByte(ParseNumber(CopyText(text, 6, 3), "room"));
  card.CheckIn = ParseDateText(CopyText(text, 9, 10));
  card.CheckOut = ParseDateText(CopyText(text, 19, 10));
}

void BuildIssueRequest(TCard &card, const IssueRequest &request) {
  card.Image.fill(0);
  card.CardType = kGuestCard;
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

IssueDataPlan PlanIssueData(TCard &card, Settings &settings, std::string_view command) {
  card.Clear();
  card.TypeCode = 0;
  const std::string roomText = TakeCommandFields(card, command);
  // The table has 18 entries; any other type is refused before the card.
  if (card.CardType < 0 || card.CardType >= kCardTypeCount) return {rcException, nullptr};
  const CardTypeRules &rules = kRules[static_cast<size_t>(card.CardType)];

  std::array<uint8_t, 3> setAside{};
  if (const char *refusal = TakeRoomText(card, settings, rules, roomText, setAside))
    return {rcException, refusal};

  if (rules.weekdayCheckOut) {
    // The lock reads the check-in weekday (Monday 1 to Sunday 7) from the
    // check-out year.
    const DateTimeParts in = SplitOleDate(card.CheckIn);
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{in.date}}.iso_encoding();
    card.CheckOut = *MakeOleDate(2000 + static_cast<int>(weekday), 1, 1, 0, 0, 0);
    card.Byte(28) = 1;
  }

  card.BuildImage();

  if (rules.header != 0) {
    if (rules.clearImage) card.Image.fill(0);
    card.Byte(1) = rules.header;
    if (rules.statusByte8) card.Byte(2) = card.IssueTypeFlag == 1 ? 0x88 : 0x08;
    for (size_t i = 0; i < rules.pieces; ++i) {
      if (rules.into[i] >= kByte13) card.Byte(static_cast<int>(rules.into[i])) = setAside[i];
    }
    card.BuildTimes();
  }
  return {rcOk, nullptr};
}

}  // namespace zv

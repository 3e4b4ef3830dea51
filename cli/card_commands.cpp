// Card work: read in every form, issue, cancel, lock records, site key.
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "checks.h"
#include "commands.h"
#include "common/hex.h"
#include "common/ini.h"
#include "common/text.h"
#include "platform/system.h"
#include "std_regex.h"
#include "zomvara.h"

namespace zvcli {
namespace {

// Whether the notice of a new site key was given, or no longer applies.
bool siteKeyNoted = false;

// The same serial in two forms, the hexadecimal one padded to at least 8 digits: 42 gives
// "0000002A" and 42.
Json SerialFields(uint64_t serial) {
  return Json{{"serial_hex", Format("%08llX", static_cast<unsigned long long>(serial))},
              {"serial", serial}};
}

Json SerialFieldsOfHex(const std::string &hex) {
  // More than 8 digits, or text that is not hexadecimal, keeps only its text form, so a reader of
  // the fields must not count on "serial" being there.
  const auto serial = hex.size() <= 8 ? zv::ParseHex(hex) : std::nullopt;
  if (!serial) return Json{{"serial_hex", hex}};
  return SerialFields(*serial);
}

void Merge(Json &into, const Json &from) {
  // A key present in both takes the value of `from`, so the later merge wins.
  for (const auto &[key, value] : from.items()) into[key] = value;
}

// Fields of a room-and-times text (building, floor and room as 3 digits
// each, then check-in and check-out as yymmddhhnn).
Json RoomAndTimesFields(const std::string &text) {
  Json fields;
  fields["room_and_times"] = text;
  // 9 digits of room and two times of 10 make 29. "00100200324050612002405071200" splits into
  // building 1, floor 2, room 3, check-in 2405061200 and check-out 2405071200. Any other length
  // keeps only the raw text.
  if (text.size() != 29) return fields;
  fields["building"] = std::stoi(text.substr(0, 3));
  fields["floor"] = std::stoi(text.substr(3, 3));
  fields["room"] = std::stoi(text.substr(6, 3));
  fields["check_in"] = IsoOfCardDate(text.substr(9, 10));
  fields["check_out"] = IsoOfCardDate(text.substr(19, 10));
  return fields;
}

// The read reply {type:1,chainNo:"..","bbbfffrrr","yyyy-mm-dd HH:mm",..,"serial"}.
Json ReplyFields(const std::string &reply) {
  Json fields{{"reply", reply}};
  static const std::regex form(
      R"re(\{type:1,chainNo:"([^"]*)","(\d{3})(\d{3})(\d{3})","(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})","(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})","(\d+)"\})re");
  std::smatch m;
  // The whole reply must fit the form; otherwise only the raw text is returned, and callers see
  // that by the missing "serial". The digit groups of the pattern also make the number conversions
  // below possible.
  if (!std::regex_match(reply, m, form)) return fields;
  fields["chain_no"] = m[1].str();
  fields["building"] = std::stoi(m[2]);
  fields["floor"] = std::stoi(m[3]);
  fields["room"] = std::stoi(m[4]);
  fields["check_in"] = m[5].str() + "T" + m[6].str();
  fields["check_out"] = m[7].str() + "T" + m[8].str();
  // The reply writes the serial in decimal, unlike the summary and the card number calls, whose
  // text is hexadecimal.
  Merge(fields, SerialFields(std::stoull(m[9])));
  return fields;
}

// A place "b-f-r" as building, floor and room; false for any other text.
bool PlaceFields(const std::string &text, Json &fields) {
  static const std::regex place("(\\d+)-(\\d+)-(\\d+)");
  std::smatch m;
  // `fields` is touched only after a full match, so a caller can try another reading of the text
  // when this returns false.
  if (!std::regex_match(text, m, place)) return false;
  fields["building"] = std::stoi(m[1]);
  fields["floor"] = std::stoi(m[2]);
  fields["room"] = std::stoi(m[3]);
  return true;
}

// The card summary T..|R..|S..|C..|D..|O..|L..
Json SummaryFields(const std::string &summary) {
  Json fields{{"summary", summary}};
  int type = -1;
  // The pieces are returned by value, and the range-for keeps that vector alive for the whole
  // loop. "T0|R1-2-3|O2405071200" gives type 0, building 1, floor 2, room 3 and a check-out.
  for (const std::string &field : [&] {
         std::vector<std::string> pieces;
         std::stringstream in(summary);
         for (std::string piece; std::getline(in, piece, '|');) pieces.push_back(piece);
         return pieces;
       }()) {
    // Two separators in a row give an empty piece, which has no letter to switch on.
    if (field.empty()) continue;
    const std::string value = field.substr(1);
    switch (field[0]) {
      case 'T':
        type = std::atoi(value.c_str());
        fields["type"] = type;
        break;
      case 'R':
        // R has two meanings: "1-2-3" is a place, while a single number such as "7" is stored as
        // the cleaner. Code that needs a room must therefore test for "room" first, as Describe
        // does.
        if (!PlaceFields(value, fields)) fields["cleaner"] = std::atoi(value.c_str());
        break;
      case 'S':
        fields["sub_room"] = std::atoi(value.c_str());
        break;
      case 'C':
        Merge(fields, SerialFieldsOfHex(value));
        break;
      case 'D':
        fields["check_in"] = IsoOfCardDate(value);
        break;
      case 'O':
        fields["check_out"] = IsoOfCardDate(value);
        break;
      case 'L':
        fields["issue_type"] = value == "1";
        break;
      default:
        break;
    }
  }
  return fields;
}

// The [info] section of GetCardInfo.ini, as the library just wrote it.
Json CardInfoFile() {
  Json fields;
  const auto info = zv::ProfileText::Parse(zv::ReadProfileBytes("GetCardInfo.ini"));
  for (const auto &[key, gb] : info.Entries("info")) {
    // The profile holds GB text, and the fields are UTF-8; converting before the comparison keeps
    // every branch below on one encoding.
    const std::string value = FromGb(gb);
    if (key == "Card_type") {
      fields["card_name"] = value;
    } else if (key == "RoomNo") {
      // A text that is no place is dropped without an error, and the room fields stay absent.
      PlaceFields(value, fields);
    } else if (key == "Check_in") {
      fields["check_in"] = IsoOfCardDate(value);
    } else if (key == "Check_out") {
      fields["check_out"] = IsoOfCardDate(value);
    } else if (key == "Card_Number" && !value.empty() &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      // The digit test above keeps std::stoull from throwing on an empty or foreign value; the
      // number here is decimal.
      Merge(fields, SerialFields(std::stoull(value)));
    }
  }
  return fields;
}

// Converts a wide text from the library by way of GB, and takes null as empty. The text is copied,
// not freed: the caller must still release the pointer, and only after this call.
std::string Utf8OfWide(const char16_t *w) {
  if (w == nullptr) return {};
  return FromGb(zv::Utf16ToGb2312(std::u16string_view(w)));
}

// A date text keeps only the year within its century, while a card's year
// byte reaches from 2000 to 2255 (a card issued without dates holds 2155).
// The read reply carries the whole year: its dates replace those of the
// same card that agree but for the century.
void TakeWholeYears(Json &fields) {
  NoteNewSiteKey();  // the read below opens the link afresh
  char16_t *reply = nullptr;
  const int code = ReadCard(&reply);
  const Json whole = ReplyFields(Utf8OfWide(reply));
  zv_FreeWideString(reply);
  // The card may have been changed between the two reads, so the serials must agree before any
  // date is taken over. Fields without a serial yield null here, which equals no number, and stay
  // as they are.
  if (code != 0 || !whole.contains("serial") || whole["serial"] != fields.value("serial", Json()))
    return;
  for (const char *key : {"check_in", "check_out"}) {
    if (!fields.contains(key) || !whole.contains(key)) continue;
    // Only the first two digits may differ: 2055-05-06T12:00 becomes 2155-05-06T12:00, but a date
    // with another day or time is kept. A field missing on either side is skipped.
    const std::string mine = fields[key], theirs = whole[key];
    if (mine.size() == theirs.size() && mine.size() > 2 && mine.substr(2) == theirs.substr(2))
      fields[key] = theirs;
  }
}

// The forms reply, number and info call the library without a HeldLink; the rest share one below.
// The command-line check limits the names, and what is left at the end is the serial form.
int Read(const Output &out, const std::string &form) {
  if (form == "reply") {
    char16_t *reply = nullptr;
    const int code = ReadCard(&reply);
    // The error is fetched right after the read, before the freeing call can come between, and is
    // handed on to EmitWith explicitly.
    const LastError why = LibraryLastError();
    const std::string text = Utf8OfWide(reply);
    zv_FreeWideString(reply);
    return EmitWith(out, "read", code, ReplyFields(text), why);
  }
  if (form == "number") {
    int64_t number = 0;
    const int code = Get_CardNum(&number);
    return Emit(out, "read", code, SerialFields(static_cast<uint64_t>(number)));
  }
  if (form == "info") {
    const int code = GetCardInfo();
    // The file is looked at only after success; after a failure it could still describe an earlier
    // card.
    if (code != 0) return Emit(out, "read", code, Json::object());
    Json fields = CardInfoFile();
    TakeWholeYears(fields);
    return Succeed(out, "read", fields);
  }
  // When the open fails, the link has already reported it, so the code is returned without a
  // second message. The destructor closes the port on every return below.
  HeldLink link(out, "read");
  if (link.code() != 0) return link.code();
  if (form == "room") {
    std::array<char, 64> room{}, number{};
    // Both buffers start as zeros, so they read as empty text if the call fails without filling
    // them. The serial is merged even then, since the number may have been filled.
    const int code = pbReadCard(room.data(), number.data());
    Json fields = code == 0 ? RoomAndTimesFields(room.data()) : Json::object();
    Merge(fields, SerialFieldsOfHex(number.data()));
    if (code == 0) TakeWholeYears(fields);
    return Emit(out, "read", code, fields);
  }
  if (form == "summary") {
    std::array<char, 128> summary{};
    const int code = ReadData(summary.data());
    if (code != 0) return Emit(out, "read", code, SummaryFields(summary.data()));
    Json fields = SummaryFields(summary.data());
    TakeWholeYears(fields);
    return Succeed(out, "read", fields);
  }
  std::array<char, 32> number{};
  const int code = GetCardNo(number.data());
  return Emit(out, "read", code, SerialFieldsOfHex(number.data()));
}

int Issue(const Output &out, const CardOptions &o) {
  RoomParts room;
  DateTime in, outTime;
  // The list runs all three checks, in order, before the loop looks at any result, and they fill
  // `room`, `in` and `outTime`. The first error in the list is the one reported.
  for (const std::string &error :
       {CheckRoom(o.room, room), CheckDateTime(Tr("check-in"), o.checkIn, in),
        CheckDateTime(Tr("check-out"), o.checkOut, outTime)}) {
    if (!error.empty()) return Refuse(out, "issue", error);
  }
  // A separate loop, because these checks compare the times that the first one has shown to be
  // valid. Everything is refused before the encoder is opened.
  for (const std::string &error :
       {CheckStay(in, outTime, o.allowPast), CheckNotPast(Tr("check-out"), outTime, o.allowPast)}) {
    if (!error.empty()) return Refuse(out, "issue", error);
  }
  // Room 1-2-3 from 2024-05-06 12:00 to 2024-05-07 12:00 becomes "001002003" "2405061200"
  // "2405071200" joined, the same 29 characters that RoomAndTimesFields takes apart again. "%03d"
  // keeps the parts at fixed places.
  const std::string text = Format("%03d%03d%03d", room.building, room.floor, room.room) +
                           CardDate(in) + CardDate(outTime);
  HeldLink link(out, "issue");
  if (link.code() != 0) return link.code();
  const int code = IssueCard2(text.c_str(), o.issueTypeFlag ? 1 : 0);
  if (code != 0) return Emit(out, "issue", code, Json::object());
  // IssueCard2 gives no serial number: the card written tells it.
  std::array<char, 32> number{};
  Json fields = RoomAndTimesFields(text);
  // The card is written by now, so a failed read of its number must not turn the issue into a
  // failure; the serial is then reported as null.
  Merge(fields, GetCardNo(number.data()) == 0 ? SerialFieldsOfHex(number.data())
                                              : Json{{"serial_hex", ""}, {"serial", nullptr}});
  return Succeed(out, "issue", fields);
}

int IssueCommand(const Output &out, const std::string &command, bool allowPast) {
  // A bad command is refused before the link is opened, so nothing reaches the card.
  if (auto error = CheckIssueCommand(command, allowPast); !error.empty())
    return Refuse(out, "issue-data", error);
  HeldLink link(out, "issue-data");
  if (link.code() != 0) return link.code();
  std::array<char, 32> number{};
  const int code = IssueData(ToGb(command).c_str(), number.data());
  if (code == ZV_RC_ALREADY_ISSUED) {
    // IssueData reports 9 for anything but a blank card, no card included.
    const LastError why = LibraryLastError();
    if (why.reason == ZV_REASON_NO_CARD || why.reason == ZV_REASON_NO_ANSWER) {
      return EmitWith(out, "issue-data", code, Json::object(), why,
                      why.reason == ZV_REASON_NO_CARD ? Tr("no card on the encoder")
                                                      : Tr("the encoder did not answer"),
                      ReasonHint(ZV_RC_NO_CARD, why.reason == ZV_REASON_NO_CARD ? 0 : why.reason));
    }
    return EmitWith(out, "issue-data", code, Json::object(), why, {},
                    Tr("Only a blank card can be issued this way: cancel the card first "
                       "('zomvara cancel'), or lay a blank card."));
  }
  return Emit(out, "issue-data", code, SerialFieldsOfHex(number.data()));
}

int IssueJson(const Output &out, const std::string &request) {
  const std::string gb = ToGb(request);
  // The request goes from UTF-8 through GB to the UTF-16 that the library takes; `wide` is a named
  // variable so that its text outlives the call.
  const std::u16string wide = zv::Gb2312ToUtf16(gb);
  char16_t *number = nullptr, *data = nullptr;
  const int code = IssueCard(wide.c_str(), &number, &data);
  const LastError why = LibraryLastError();
  Json fields;
  const std::string numberText = Utf8OfWide(number);
  // The card path gives the serial in decimal, the image-only issue a
  // random card number in hexadecimal.
  if (!numberText.empty()) {
    // Eight digits together with 64 digits of card data are read as hexadecimal; every other
    // number is read as decimal.
    Merge(fields, numberText.size() == 8 && data && Utf8OfWide(data).size() == 64
                      ? SerialFieldsOfHex(numberText)
                      : SerialFields(std::stoull(numberText)));
  }
  if (data) fields["card_data_hex"] = Utf8OfWide(data);
  // Both texts belong to the caller and are freed after the last use above. They start as null, so
  // they have a defined value when the issue fails early.
  zv_FreeWideString(number);
  zv_FreeWideString(data);
  return EmitWith(out, "issue-json", code, fields, why);
}

// Where the record walk got to, and whether its progress line is open.
struct Walk {
  // `block` stays 0 until the first block is reported, and Records relies on that to tell a walk
  // that began from a failure before it.
  int block = 0, total = 0;
  bool lineOpen = false;
};

// Draws the record walk on a terminal: the walk pauses 200 ms a block.
void DrawProgress(int32_t kind, int32_t current, int32_t total, void *context) {
  auto &walk = *static_cast<Walk *>(context);
  // Noted before the terminal test, because Records needs the last block for its message even when
  // standard error is redirected. `lineOpen` is carried over, since it belongs to the drawing.
  if (kind == ZV_PROGRESS_RECORD_BLOCK) walk = {current, total, walk.lineOpen};
  if (!isatty(STDERR_FILENO) || total <= 0) return;
  constexpr int kWidth = 30;
  // The 64-bit product cannot overflow. Block 16 of 64 fills 16 * 30 / 64 = 7 of the 30 places.
  // The test for a total above 0 also guards this division.
  const int filled = static_cast<int>(static_cast<int64_t>(current) * kWidth / total);
  // The line is finished, and gets its newline, when `current` reaches `total`. A walk that stops
  // earlier leaves it open, and Records ends it.
  walk.lineOpen = current < total;
  // Through the stream, which a Windows console takes as UTF-16: the label
  // may be Chinese.
  std::cerr << Format("\r%-5s %3d/%-3d [%s%s]",
                      kind == ZV_PROGRESS_RECORD_BLOCK ? Tr("block") : Tr("card"), current, total,
                      std::string(static_cast<size_t>(filled), '#').c_str(),
                      std::string(static_cast<size_t>(kWidth - filled), '.').c_str())
            << (walk.lineOpen ? "" : "\n") << std::flush;
}

// What ReadData says of the card on the encoder: its code and fields.
std::pair<int, Json> Summary() {
  std::array<char, 128> summary{};
  // Expects a port that is already open: both callers, Records and Restore, hold a HeldLink around
  // it.
  const int code = ReadData(summary.data());
  return {code, code == 0 ? SummaryFields(summary.data()) : Json::object()};
}

// For a refusal: the read that finds the whole year opens the link afresh.
std::string Describe(Json card) {
  const int type = card.value("type", -1);
  // The room test matters because SummaryFields may have stored a cleaner instead; without it,
  // reading the room fields below would fail. Other cards are named by type only, without another
  // read.
  if (type == ZV_CARD_GUEST && card.contains("room")) {
    // Works on the by-value copy, so the caller's fields keep their short years.
    TakeWholeYears(card);
    return Format(Tr("a guest card (type 0) for room %d-%d-%d, check-out %s"),
                  card["building"].get<int>(), card["floor"].get<int>(), card["room"].get<int>(),
                  card.value("check_out", "").c_str());
  }
  return Format(Tr("a card of type %d"), type);
}

int Records(const Output &out, bool anyCard) {
  HeldLink link(out, "records");
  if (link.code() != 0) return link.code();
  if (!anyCard) {
    // A guest card's image leaves the walk bound as the card had it: a walk
    // over every block of the card that finds nothing.
    const auto [code, card] = Summary();
    if (code != 0) return Emit(out, "records", code, Json::object());
    // Dates as year, month, day and time in fixed width compare rightly as text. A guest card
    // whose check-in is not before its check-out is let through to the walk. A missing date counts
    // as empty text.
    if (card.value("type", -1) == ZV_CARD_GUEST &&
        card.value("check_in", "") < card.value("check_out", "")) {
      return Refuse(out, "records",
                    Format(Tr("the card on the encoder is %s: it holds no lock records"),
                           Describe(card).c_str()),
                    Tr("Lay a data card that has collected records from the locks "
                       "(--any-card walks any card)."));
    }
  }
  // 4240 characters hold 212 records of 20 digits, and one more byte holds the closing zero.
  std::string buffer(4241, '\0');
  Walk walk;
  zv_SetProgressCallback(DrawProgress, &walk);
  const int code = ReadRecord(buffer.data());
  const LastError why = LibraryLastError();
  // The callback points at the local `walk`, so it must be taken off before this function returns;
  // nothing between setting and clearing it returns early.
  zv_SetProgressCallback(nullptr, nullptr);
  // The last block walked need not be the bound (a trailer is not read).
  if (walk.lineOpen) std::cerr << std::endl;
  // Cuts the buffer at the first zero byte, so that the loop below sees only what the library
  // wrote.
  buffer.resize(std::strlen(buffer.c_str()));
  Json records = Json::array();
  // A tail shorter than 20 digits is left out: 45 characters give two records.
  for (size_t at = 0; at + 20 <= buffer.size(); at += 20) {
    const std::string hex = buffer.substr(at, 20);
    // A record that is not hexadecimal is kept in the list with ten zero bytes for its time, so
    // the count still matches what was read.
    const std::vector<uint8_t> bytes = zv::ParseHexBytes(hex).value_or(std::vector<uint8_t>(10));
    // Counts bytes from 1. In "0000000118050C0C1E00" the first four are lock 00000001, and bytes 5
    // to 10 are 24, 5, 12, 12, 30 and 0, which give 2024-05-12T12:30:00. The bytes are plain
    // binary numbers, not decimal digits.
    auto byte = [&](int n) { return static_cast<int>(bytes[static_cast<size_t>(n - 1)]); };
    records.push_back({{"record", hex},
                       {"lock", hex.substr(0, 8)},
                       {"time", Format("%04d-%02d-%02dT%02d:%02d:%02d", 2000 + byte(5), byte(6),
                                       byte(7), byte(8), byte(9), byte(10))}});
  }
  if (code == ZV_RC_NO_CARD && why.reason == ZV_REASON_NONE && walk.block > 0) {
    // The result of the walk is the last authentication's: the card is there.
    Failure f;
    f.code = code;
    f.error = Format(Tr("the walk ended at block %d of %d: its sector did not accept the "
                        "system key B, so the card is not read as a data card"),
                     walk.block, walk.total);
    f.message = f.error;  // the library's text for 1 says "no card"
    f.hint = Format(Tr("The card is on the encoder; %zu lock records were found before. A data "
                       "card has every sector keyed with the system key B."),
                    records.size());
    // The records found before the stop are passed along with the failure, so the work already
    // done is not lost to the caller.
    f.fields = Json{{"count", records.size()}, {"records", records}};
    return Fail(out, "records", f);
  }
  if (code != 0) return EmitWith(out, "records", code, Json::object(), why);
  // On a terminal, no records means no table, only the note with the count. The JSON branch always
  // carries the list, even an empty one.
  if (!out.json) {
    std::vector<std::vector<std::string>> rows{{Tr("LOCK"), Tr("TIME"), Tr("RECORD")}};
    for (const auto &r : records)
      rows.push_back({r["lock"].get<std::string>(), r["time"].get<std::string>(),
                      r["record"].get<std::string>()});
    if (!records.empty()) PrintTable(rows);
    Note(Format(Tr("%zu lock records"), records.size()));
    return 0;
  }
  return Succeed(out, "records", Json{{"count", records.size()}, {"records", records}});
}

int Restore(const Output &out) {
  HeldLink link(out, "restore");
  if (link.code() != 0) return link.code();
  const auto [code, card] = Summary();
  if (code != 0) return Emit(out, "restore", code, Json::object());
  // The type is read first and anything but a site-key card is refused, so the library's restore
  // is never called for a guest card. A summary without a type gives -1 and is refused too.
  if (card.value("type", -1) != ZV_CARD_SITE_KEY) {
    return Refuse(out, "restore",
                  Format(Tr("the card on the encoder is %s, not a site-key card (type 12): "
                            "the site key was left as it is"),
                         Describe(card).c_str()),
                  Tr("Lay the hotel's site-key card on the encoder."));
  }
  // The leading :: picks the library's function; without it the name would mean this function,
  // whose parameters do not fit.
  const int restored = ::Restore();
  // The key this run's open made is replaced by the card's: telling the user
  // to restore would be wrong now.
  if (restored == 0) siteKeyNoted = true;
  return Emit(out, "restore", restored, Json::object());
}

int Cancel(const Output &out) {
  const int code = CancelCard();
  // A blank card keeps its own result code, but gets a message that says nothing was written, in
  // place of the library's text.
  if (code == ZV_RC_NEW_CARD) {
    return Emit(out, "cancel", code, Json::object(),
                Tr("the card is blank already: there was nothing to cancel"),
                Tr("Nothing was written."));
  }
  return Emit(out, "cancel", code, Json::object());
}

int Collect(const Output &out) {
  namespace fs = std::filesystem;
  const fs::path program = ProgramDir() / "Quarvel.exe";
  // Tested first, so that a missing collector is reported with its full path and a hint, and the
  // library is not called at all.
  if (!IsRunnableFile(program)) {
    Failure f;
    f.code = kExitUnavailable;
    f.error = Format(
        Tr("the lock-data collector %s is not there (or not executable): nothing was started"),
        program.string().c_str());
    f.hint = Tr("Put Quarvel.exe beside the zomvara program.");
    return Fail(out, "collect", f);
  }
  const int code = ReadLock();
  return Emit(out, "collect", code, Json{{"started", program.string()}});
}

}  // namespace

// Opens the port and reports a failure at once under the caller's command name, so callers only
// test code() and return it. A successful open is passed to NoteOpen with the library's last
// error, read before any other call can replace it.
HeldLink::HeldLink(const Output &out, std::string_view command) : code_(OpenPort()) {
  if (code_ != 0)
    Emit(out, command, code_, Json::object());
  else
    NoteOpen(LibraryLastError());
}

// Runs whether or not the open succeeded, so the close is called after a failed open too.
HeldLink::~HeldLink() { ClosePort(); }

void NoteNewSiteKey() {
  char registry[1024] = {};
  // The flag is tested first, so the notice appears at most once a run, and a successful restore
  // silences it. It must be called before the next open, which could replace what the library says
  // of the last one.
  if (siteKeyNoted || zv_GetNewSiteKey(registry, sizeof registry) != 1) return;
  siteKeyNoted = true;
  Note(Format(Tr("notice: this open made a NEW site key and stored it in the registry %s. The "
                 "cards a desk writes carry its site key, so a desk of the hotel needs the "
                 "hotel's key: lay the hotel's site-key card on the encoder and run 'zomvara "
                 "restore' before issuing cards."),
              registry));
}

// The callbacks hold `out`, `o` and `exitCode` by reference and run while the command line is
// parsed, so all three must outlive that parse. Options are filled before a callback runs, which
// is why each one passes fields of `o` on and leaves its result in `exitCode`.
void AddCardCommands(CLI::App &app, const Output &out, CardOptions &o, int &exitCode) {
  auto *read = app.add_subcommand("read", Tr("Read the card on the encoder"));
  read->add_option("--as", o.form,
                   Tr("What to show: reply (the read reply), room (room and times), summary (the "
                      "card summary), serial (serial number), number (serial number, from the "
                      "open-work-close export), info (GetCardInfo.ini)"))
      ->check(CLI::IsMember({"reply", "room", "summary", "serial", "number", "info"}));
  read->callback([&] { exitCode = Read(out, o.form); });

  auto *issue =
      app.add_subcommand("issue", Tr("Issue a guest card on a blank card (or one of ours)"));
  issue
      ->add_option("room", o.room,
                   Tr("Room: building-floor-room (1-2-3) or 9 digits (001002003), each part 0-255"))
      ->required();
  issue
      ->add_option("check-in", o.checkIn,
                   Tr("Check-in: yymmddhhnn or \"YYYY-MM-DD HH:MM\", years 2000-2099"))
      ->required();
  issue->add_option("check-out", o.checkOut, Tr("Check-out, as check-in; after check-in"))
      ->required();
  issue->add_flag("--issue-type", o.issueTypeFlag,
                  Tr("Set the issue-type flag (bit 7 of the status byte)"));
  issue->add_flag(
      "--allow-past", o.allowPast,
      Tr("Accept a check-out that is already past, or at or before the check-in (a card that "
         "is expired from the start)"));
  issue->callback([&] { exitCode = Issue(out, o); });

  auto *issueData = app.add_subcommand(
      "issue-data", Tr("Issue any card type on a blank card from an issue command, e.g. "
                       "\"T0|R1-2-3|D2405061200|O2405071200\""));
  issueData
      ->add_option("command", o.command,
                   Tr("The issue command: fields T, R, S, D, O, L joined by |"))
      ->required();
  issueData->add_flag("--allow-past", o.allowPast,
                      Tr("Accept an issue command without a check-out O, or with one that is "
                         "already past (a card that is expired from the start)"));
  issueData->callback([&] { exitCode = IssueCommand(out, o.command, o.allowPast); });

  auto *issueJson = app.add_subcommand(
      "issue-json", Tr("Issue from a JSON issue request (category 2 builds the image only)"));
  issueJson
      ->add_option("request", o.request,
                   Tr("The JSON request: [{\"amount\":1,\"category\":1,...}]"))
      ->required();
  issueJson->callback([&] { exitCode = IssueJson(out, o.request); });

  app.add_subcommand("cancel", Tr("Erase (cancel) a card of this installation"))->callback([&] {
    exitCode = Cancel(out);
  });
  auto *records = app.add_subcommand(
      "records", Tr("Read the lock records of a data card (about 0.2 s a block)"));
  records->add_flag("--any-card", o.anyCard, Tr("Walk the card even when it is a guest card"));
  records->callback([&] { exitCode = Records(out, o.anyCard); });
  app.add_subcommand("restore", Tr("Restore the site key from a site-key card (type 12)"))
      ->callback([&] { exitCode = Restore(out); });
  app.add_subcommand("beep", Tr("Sound the encoder's buzzer"))->callback([&] {
    HeldLink link(out, "beep");
    if (link.code() != 0) {
      exitCode = link.code();
      return;
    }
    // beep answers non-zero for success, the reverse of the other calls, so it is turned into a
    // result code here: 0 when answered, 4 with a message of its own otherwise.
    const bool answered = beep() != 0;
    exitCode = Emit(out, "beep", answered ? 0 : 4, Json::object(),
                    answered ? "" : Tr("the encoder did not answer the beep"));
  });
  app.add_subcommand("collect", Tr("Start the lock-data collector Quarvel.exe beside this program"))
      ->callback([&] { exitCode = Collect(out); });
}

}  // namespace zvcli

namespace zvcli {
// Gives code outside this file the summary parser, which is hidden in the unnamed namespace above.
Json CardSummaryFields(const std::string &summary) { return SummaryFields(summary); }
}  // namespace zvcli

#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/text.h"
#include "std_regex.h"
#include "zomvara.h"

namespace zvcli {

namespace {
// Terminal columns of a UTF-8 text: East Asian wide characters take two.
size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes the character takes.
    const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E5 8D A1 gives 5, then 0x14D, then 0x5361, which lies in the wide range from
    // 0x2E80 and counts two columns.
    char32_t c = length == 1 ? byte : byte & (0x3F >> (length - 1));
    // The second condition keeps a character cut off at the end of the text from being read past
    // it.
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6);
    columns += wide ? 2 : 1;
    i += length;
  }
  return columns;
}
}  // namespace

std::string Format(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up its argument list, so the second pass needs a copy taken
  // beforehand.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A formatting error gives a negative size and so an empty text.
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own: "cannot write %s" with "a"
  // measures 14, and 15 bytes are written.
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string FromGb(std::string_view gb) { return zv::Gb2312ToUtf8(gb); }
std::string ToGb(std::string_view utf8) { return zv::Utf8ToGb2312(utf8); }

std::string LibraryText(int code) {
  if (code < ZV_RC_OK || code > ZV_RC_EXCEPTION) return {};
  const char *text = GetCardMsg(code);
  return text ? FromGb(text) : std::string();
}

Json Head(std::string_view command, int code) {
  Json doc{{"command", command}, {"code", code}, {"message", CodeText(code)}};
  if (const std::string library = LibraryText(code); !library.empty())
    doc["library_message"] = library;
  return doc;
}

std::string CodeText(int code) {
  switch (code) {
    case ZV_RC_OK:
      return Tr("success");
    case ZV_RC_NO_CARD:
      return Tr("no card");
    case ZV_RC_DEVICE_FAILED:
      return Tr("the device could not be opened");
    case ZV_RC_NEW_CARD:
      return Tr("blank card");
    case ZV_RC_ALREADY_ISSUED:
      return Tr("the card is issued already");
    case ZV_RC_EXCEPTION:
      return Tr("the operation failed, check the arguments");
    case ZV_RC_FOREIGN_CARD:
      return Tr("foreign card");
    case ZV_RC_AUTH_FAILED:
      return Tr("the card sector refused the key");
    case ZV_RC_OTHER_ENCODER:
      return Tr("card of another encoder");
    case kExitUsage:
      return Tr("usage error");
    case kExitData:
      return Tr("refused value");
    case kExitNoInput:
      return Tr("missing file");
    case kExitUnavailable:
      return Tr("not available");
    case kExitCantCreate:
      return Tr("cannot create");
    default:
      return Tr("failed");
  }
}

std::string CodeHint(int code) {
  switch (code) {
    case ZV_RC_NO_CARD:
      return Tr("Lay a card on the encoder and try again.");
    case ZV_RC_FOREIGN_CARD:
      return Tr(
          "The card belongs to another installation (or its protected block does not match its "
          "serial number): use a card of this hotel.");
    case ZV_RC_AUTH_FAILED:
      return Tr(
          "The card's sector did not accept the system key B: check 'sector' in [sys] and "
          "'system_key_b' in [keys] of sys.ini.");
    case ZV_RC_DEVICE_FAILED:
#ifdef _WIN32
      // Windows opens COM<n> itself: [ports] is not read there.
      return Tr(
          "Check that the encoder is connected and powered, and that 'com' in sys.ini is the "
          "number of its COM port (Device Manager lists it under Ports; 'zomvara ports' lists "
          "the COM ports).");
#else
      return Tr(
          "Check that the encoder is connected and powered, and that 'com' in sys.ini and its "
          "[ports] entry name its serial device ('zomvara ports' lists the devices).");
#endif
    case ZV_RC_OTHER_ENCODER:
      return Tr(
          "The card was made on another encoder: use the encoder that made it, or a blank card.");
    case ZV_RC_NEW_CARD:
      return Tr("The card is blank: issue it first.");
    case ZV_RC_ALREADY_ISSUED:
      return Tr("The card already holds data: cancel it first, or use a blank card.");
    case ZV_RC_EXCEPTION:
      return Tr(
          "Check the arguments, the settings files (sys.ini, SetCard.ini, ic.ini) and the "
          "register Darnex.db.");
    default:
      return "";
  }
}

LastError LibraryLastError() {
  // Zeroed, so the text reads as empty if the library writes nothing.
  char text[512] = {};
  LastError e;
  e.reason = zv_GetLastError(text, sizeof text);
  e.text = text;
  return e;
}

std::string ReasonHint(int code, int reason) {
  switch (reason) {
    case ZV_REASON_PORT_BUSY:
      return Tr(
          "Another program holds the encoder's device (a running 'zomvara serve', a desk "
          "program): stop it, or wait until it is done.");
    case ZV_REASON_PORT:
#ifdef _WIN32
      return Tr(
          "Check that the port named above is the encoder's COM port (Device Manager lists it "
          "under Ports; 'zomvara ports --probe' finds it) and that 'com' in sys.ini is its "
          "number.");
#else
      return Tr(
          "Check that the device named above is the encoder's serial device ('zomvara "
          "ports --probe' finds it) and that 'com' and [ports] in sys.ini name it.");
#endif
    case ZV_REASON_NO_ANSWER:
      return Tr(
          "The encoder did not answer: check that it is powered and its cable plugged in, "
          "and that the device is the encoder ('zomvara ports --probe').");
    case ZV_REASON_REGISTRY:
      return Tr(
          "Repair the registry value named above (from sys.ini's sys_sqcode values), or "
          "make it writable.");
    case ZV_REASON_SETTINGS:
      return Tr("Repair the settings file named above.");
    case ZV_REASON_DATABASE:
      return Tr("Check the register named above ('zomvara db rooms' lists it).");
    case ZV_REASON_CARD_LEFT:
      return Tr(
          "The card that was on the encoder may open the doors named above: lay it back on the "
          "encoder and cancel it ('zomvara cancel') before issuing another.");
    default:
      return CodeHint(code);
  }
}

std::optional<Json> LoadedSettings() {
  const int32_t size = zv_GetSettingsJson(nullptr, 0);
  std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  if (size <= 0 || zv_GetSettingsJson(text.data(), size) != size) return std::nullopt;
  text.resize(static_cast<size_t>(size - 1));
  return Json::parse(text);
}

namespace {
LastError unansweredOpen;
}  // namespace

void NoteOpen(const LastError &note) {
  if (note.reason == ZV_REASON_NO_ANSWER) unansweredOpen = note;
}

namespace {
// The first of `known` whose pattern the whole text matches, its pieces put
// into the format's %s in order; the text as it is when none matches.
template <size_t N>
std::string Reworded(const std::string &text,
                     const std::pair<std::regex, const char *> (&known)[N]) {
  std::smatch m;
  for (const auto &[form, format] : known) {
    if (!std::regex_match(text, m, form)) continue;
    std::string out = format;
    size_t at = 0;
    for (size_t i = 1; i < m.size() && (at = out.find("%s", at)) != std::string::npos; ++i) {
      out.replace(at, 2, m[i].str());
      at += m[i].length();
    }
    return out;
  }
  return text;
}
}  // namespace

std::string UserTextOfLibrary(const std::string &text) {
  // The batch prompts are put together from pieces around numbers and rooms.
  static const std::pair<std::regex, const char *> known[] = {
      {std::regex("共发行(.*)张卡,请放上第(.*)卡片"),
       Tr("cards in all: %s; lay card %s on the encoder")},
      {std::regex("共发行(.*)间房,请放上第(.*)卡片发行(.*)房卡"),
       Tr("rooms in all: %s; lay card %s on the encoder, for room %s")},
      {std::regex("第(.*)卡片发行错误，现继续发行"),
       Tr("card %s could not be issued; the batch goes on with the next card")},
      {std::regex("(.*)房卡发行错误，现继续发行另一房间卡!"),
       Tr("the card of room %s could not be issued; the batch goes on with the next room")},
      {std::regex("批量发行中断,已发行(.*)间房卡"),
       Tr("the batch stopped; cards for %s rooms were issued")},
      {std::regex("读卡错误"), Tr("the card could not be read")},
      {std::regex("写卡错误,请检查输入参数是否正确"),
       Tr("the card could not be written: check the arguments")},
      {std::regex("串口关闭失败"), Tr("the serial port could not be closed")},
      {std::regex("提示"), Tr("Note")},
      {std::regex("buildno is empty!"), Tr("buildno is empty!")},
      {std::regex("floor is empty!"), Tr("floor is empty!")},
      {std::regex("clean is not exist!"), Tr("clean is not exist!")},
  };
  return Reworded(text, known);
}

std::string CommandLineErrorText(const std::string &text) {
  // CLI11's own texts, whose English stays as CLI11 words it.
  static const std::pair<std::regex, const char *> known[] = {
      {std::regex("A subcommand is required"), Tr("A subcommand is required")},
      {std::regex("(.+) is required"), Tr("%s is required")},
      {std::regex("The following argument was not expected: (.*)"),
       Tr("The following argument was not expected: %s")},
      {std::regex("The following arguments were not expected: (.*)"),
       Tr("The following arguments were not expected: %s")},
      {std::regex("(.+?): Value (.*) not in range (.*) to (.*)"),
       Tr("%s: Value %s not in range %s to %s")},
      {std::regex("(.+?): (.*) not in (\\{.*\\})"), Tr("%s: %s not in %s")},
      {std::regex("(.+?): Directory does not exist: (.*)"), Tr("%s: Directory does not exist: %s")},
      {std::regex("Could not convert: (.*) = (.*)"), Tr("Could not convert: %s = %s")},
      {std::regex("(.+?): (.*) required (.*) missing"), Tr("%s: %s required %s missing")},
  };
  return Reworded(text, known);
}

void Note(const std::string &text) { std::cerr << "zomvara: " << text << std::endl; }

int Succeed(const Output &out, std::string_view command, const Json &fields,
            std::string_view note) {
  if (out.json) {
    Json doc = Head(command, 0);
    for (const auto &[key, value] : fields.items()) doc[key] = value;
    std::cout << doc.dump(2) << std::endl;
    return 0;
  }
  for (const auto &[key, value] : fields.items()) {
    if (value.is_object() || (value.is_array() && !value.empty() && value[0].is_object())) continue;
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_array()) {
      for (const auto &v : value) text += (text.empty() ? "" : ", ") + v.get<std::string>();
    } else {
      text = value.dump();
    }
    std::cout << key << ": " << text << "\n";
  }
  std::cout.flush();
  if (!note.empty()) std::cerr << note << std::endl;
  // A written card is confirmed as cancel confirms its erase, beside the data.
  const bool wroteCard = command == "issue" || command == "issue-data" || command == "issue-json";
  if (note.empty() && (fields.empty() || wroteCard)) std::cerr << CodeText(0) << std::endl;
  return 0;
}

int Fail(const Output &out, std::string_view command, const Failure &f) {
  const std::string message = f.message.empty() ? CodeText(f.code) : f.message;
  const std::string error = f.error.empty() ? message : f.error;
  const std::string hint =
      f.hint.empty() ? CodeHint(f.code) : (f.hint == kNoHint ? std::string() : f.hint);
  if (out.json) {
    Json doc = Head(command, f.code);
    if (!f.message.empty()) doc["message"] = f.message;
    doc["error"] = error;
    if (f.detail.reason != 0) {
      doc["reason"] = f.detail.reason;
      doc["detail"] = f.detail.text;
    }
    if (!hint.empty()) doc["hint"] = hint;
    for (const auto &[key, value] : f.fields.items()) doc[key] = value;
    std::cout << doc.dump(2) << std::endl;
  }
  std::cerr << "zomvara " << command << ": " << error;
  if (error != message && f.code <= ZV_RC_EXCEPTION) std::cerr << " [" << message << "]";
  std::cerr << " (" << Format(Tr("code %d"), f.code) << ")";
  if (f.detail.reason != 0 && !f.detail.text.empty()) std::cerr << "\n  " << f.detail.text;
  if (!hint.empty()) std::cerr << "\n  " << hint;
  std::cerr << std::endl;
  return f.code;
}

int Emit(const Output &out, std::string_view command, int code, const Json &fields,
         std::string_view error, std::string_view hint) {
  // On success no last error is fetched; the empty one is passed instead.
  return EmitWith(out, command, code, fields, code == 0 ? LastError{} : LibraryLastError(), error,
                  hint);
}

int EmitWith(const Output &out, std::string_view command, int code, const Json &fields,
             const LastError &detail, std::string_view error, std::string_view hint) {
  if (code == 0) return Succeed(out, command, fields);
  Failure f;
  f.code = code;
  f.detail = detail;
  f.error = error;
  // Result 1 covers an empty encoder and a silent one: the reason tells.
  if (f.error.empty() && code == ZV_RC_NO_CARD && detail.reason == ZV_REASON_NO_ANSWER)
    f.error = Tr("the encoder did not answer");
  if (f.error.empty() && code == ZV_RC_NO_CARD && detail.reason == ZV_REASON_NO_CARD)
    f.error = Tr("no card on the encoder");
  if (f.error.empty() && detail.reason == ZV_REASON_CARD_LEFT)
    f.error = Tr("the write failed and the card could not be put back");
  // A card is matched with the identity the encoder gave when the link
  // opened; with no answer there, every card of this site reads as 5, which
  // IssueData reports as 9 like any card that is not blank.
  const bool unanswered = unansweredOpen.reason != 0;
  if ((code == ZV_RC_OTHER_ENCODER && (detail.reason == ZV_REASON_NO_ANSWER || unanswered)) ||
      (code == ZV_RC_ALREADY_ISSUED && unanswered && f.error.empty())) {
    if (detail.reason != ZV_REASON_NO_ANSWER) f.detail = unansweredOpen;
    if (f.error.empty())
      f.error =
          Tr("the encoder did not answer its identify request when the link opened, so "
             "the card could not be checked against it");
    f.message = f.error;
    f.hint = ReasonHint(code, ZV_REASON_NO_ANSWER);
    return Fail(out, command, f);
  }
  // A card that may open doors outweighs any hint of the command.
  f.hint = hint.empty() || detail.reason == ZV_REASON_CARD_LEFT ? ReasonHint(code, detail.reason)
                                                                : std::string(hint);
  return Fail(out, command, f);
}

int Refuse(const Output &out, std::string_view command, const std::string &error,
           const std::string &hint) {
  Failure f;
  f.code = kExitData;
  f.error = error;
  // The closing sentence is a promise to the user, so call this before anything has been written.
  f.hint = hint.empty() ? Tr("Nothing was written.") : hint + " " + Tr("Nothing was written.");
  return Fail(out, command, f);
}

void PrintTable(const std::vector<std::vector<std::string>> &rows) {
  std::vector<size_t> widths;
  for (const auto &row : rows) {
    // Rows may differ in length; the widths grow to the longest one.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  }
  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads by columns rather than bytes, or wide characters would shift the table. With a width
      // of 6, "ab" gets 6 - 2 + 2 = 6 blanks and the next cell starts at column 8. The width is at
      // least the cell's own, so the unsigned difference cannot wrap. The last cell gets no
      // padding.
      if (i + 1 < row.size()) line += std::string(widths[i] - Columns(row[i]) + 2, ' ');
    }
    std::cout << line << "\n";
  }
  std::cout.flush();
}

}  // namespace zvcli

// Reading and writing card dumps.
#include "encoder-sim/CardFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Hex.h"

namespace zv::sim {
namespace fs = std::filesystem;

namespace {

// Converts cards to and from four dump formats: raw bytes, Proxmark3 text, Proxmark3 JSON and
// Flipper text. Loading picks a parser by file extension; each parser gathers its blocks in number
// order into one byte vector for Card::FromBytes, and the UID check byte is verified last. Parsers
// report bad content as std::invalid_argument, which LoadCard turns into a std::runtime_error that
// names the file. Saving builds the full contents in memory, writes them to a temporary file and
// renames it over the target.
std::string Lower(std::string text) {
  for (auto &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The result is a view into the argument, so it must not outlive that text. A carriage return is
// stripped from the end alone, which lets files with CRLF line ends parse like the others.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Lets a value written as "04 A1" and one written as "04A1" reach ParseHex in the same form.
std::string NoBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

const char *KindName(const Card &card) { return card.kind() == CardKind::Classic1K ? "1K" : "4K"; }

// A field that states what block 0 holds must say the same.
void Agree(std::string_view field, std::string_view stated, std::span<const uint8_t> block0Bytes,
           std::string_view where) {
  auto value = ParseHex(NoBlanks(stated));
  if (!value) throw std::invalid_argument(std::string(field) + " is not hexadecimal bytes");
  // The four-iterator std::equal also fails when the lengths differ, so a UID stated with three or
  // seven bytes is refused instead of being compared in part.
  if (!std::equal(value->begin(), value->end(), block0Bytes.begin(), block0Bytes.end()))
    throw std::invalid_argument(std::string(field) + " is " + HexBytes(*value) + " but block 0 " +
                                std::string(where) + " " + HexBytes(block0Bytes));
}

}  // namespace

DumpFormat FormatOfPath(const fs::path &path) {
  // Lower case makes CARD.EML and card.eml the same. A name that is nothing but ".bin" has no
  // extension by the rules of std::filesystem and ends in the error below.
  std::string ext = Lower(path.extension().string());
  if (ext == ".bin" || ext == ".mfd" || ext == ".dump") return DumpFormat::Raw;
  if (ext == ".eml") return DumpFormat::Eml;
  if (ext == ".json") return DumpFormat::Json;
  if (ext == ".nfc") return DumpFormat::Nfc;
  throw std::invalid_argument(
      (ext.empty() ? std::string("no extension") : "unknown extension '" + ext + "'") +
      ": name the file .bin, .mfd or .dump (raw), .eml (Proxmark3 text), .json (Proxmark3 JSON) "
      "or .nfc (Flipper)");
}

DumpFormat DumpFormatNamed(std::string_view name) {
  if (name == "raw") return DumpFormat::Raw;
  if (name == "eml") return DumpFormat::Eml;
  if (name == "json") return DumpFormat::Json;
  if (name == "nfc") return DumpFormat::Nfc;
  throw std::invalid_argument("a card file format is raw, eml, json or nfc, not '" +
                              std::string(name) + "'");
}

// Compares the stored check byte with the XOR of the four UID bytes: UID 01 02 03 04 needs 04 in
// byte 4. SAK and ATQA are not looked at here.
void CheckManufacturerBlock(const Card &card) {
  Block b0 = card.block(0);
  if (b0[4] != card.bcc())
    throw std::invalid_argument("block 0 byte 4 (BCC) is " + HexBytes(std::span(&b0[4], 1)) +
                                ", but the UID " + HexBytes(card.uid()) + " gives " +
                                HexBytes(std::array<uint8_t, 1>{card.bcc()}));
}

std::string ToProxmarkJson(const Card &card) {
  Block b0 = card.block(0);
  // The ordered variant keeps insertion order. The default one sorts its keys as text, which would
  // put block "10" before block "2".
  nlohmann::ordered_json j;
  j["Created"] = "zomvara-encoder-sim";
  j["FileType"] = "mfc v2";
  // ATQA is written in the byte order of block 0, low byte first, so a blank 1K card gives 0400.
  // FromProxmarkJson compares it in that same order.
  j["Card"] = {{"UID", HexBytes(card.uid(), "")},
               {"ATQA", HexBytes(std::span(b0).subspan(6, 2), "")},
               {"SAK", HexBytes(std::span(b0).subspan(5, 1), "")}};
  nlohmann::ordered_json blocks = nlohmann::ordered_json::object();
  for (int b = 0; b < card.blockCount(); ++b)
    blocks[std::to_string(b)] = HexBytes(card.block(b), "");
  j["blocks"] = blocks;
  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  for (int s = 0; s < card.sectorCount(); ++s) {
    // The trailer is read for its bytes 6-9: three of access bits and the one after them. This
    // section repeats what the blocks hold, and FromProxmarkJson takes the keys from the blocks
    // without reading it.
    Block t = card.block(TrailerOfSector(s));
    keys[std::to_string(s)] = {{"KeyA", HexBytes(card.keyA(s), "")},
                               {"KeyB", HexBytes(card.keyB(s), "")},
                               {"AccessConditions", HexBytes(std::span(t).subspan(6, 4), "")}};
  }
  j["SectorKeys"] = keys;
  return j.dump(2) + "\n";
}

Card FromProxmarkJson(std::string_view text) {
  // The last argument turns exceptions off, so bad syntax comes back as a discarded value and gets
  // the same message as JSON that is not an object.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw std::invalid_argument("not a JSON object; a Proxmark3 dump is one");
  auto type = j.find("FileType");
  if (type == j.end() || !type->is_string())
    throw std::invalid_argument("no \"FileType\"; a Proxmark3 MIFARE Classic dump has \"mfc v2\"");
  std::string fileType = type->get<std::string>();
  if (fileType != "mfc v2" && fileType != "mfc v3" && fileType != "mfcard")
    throw std::invalid_argument("\"FileType\" is \"" + fileType +
                                "\", not a MIFARE Classic dump (\"mfc v2\")");
  auto blocks = j.find("blocks");
  if (blocks == j.end() || !blocks->is_object())
    throw std::invalid_argument("no \"blocks\" object");
  // With exactly 64 or 256 entries and each number from 0 up looked for below, no stray key can be
  // left over: an entry named "64" in a 1K dump means that another block is missing.
  size_t count = blocks->size();
  if (count != 64 && count != 256)
    throw std::invalid_argument(std::to_string(count) +
                                " blocks found; a 1K card has 64 and a 4K card 256");
  std::vector<uint8_t> bytes;
  for (size_t b = 0; b < count; ++b) {
    auto it = blocks->find(std::to_string(b));
    if (it == blocks->end())
      throw std::invalid_argument("block \"" + std::to_string(b) + "\" is missing");
    // A number or null in place of the text becomes nullopt, so it gets the same message as bad
    // hexadecimal.
    auto data = it->is_string() ? ParseHex(it->get<std::string>()) : std::nullopt;
    if (!data || data->size() != 16)
      throw std::invalid_argument("block " + std::to_string(b) +
                                  ": expected 32 hexadecimal digits");
    bytes.insert(bytes.end(), data->begin(), data->end());
  }
  Card card = Card::FromBytes(bytes);
  // The "Card" object is optional. When present it is used as a cross-check against block 0 and
  // does not alter the card.
  if (auto c = j.find("Card"); c != j.end() && c->is_object()) {
    Block b0 = card.block(0);
    auto field = [&](const char *name, std::span<const uint8_t> held, std::string_view where) {
      auto f = c->find(name);
      // An absent field is accepted; one that is present must be text and must match.
      if (f == c->end()) return;
      if (!f->is_string())
        throw std::invalid_argument(std::string("Card.") + name + " is not a text");
      Agree(std::string("Card.") + name, f->get<std::string>(), held, where);
    };
    field("UID", std::span(b0).subspan(0, 4), "holds the UID");
    field("ATQA", std::span(b0).subspan(6, 2), "holds ATQA (LSB first)");
    field("SAK", std::span(b0).subspan(5, 1), "holds SAK");
  }
  return card;
}

std::string ToFlipperNfc(const Card &card) {
  Block b0 = card.block(0);
  std::ostringstream s;
  // ATQA goes out high byte first here, 00 04 for a blank 1K card, the order FromFlipperNfc
  // expects from version 3 on. The backslash in '?\?' keeps the two question marks and the quote
  // from forming a trigraph.
  s << "Filetype: Flipper NFC device\n"
    << "Version: 4\n"
    << "# Device type can be ISO14443-3A, ISO14443-3B, ISO14443-4A, NTAG/Ultralight, Mifare "
       "Classic, Mifare DESFire\n"
    << "Device type: Mifare Classic\n"
    << "# UID is common for all formats\n"
    << "UID: " << HexBytes(card.uid()) << "\n"
    << "# ISO14443-3A specific data\n"
    << "ATQA: " << HexBytes(std::array<uint8_t, 2>{b0[7], b0[6]}) << "\n"
    << "SAK: " << HexBytes(std::span(b0).subspan(5, 1)) << "\n"
    << "# Mifare Classic specific data\n"
    << "Mifare Classic type: " << KindName(card) << "\n"
    << "Data format version: 2\n"
    << "# Mifare Classic blocks, '?\?' means unknown data\n";
  for (int b = 0; b < card.blockCount(); ++b)
    s << "Block " << b << ": " << HexBytes(card.block(b)) << "\n";
  return s.str();
}

// Gathers all lines before judging them, so header fields and blocks may come in any order. When a
// key or block number is repeated, the last line wins.
Card FromFlipperNfc(std::string_view text) {
  std::map<std::string, std::string> fields;
  std::map<int, Block> blocks;
  int lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a newline; find then returns npos, the line takes the rest of the
    // text and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      throw std::invalid_argument("line " + std::to_string(lineNo) + ": expected \"Key: value\"");
    std::string key(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    if (key.rfind("Block ", 0) == 0) {
      int number = -1;
      try {
        // Text that is no number and a number too large for int both throw, which leaves -1 for
        // the range test to refuse.
        number = std::stoi(key.substr(6));
      } catch (const std::exception &) {
      }
      if (number < 0 || number > 255)
        throw std::invalid_argument("line " + std::to_string(lineNo) + ": no block number");
      // Tested before the hexadecimal parse, so that a partly read card gets a message of its own
      // and not one about bad digits.
      if (value.find("??") != std::string::npos)
        throw std::invalid_argument("block " + std::to_string(number) +
                                    " holds unknown bytes (?\?); the simulated card needs every "
                                    "byte, keys included");
      auto data = ParseHex(NoBlanks(value));
      if (!data || data->size() != 16)
        throw std::invalid_argument("line " + std::to_string(lineNo) +
                                    ": a block is 16 hexadecimal bytes");
      Block b;
      std::copy(data->begin(), data->end(), b.begin());
      blocks[number] = b;
    } else {
      fields[key] = value;
    }
  }
  // Indexing yields an empty string for an absent field, so a missing header fails like a wrong
  // one.
  if (fields["Filetype"] != "Flipper NFC device")
    throw std::invalid_argument("not a Flipper NFC file (\"Filetype: Flipper NFC device\")");
  if (fields["Device type"] != "Mifare Classic")
    throw std::invalid_argument("device type \"" + fields["Device type"] +
                                "\" is not \"Mifare Classic\"");
  std::string type = fields["Mifare Classic type"];
  if (type != "1K" && type != "4K")
    throw std::invalid_argument("Mifare Classic type \"" + type +
                                "\": the simulator holds 1K and 4K cards");
  size_t count = type == "1K" ? 64 : 256;
  std::vector<uint8_t> bytes;
  for (size_t b = 0; b < count; ++b) {
    auto it = blocks.find(static_cast<int>(b));
    if (it == blocks.end())
      throw std::invalid_argument("block " + std::to_string(b) + " of the " + type +
                                  " card is missing");
    bytes.insert(bytes.end(), it->second.begin(), it->second.end());
  }
  // The loop has found each block from 0 to count - 1, so a different size can only mean extra
  // blocks, such as block 64 in a file that says 1K.
  if (blocks.size() != count)
    throw std::invalid_argument("blocks beyond the " + std::to_string(count) + " of a " + type +
                                " card");
  Card card = Card::FromBytes(bytes);
  Block b0 = card.block(0);
  if (fields.count("UID"))
    Agree("UID", fields["UID"], std::span(b0).subspan(0, 4), "holds the UID");
  if (fields.count("ATQA")) {
    // Written MSB first from version 3 on, LSB first before.
    int version = 0;
    // A missing or unreadable version stays 0 and selects the older byte order. For bytes 04 00 in
    // block 0, version 4 must state 00 04 and version 2 must state 04 00.
    try {
      version = std::stoi(fields["Version"]);
    } catch (const std::exception &) {
    }
    std::array<uint8_t, 2> atqa =
        version >= 3 ? std::array<uint8_t, 2>{b0[7], b0[6]} : std::array<uint8_t, 2>{b0[6], b0[7]};
    Agree("ATQA", fields["ATQA"], atqa, "holds ATQA");
  }
  if (fields.count("SAK")) Agree("SAK", fields["SAK"], std::span(b0).subspan(5, 1), "holds SAK");
  return card;
}

std::string ToEml(const Card &card) {
  std::string out;
  for (int b = 0; b < card.blockCount(); ++b) {
    if (b > 0) out += '\n';  // no newline after the last block, as Proxmark3 writes it
    out += HexBytes(card.block(b), "", true);
  }
  return out;
}

// Lines carry no block numbers: the n-th line that is neither empty nor a comment is block n - 1,
// so a lost line shifts those after it and shows up in the total.
Card FromEml(std::string_view text) {
  std::vector<uint8_t> bytes;
  int lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto block = ParseHex(line);
    if (!block || block->size() != 16)
      throw std::invalid_argument("line " + std::to_string(lineNo) +
                                  ": expected a block of 32 hexadecimal digits");
    bytes.insert(bytes.end(), block->begin(), block->end());
  }
  // Checked ahead of Card::FromBytes so that the message counts blocks, not bytes: 40 lines make
  // 640 bytes and are reported as 40 blocks.
  if (bytes.size() != 1024 && bytes.size() != 4096)
    throw std::invalid_argument(std::to_string(bytes.size() / 16) +
                                " blocks found; a 1K card has 64 and a 4K card 256");
  return Card::FromBytes(bytes);
}

Card LoadCard(const fs::path &path) {
  try {
    // The result is dropped; the call is made so that a bad extension is reported before the file
    // is opened.
    FormatOfPath(path);
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error("card file " + path.string() + ": " + e.what());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open card file " + path.string() + ": " +
                             std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  std::string data = s.str();
  try {
    // A view into data, which has to stay alive until the card is built; Card::FromBytes copies
    // the bytes into a vector of its own.
    auto raw = std::span(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    Card card = [&] {
      switch (FormatOfPath(path)) {
        case DumpFormat::Eml:
          return FromEml(data);
        case DumpFormat::Json:
          return FromProxmarkJson(data);
        case DumpFormat::Nfc:
          return FromFlipperNfc(data);
        // Goes on to the test by content. A plain 1K text dump has 64 x 32 digits and 63 newlines,
        // 2111 bytes, so it matches neither raw size and is parsed as text. A NUL byte marks
        // binary data, whose wrong size FromBytes then reports.
        case DumpFormat::Raw:
          break;
      }
      // Text in a file with a raw name is taken for a text dump.
      if (data.size() == 1024 || data.size() == 4096 || data.find('\0') != std::string::npos)
        return Card::FromBytes(raw);
      return FromEml(data);
    }();
    // Runs after the switch, so it covers every format, including those without a stated UID to
    // compare.
    CheckManufacturerBlock(card);
    return card;
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error("card file " + path.string() + ": " + e.what());
  }
}

void SaveCard(const Card &card, const fs::path &path, std::optional<DumpFormat> format) {
  DumpFormat f;
  try {
    // A given format overrides the extension, which is then not examined and may be anything.
    f = format ? *format : FormatOfPath(path);
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error("cannot write card file " + path.string() + ": " + e.what());
  }
  std::string data;
  switch (f) {
    case DumpFormat::Raw:
      data.assign(card.bytes().begin(), card.bytes().end());
      break;
    case DumpFormat::Eml:
      data = ToEml(card);
      break;
    case DumpFormat::Json:
      data = ToProxmarkJson(card);
      break;
    case DumpFormat::Nfc:
      data = ToFlipperNfc(card);
      break;
  }
  // The temporary file sits beside the target, so the rename stays within one directory and a
  // reader finds either the old file or the complete new one. The process id keeps two simulators
  // from sharing it: card.bin becomes card.bin.tmp-1234.
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a full disk can show up only here; the stream has to be
    // tested after this call.
    out.close();
    if (!out) {
      std::error_code ec;
      // The overload with an error code does not throw, so a failed removal cannot replace the
      // error reported next.
      fs::remove(tmp, ec);
      throw std::runtime_error("cannot write card file " + path.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write card file " + path.string() + ": " + ec.message());
  }
}

}  // namespace zv::sim

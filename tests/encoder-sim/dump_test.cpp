// Card files: raw, .eml, Proxmark3 JSON and Flipper .nfc dumps, read and written.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "encoder-sim/CardFile.h"
#include "zv_test_support.h"

namespace {

using namespace zv::sim;
namespace fs = std::filesystem;

// The bytes 00, 11, 22 up to FF (15 x 17 = 255) go in the last data block, 62 on a 1K card and 254
// on a 4K card, so a format that loses the tail or the byte order fails the comparison. The fixed
// UID lets tests quote block 0 literally.
Card SampleCard(CardKind kind) {
  MintOptions o;
  o.kind = kind;
  o.uid = Uid{0xBA, 0xE2, 0x7C, 0x9D};
  o.keyAllSectors = true;
  Card card = Card::Mint(o);
  Block b;
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(i * 17);
  card.setBlock(card.blockCount() - 2, b);
  return card;
}

class DumpTest : public zvtest::WorkdirTest {};

// Changes only the first match and throws when there is none, so a row meant to be bad can't
// silently stay good after the writer's format changes.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + std::string(from) + " in the sample");
  return text.replace(at, from.size(), to);
}

// An .eml text of a 1K card made into its raw bytes.
std::string BadBcc(const std::string &eml) {
  std::string raw;
  for (int b = 0; b < 64; ++b) {
    // A line takes 33 characters, 32 hex digits and a newline, so byte i of block b starts at b x
    // 33 + i x 2, and block 1 begins at 33. The text must therefore have no comments or CR line
    // ends. A wrong BCC put in by the caller is carried over unchecked.
    for (int i = 0; i < 16; ++i)
      raw += static_cast<char>(
          std::stoi(eml.substr(static_cast<size_t>(b) * 33 + i * 2, 2), nullptr, 16));
  }
  return raw;
}

TEST_F(DumpTest, RoundTripsInBothFormatsAndSizes) {
  // The second pass writes the 4K card over the 1K files of the same names, so a save must also
  // replace an existing file completely.
  for (CardKind kind : {CardKind::Classic1K, CardKind::Classic4K}) {
    Card card = SampleCard(kind);
    for (const char *name :
         {"card.bin", "card.mfd", "card.dump", "card.eml", "CARD.EML", "card.json", "card.nfc"}) {
      SCOPED_TRACE(name);
      SaveCard(card, name);
      EXPECT_EQ(LoadCard(name), card);
    }
    EXPECT_EQ(fs::file_size("card.bin"), kind == CardKind::Classic1K ? 1024u : 4096u);
  }
}

TEST_F(DumpTest, RawIsTheMemoryInBlockOrder) {
  Card card = SampleCard(CardKind::Classic1K);
  SaveCard(card, "card.bin");
  std::string raw = zvtest::ReadFile("card.bin");
  EXPECT_EQ(raw, std::string(card.bytes().begin(), card.bytes().end()));
}

TEST_F(DumpTest, EmlIsOneUpperCaseBlockPerLine) {
  Card card = SampleCard(CardKind::Classic1K);
  SaveCard(card, "card.eml");
  std::string text = zvtest::ReadFile("card.eml");
  // Block 0 is the UID, its BCC (BA ^ E2 ^ 7C ^ 9D = B9), SAK 08 and ATQA 0004 with the low byte
  // first, then zeros; the 33rd character is the newline.
  EXPECT_EQ(text.substr(0, 33), "BAE27C9DB90804000000000000000000\n");
  EXPECT_EQ(text.size(), 64u * 33 - 1) << "no newline after the last block";
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF\n"), std::string::npos);
  // The format can be forced whatever the name.
  SaveCard(card, "card.dump", DumpFormat::Eml);
  EXPECT_EQ(zvtest::ReadFile("card.dump"), text);
  EXPECT_EQ(LoadCard("card.dump"), card) << "text under a raw name is read as .eml";
}

TEST_F(DumpTest, EmlAcceptsCommentsBlankLinesAndCrLf) {
  Card card = SampleCard(CardKind::Classic1K);
  std::string text = "# dumped by a tool\r\n\r\n";
  for (int b = 0; b < 64; ++b) {
    std::string line = ToEml(card).substr(static_cast<size_t>(b) * 33, 32);
    if (b % 2) {
      for (auto &c : line) c = static_cast<char>(tolower(c));
    }
    text += line + "\r\n";
  }
  zvtest::WriteFile("in.eml", text);
  EXPECT_EQ(LoadCard("in.eml"), card);
}

// Files written by hand from the formats' public descriptions, not by the
// simulator: key order, comments and an AccessConditionsText it does not
// write itself.
TEST_F(DumpTest, HandMadeProxmarkAndFlipperFilesLoad) {
  const Block b4 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // Trailer of sector 11 (11 x 4 + 3 = 47): six bytes of key A, four access bytes, six bytes of
  // key B.
  const Block t11 = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x78, 0x77,
                     0x88, 0x69, 0x5A, 0x17, 0xC3, 0x8E, 0x42, 0xD9};
  for (const char *name : {"handmade-1k.json", "handmade-1k.nfc"}) {
    SCOPED_TRACE(name);
    Card card = LoadCard(fs::path(ZV_SIM_TEST_DATA) / name);
    EXPECT_EQ(card.kind(), CardKind::Classic1K);
    EXPECT_EQ(card.uid(), (Uid{0x4A, 0x6F, 0x8B, 0x12}));
    EXPECT_EQ(card.sak(), 0x08);
    EXPECT_EQ(card.atqa(), 0x0004);
    EXPECT_EQ(card.block(4), b4);
    EXPECT_EQ(card.block(47), t11);
    EXPECT_EQ(card.keyA(0), kTransportKey);
    // What the simulator writes reads back the same.
    fs::path copy = fs::path("copy") += fs::path(name).extension();
    // The copy takes the sample's extension, which picks the format, so each sample is rewritten
    // in its own format.
    SaveCard(card, copy);
    EXPECT_EQ(LoadCard(copy), card);
  }
}

TEST_F(DumpTest, JsonAndNfcStateUidAtqaAndSakFromBlockZero) {
  // A 4K card has ATQA 0002, stored in block 0 as 02 00. The JSON keeps that byte order while the
  // Flipper header puts the high byte first, so the same value is expected as 0200 and as 00 02.
  Card card = SampleCard(CardKind::Classic4K);
  std::string json = ToProxmarkJson(card);
  for (const char *part :
       {"\"FileType\": \"mfc v2\"", "\"UID\": \"BAE27C9D\"", "\"ATQA\": \"0200\"",
        "\"SAK\": \"18\"", "\"255\": \"", "\"AccessConditions\": \"78778869\""})
    EXPECT_NE(json.find(part), std::string::npos) << part;
  std::string nfc = ToFlipperNfc(card);
  for (const char *part :
       {"Filetype: Flipper NFC device\n", "Device type: Mifare Classic\n", "UID: BA E2 7C 9D\n",
        "ATQA: 00 02\n", "SAK: 18\n", "Mifare Classic type: 4K\n",
        "Block 0: BA E2 7C 9D B9 18 02 00", "\nBlock 255: "})
    EXPECT_NE(nfc.find(part), std::string::npos) << part;
  // Another SAK in block 0 (a clone card) travels in the header too.
  Block b0 = card.block(0);
  // Byte 5 is the SAK. The BCC in byte 4 covers only the UID, so block 0 stays valid and the file
  // can be loaded again below.
  b0[5] = 0x88;
  card.setBlock(0, b0);
  EXPECT_NE(ToFlipperNfc(card).find("SAK: 88\n"), std::string::npos);
  EXPECT_EQ(FromFlipperNfc(ToFlipperNfc(card)).sak(), 0x88);
}

TEST_F(DumpTest, BadFilesFailWithTheirNameAndReason) {
  std::string good = ToEml(SampleCard(CardKind::Classic1K));
  std::string json = ToProxmarkJson(SampleCard(CardKind::Classic1K));
  std::string nfc = ToFlipperNfc(SampleCard(CardKind::Classic1K));
  struct Row {
    const char *id, *name;
    std::string content;
    const char *says;
  };
  // Cuts and inserts follow the 33-character .eml lines: 63 x 33 - 1 characters keep 63 whole
  // blocks without the last newline, and characters 8 and 9 are byte 4, the BCC. Where a header
  // field and block 0 disagree, the load must fail rather than prefer one of them.
  const Row rows[] = {
      {"short raw", "short.bin", std::string(1000, '\0'), "1024 bytes (1K) or 4096"},
      {"63 blocks", "short.eml", good.substr(0, 63 * 33 - 1), "63 blocks found"},
      {"non-hex", "bad.eml", "ZZ" + good.substr(2), "line 1: expected a block"},
      {"short line", "bad2.eml", good.substr(0, 33) + "00112233\n" + good.substr(33),
       "line 2: expected a block"},
      {"empty", "empty.eml", "", "0 blocks found"},
      {"bad BCC raw", "bcc.bin", BadBcc(good.substr(0, 8) + "00" + good.substr(10)),
       "block 0 byte 4 (BCC) is 00, but the UID BA E2 7C 9D gives B9"},
      {"bad BCC json", "bcc.json", Replace(json, "BAE27C9DB9", "BAE27C9DB8"),
       "block 0 byte 4 (BCC) is B8"},
      {"bad BCC nfc", "bcc.nfc", Replace(nfc, "BA E2 7C 9D B9", "BA E2 7C 9D 00"),
       "block 0 byte 4 (BCC) is 00"},
      {"json SAK", "sak.json", Replace(json, "\"SAK\": \"08\"", "\"SAK\": \"18\""),
       "Card.SAK is 18 but block 0 holds SAK 08"},
      {"json UID", "uid.json", Replace(json, "\"UID\": \"BAE27C9D\"", "\"UID\": \"BAE27C9E\""),
       "Card.UID is BA E2 7C 9E"},
      {"json type", "type.json", Replace(json, "mfc v2", "mfu"), "not a MIFARE Classic dump"},
      {"json blocks", "few.json", Replace(json, "\"63\"", "\"64\""), "block \"63\" is missing"},
      {"json syntax", "syntax.json", json.substr(0, 100), "not a JSON object"},
      {"nfc ATQA", "atqa.nfc", Replace(nfc, "ATQA: 00 04", "ATQA: 04 00"),
       "ATQA is 04 00 but block 0 holds ATQA 00 04"},
      {"nfc unknown bytes", "unread.nfc", Replace(nfc, "Block 9: 00 00", "Block 9: ?? ??"),
       "block 9 holds unknown bytes"},
      {"nfc mini", "mini.nfc", Replace(nfc, "type: 1K", "type: MINI"), "1K and 4K cards"},
      {"nfc missing block", "gap.nfc", Replace(nfc, "Block 17:", "Block 99:"),
       "block 17 of the 1K card is missing"},
      {"nfc other device", "ul.nfc",
       Replace(nfc, "Device type: Mifare Classic", "Device type: NTAG213"),
       "is not \"Mifare Classic\""},
      {"unknown extension", "card.txt", good, "unknown extension '.txt'"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    zvtest::WriteFile(r.name, r.content);
    try {
      LoadCard(r.name);
      // Reached only when LoadCard returns. The failure is recorded without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(r.name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(LoadCard("missing.bin"), std::runtime_error);
  EXPECT_THROW(SaveCard(SampleCard(CardKind::Classic1K), "saved.txt"), std::runtime_error);
  // The unknown extension must be refused without leaving even an empty file.
  EXPECT_FALSE(fs::exists("saved.txt"));
}

TEST_F(DumpTest, FailedSaveLeavesNoFileBehind) {
  Card card = SampleCard(CardKind::Classic1K);
  EXPECT_THROW(SaveCard(card, "no-such-folder/card.bin"), std::runtime_error);
  SaveCard(card, "card.bin");
  // Looks for leftovers of both the failed and the successful save, since a temporary name must be
  // gone after either. Only the current folder is searched, not its subfolders.
  for (const auto &entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace

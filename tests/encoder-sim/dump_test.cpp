// Card files: raw and .eml dumps, read and written.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "encoder-sim/CardFile.h"
#include "zv_test_support.h"

namespace {

using namespace zv::sim;
namespace fs = std::filesystem;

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

TEST_F(DumpTest, RoundTripsInBothFormatsAndSizes) {
  for (CardKind kind : {CardKind::Classic1K, CardKind::Classic4K}) {
    Card card = SampleCard(kind);
    for (const char *name : {"card.bin", "card.mfd", "card.eml", "CARD.EML"}) {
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

TEST_F(DumpTest, BadFilesFailWithTheirNameAndReason) {
  std::string good = ToEml(SampleCard(CardKind::Classic1K));
  struct Row {
    const char *id, *name;
    std::string content;
    const char *says;
  };
  const Row rows[] = {
      {"short raw", "short.bin", std::string(1000, '\0'), "1024 bytes (1K) or 4096"},
      {"63 blocks", "short.eml", good.substr(0, 63 * 33 - 1), "63 blocks found"},
      {"non-hex", "bad.eml", "ZZ" + good.substr(2), "line 1: expected a block"},
      {"short line", "bad2.eml", good.substr(0, 33) + "00112233\n" + good.substr(33),
       "line 2: expected a block"},
      {"empty", "empty.eml", "", "0 blocks found"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    zvtest::WriteFile(r.name, r.content);
    try {
      LoadCard(r.name);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(r.name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(LoadCard("missing.bin"), std::runtime_error);
}

TEST_F(DumpTest, FailedSaveLeavesNoFileBehind) {
  Card card = SampleCard(CardKind::Classic1K);
  EXPECT_THROW(SaveCard(card, "no-such-folder/card.bin"), std::runtime_error);
  SaveCard(card, "card.bin");
  for (const auto &entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace

// The tool's own reader of compiled catalogues (the Windows build's Chinese):
// the real catalogue of the build, and catalogues in both byte orders, cut
// or pointing outside themselves.
#include "platform/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using zvcli::Catalogue;

TEST(Catalogue, TheBuildsChineseCatalogueTranslatesTheToolsMessages) {
  std::ifstream in(ZV_ZH_CATALOGUE, std::ios::binary);
  ASSERT_TRUE(in) << ZV_ZH_CATALOGUE;
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const auto catalogue = Catalogue::Parse(bytes);
  ASSERT_TRUE(catalogue.has_value());
  EXPECT_STREQ(catalogue->Find("no card on the encoder"), "发卡器上无卡");
  EXPECT_STREQ(catalogue->Find("check-in"), "入住时间");
  EXPECT_EQ(catalogue->Find("not a message of the tool"), nullptr);
  EXPECT_EQ(catalogue->Find(""), nullptr);  // the header is no message
}

// A catalogue of `entries` as msgfmt lays it out, in either byte order.
std::string Mo(const std::vector<std::pair<std::string, std::string>> &entries, bool big) {
  std::string out;
  auto word = [&](uint32_t v) {
    // A shift of 24 - 8 * i sends the high byte first, 8 * i the low one: 0x950412de goes out as
    // DE 12 04 95 in little-endian order.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
  };
  const auto n = static_cast<uint32_t>(entries.size());
  // The header is seven words, 28 bytes, and each table takes 8 bytes an entry: with two entries
  // the tables start at 28 and 44 and the texts at 60.
  const uint32_t originals = 28, translations = originals + 8 * n;
  uint32_t text = translations + 8 * n;
  word(0x950412de), word(0), word(n), word(originals), word(translations), word(0), word(0);
  std::string texts;
  // Pass 0 lays the originals, pass 1 the translations. `out` gets the length and offset pairs
  // while `texts` collects the strings, so `text` grows by size + 1 for the NUL that the length
  // leaves out. The format wants the originals sorted and nothing here sorts them, so the entries
  // have to come in order.
  for (int table = 0; table < 2; ++table) {
    for (const auto &entry : entries) {
      const std::string &s = table == 0 ? entry.first : entry.second;
      word(static_cast<uint32_t>(s.size())), word(text);
      texts += s + '\0';
      text += static_cast<uint32_t>(s.size() + 1);
    }
  }
  return out + texts;
}

TEST(Catalogue, ReadsEitherByteOrderAndTakesThePluralsFirstForm) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    // The plural entry needs its length given, 8 + 1 + 8 = 17, or the string would end at the
    // inner NUL. Find takes the part before that NUL.
    const std::string bytes = Mo({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                                  {"card", std::string("卡")},
                                  {std::string("one card\0%d cards", 17), std::string("%d 张卡")},
                                  {"untranslated", ""}},
                                 big);
    const auto catalogue = Catalogue::Parse(bytes);
    ASSERT_TRUE(catalogue.has_value());
    EXPECT_STREQ(catalogue->Find("card"), "卡");
    EXPECT_STREQ(catalogue->Find("one card"), "%d 张卡");
    EXPECT_EQ(catalogue->Find("untranslated"), nullptr);
  }
}

TEST(Catalogue, RefusesWhatIsNoWholeCatalogue) {
  const std::string good = Mo({{"a", "b"}, {"cc", "dd"}}, false);
  auto with = [&](size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  // The offsets follow Mo's little-endian layout: byte 6 lies in the upper half of the revision
  // word, byte 9 in the count (2 + 0x7F00 = 32514), and 28 + 4 + 3 is the top byte of the first
  // original's text offset.
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"empty", ""},
      {"cut in the header", good.substr(0, 10)},
      {"cut in the texts", good.substr(0, good.size() - 2)},
      {"another magic", with(0, '\x00')},
      {"revision 2", with(6, '\x02')},
      {"a count beyond the file", with(9, '\x7f')},
      {"a text offset beyond the file", with(28 + 4 + 3, '\x7f')},
      {"a text without its NUL", with(good.size() - 1, 'x')},
  };
  for (const auto &[what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(Catalogue::Parse(bytes).has_value());
  }
}

}  // namespace

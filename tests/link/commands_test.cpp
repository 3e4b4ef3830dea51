// The card engine's encoder requests against the simulated encoder: the
// exact request bytes (from the encoder's request log) and how each reply
// is judged.
#include <algorithm>
#include <string>
#include <vector>

#include "card/card.h"
#include "core/failure.h"
#include "library/state.h"
#include "link/encoder_link.h"
#include "link/site_key.h"
#include "settings/key_defaults.h"
#include "settings/settings.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zv::sim::Fault;
using zvtest::Hex;

const std::string kKeyB = Hex(zv::kDefaultSystemKeyB);
const std::string kFF6 = "FF FF FF FF FF FF";

class EncoderCommands : public zvtest::SimulatedEncoderTest {
 protected:
  void TearDown() override {
    ClosePort();
    SimulatedEncoderTest::TearDown();
  }

  // Opens the link as pbOpenPort does, with the settings of sys.ini, and
  // forgets the requests of the open.
  void Open() {
    zv::TSystem::LoadSettings(zv::State().settings);
    ASSERT_EQ(pbOpenPort(), 0);
    ClearRequests();
  }

  // Valid only while the port is open: after a close CardEngine() and Form_Com() return null, and
  // these helpers dereference them unchecked.
  zv::TCard &Card() { return *zv::State().CardEngine(); }
  zv::TForm_Com &Link() { return *zv::State().Form_Com(); }

  // Gives the requests logged since the last ClearRequests, oldest first, each as upper-case hex
  // pairs separated by spaces.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto &r : Requests()) out.push_back(Hex(r));
    return out;
  }

  // A card of this site on the encoder, selected and opened with key B.
  void SelectAndAuthenticate(const zv::sim::Uid &uid) {
    // The order matters: the keys must be in the encoder before it can authenticate, and a card
    // must be selected first. Clearing the log at the end leaves Sent() with only what the test
    // itself sends.
    PlaceSiteCard(uid);
    Card().LoadKeys();
    ASSERT_EQ(Card().SelectCard(), 0);
    ASSERT_EQ(Card().Authenticate(zv::TCard::kKeyB), 0);
    ClearRequests();
  }
};

// The first byte of a request counts the bytes after it. Here 09 covers the command 06, the key
// type (60 for A, 61 for B), the sector and six key bytes.
TEST_F(EncoderCommands, LoadKeysSendsTransportKeyAThenSystemKeyB) {
  struct Row {
    int sector;
    const char *keys;  // [keys] section, or none
    std::string sectorHex;
    std::string keyB;
  };
  // The last row replaces key B through sys.ini, while key A stays at six FF bytes.
  const Row rows[] = {
      {11, "", "0B", kKeyB},
      {64, "", "40", kKeyB},
      {200, "", "C8", kKeyB},
      {11, "[keys]\nsystem_key_b=0102030405A6\n", "0B", "01 02 03 04 05 A6"},
  };
  for (const Row &r : rows) {
    WriteSysIni("", r.keys, r.sector);
    Open();
    EXPECT_EQ(Card().LoadKeys(), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"09 06 60 " + r.sectorHex + " " + kFF6,
                                                "09 06 61 " + r.sectorHex + " " + r.keyB}))
        << "sector " << r.sector;
    // Settings are read in Open, so each row needs its own close and reopen to take effect.
    ClosePort();
  }
}

TEST_F(EncoderCommands, LoadSectorKeyLoadsSystemKeyBForThatSector) {
  Open();
  EXPECT_EQ(Card().LoadSectorKey(3), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"09 06 61 03 " + kKeyB}));
  EXPECT_EQ(sim().key(3, zv::sim::KeyType::B), zv::sim::Key(zv::kDefaultSystemKeyB));
}

// The last byte is the sector times 4, cut to 8 bits. Sector 11 gives 44 (2C), sector 64 gives 256
// and so 00, sector 100 gives 400 - 256 = 144 (90), and sector 255 gives 1020 - 768 = 252 (FC).
TEST_F(EncoderCommands, AuthenticateNamesSectorAndItsFirstBlockModulo256) {
  struct Row {
    int sector;
    const char *request;
  };
  const Row rows[] = {
      {11, "04 05 61 0B 2C"}, {0, "04 05 61 00 00"},   {63, "04 05 61 3F FC"},
      {64, "04 05 61 40 00"}, {100, "04 05 61 64 90"}, {255, "04 05 61 FF FC"},
  };
  for (const Row &r : rows) {
    WriteSysIni("", "", r.sector);
    Open();
    EXPECT_EQ(Card().Authenticate(zv::TCard::kKeyB), 1) << "no card: refused";
    EXPECT_EQ(Card().AuthenticateSector(zv::TCard::kKeyA, static_cast<uint8_t>(r.sector)), 1);
    std::string keyA = r.request;
    // Offset 6 is the third hex pair, the key type, so the expected key A request differs from the
    // key B one in that byte alone.
    keyA.replace(6, 2, "60");
    EXPECT_EQ(Sent(), (std::vector<std::string>{r.request, keyA})) << "sector " << r.sector;
    ClosePort();
  }
}

TEST_F(EncoderCommands, AuthenticateResults) {
  Open();
  PlaceSiteCard({1, 2, 3, 4});
  Card().LoadKeys();
  ASSERT_EQ(Card().SelectCard(), 0);
  EXPECT_EQ(Card().Authenticate(zv::TCard::kKeyB), 0);

  sim().injectFault(Fault::RefuseAuth());
  EXPECT_EQ(Card().AuthenticateSector(zv::TCard::kKeyB, kSector), 1);

  // The card is selected again after the refusal, so the silent case starts from a selected card.
  // A missing reply and a refusal both give 1.
  ASSERT_EQ(Card().SelectCard(), 0);
  sim().injectFault(Fault::Silent());
  EXPECT_EQ(Card().Authenticate(zv::TCard::kKeyB), 1) << "no reply";
}

TEST_F(EncoderCommands, SelectCardWithNoCardSendsOnlyTheRequest) {
  Open();
  EXPECT_EQ(Card().SelectCard(), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"02 02 52"}));
}

// The four serial bytes form one number, most significant byte first: 80 00 00 01 is 2147483649,
// which would turn negative in a signed 32-bit integer.
TEST_F(EncoderCommands, SelectCardTakesTheSerialNumberUnsigned) {
  Open();
  PlaceSiteCard({0x80, 0x00, 0x00, 0x01});
  EXPECT_EQ(Card().SelectCard(), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"02 02 52", "01 03", "01 04"}));
  EXPECT_EQ(Card().CardNumber, 2147483649);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(Card().SerialText, std::string("\x80\x00\x00\x01", 4));

  PlaceSiteCard({0xFF, 0xFE, 0xFD, 0xFC});
  EXPECT_EQ(Card().SelectCard(), 0);
  EXPECT_EQ(Card().CardNumber, 0xFFFEFDFCLL);
}

// The fault lets one reply pass and drops the second, the answer to 01 03 that carries the serial
// number. SelectCard still returns 0, so a result of 0 does not prove that CardNumber and
// SerialText belong to the card now on the encoder.
TEST_F(EncoderCommands, SelectCardKeepsTheOldSerialWhenAnticollisionIsLost) {
  Open();
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(Card().SelectCard(), 0);
  PlaceSiteCard({0x55, 0x66, 0x77, 0x88});
  sim().injectFault({.kind = Fault::Kind::DropReply, .after = 1, .times = 1});
  EXPECT_EQ(Card().SelectCard(), 0);
  EXPECT_EQ(Card().CardNumber, 0x11223344);
  EXPECT_EQ(Card().SerialText, "\x11\x22\x33\x44");
}

// Losing the first reply counts as no card and ends the sequence, so 01 03 and 01 04 are not sent.
TEST_F(EncoderCommands, SelectCardUnansweredFirstRequestIsNoCard) {
  Open();
  PlaceSiteCard({1, 2, 3, 4});
  sim().injectFault(Fault::DropReplies(1));
  EXPECT_EQ(Card().SelectCard(), 1);
  EXPECT_EQ(Requests().size(), 1u);
}

// Two replies pass and the third, the answer to 01 04, is dropped. That loss does not change the
// result.
TEST_F(EncoderCommands, SelectCardUnansweredSelectStillSelects) {
  Open();
  PlaceSiteCard({1, 2, 3, 4});
  sim().injectFault({.kind = Fault::Kind::DropReply, .after = 2, .times = 1});
  EXPECT_EQ(Card().SelectCard(), 0);
}

// The trailer is the last block of sector 11: 11 * 4 + 3 = 47 (2F). Mode 1 builds key A from the
// first three site key bytes, repeated. The 78 after it is the first access byte, as the mode 2
// row shows, and matches the fourth site key byte only by coincidence.
TEST_F(EncoderCommands, WriteTrailerWritesKeyAOfItsModeAccessBytesAndSystemKeyB) {
  StoreSiteKey({0x12, 0x34, 0x56, 0x78});
  Open();
  SelectAndAuthenticate({9, 8, 7, 6});

  EXPECT_EQ(Card().WriteTrailer(1), 0);
  EXPECT_EQ(Card().WriteTrailer(2), 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "12 09 2F 12 34 56 12 34 56 78 77 88 69 " + kKeyB,
                        "12 09 2F " + kFF6 + " 78 77 88 69 " + kKeyB,
                    }));
  // Mode 2 was written last, so the card ends with the transport key A.
  EXPECT_EQ(sim().card()->keyA(kSector), zv::sim::Key(zv::kTransportKeyA));
}

TEST_F(EncoderCommands, WriteTrailerInSiteKeyModeLocksTheCardWithTheSiteKey) {
  StoreSiteKey({0xA1, 0xB2, 0xC3, 0xD4});
  Open();
  SelectAndAuthenticate({9, 8, 7, 6});
  ASSERT_EQ(Card().WriteTrailer(1), 0);
  EXPECT_EQ(sim().card()->keyA(kSector), (zv::sim::Key{0xA1, 0xB2, 0xC3, 0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(sim().card()->keyB(kSector), zv::sim::Key(zv::kDefaultSystemKeyB));
}

// Sector 64 has its trailer at 64 * 4 + 3 = 259, which leaves 03 in one byte. No card is placed,
// so only the request is checked and the result is ignored.
TEST_F(EncoderCommands, WriteTrailerBlockWrapsModulo256) {
  WriteSysIni("", "", 64);
  Open();
  Card().WriteTrailer(2);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].substr(0, 8), "12 09 03");
}

// A refusal gives 1 and silence gives 4, so callers can tell them apart. Modes other than 1 and 2
// tried here throw before a request goes out; the log is cleared first so that the final check
// sees only those two calls.
TEST_F(EncoderCommands, WriteTrailerResults) {
  Open();
  EXPECT_EQ(Card().WriteTrailer(2), 1) << "refused (no card)";
  sim().injectFault(Fault::Silent());
  EXPECT_EQ(Card().WriteTrailer(1), 4) << "no reply";
  sim().clearFaults();
  ClearRequests();
  EXPECT_THROW(Card().WriteTrailer(3), zv::Failure);
  EXPECT_THROW(Card().WriteTrailer(0), zv::Failure);
  EXPECT_TRUE(Requests().empty()) << "nothing written for an unknown mode";
}

TEST_F(EncoderCommands, BlockWriteAndReadOnTheOpenSector) {
  Open();
  SelectAndAuthenticate({1, 2, 3, 4});
  std::array<uint8_t, 16> data;
  // Sixteen different values, C0 to CF, make a shifted or reordered byte visible.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
  Card().WriteBlock(45, data.data());
  std::array<uint8_t, 16> read{};
  EXPECT_TRUE(Card().ReadBlock(45, read, 100, 10));
  EXPECT_EQ(read, data);
  EXPECT_EQ(sim().card()->block(45), data);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"12 09 2D " + Hex(data), "02 08 2D"}));
}

TEST_F(EncoderCommands, UnansweredBlockReadCopiesNothing) {
  Open();
  SelectAndAuthenticate({1, 2, 3, 4});
  sim().injectFault(Fault::Silent());
  std::array<uint8_t, 16> read;
  // The filler pattern would reveal a partial copy as well as a buffer cleared to zero on failure.
  read.fill(0x5A);
  const auto before = read;
  EXPECT_FALSE(Card().ReadBlock(44, read, 2, 5));
  EXPECT_EQ(read, before);
}

// Beep succeeds only on a reply that is exactly as long as its length byte says and has a status
// below 16. One extra byte or status 16 therefore counts as no answer, while a reply arriving in
// pieces is fine.
TEST_F(EncoderCommands, BeepCountsAnyCompleteReply) {
  struct Row {
    const char *id;
    std::optional<Fault> fault;
    bool answered;
  };
  const Row rows[] = {
      {"beep-1 plain reply", std::nullopt, true},
      {"beep-2 reply in three deliveries", Fault::SplitReplies(2, std::chrono::milliseconds(5)),
       true},
      {"beep-3 silent encoder", Fault::Silent(), false},
      {"beep-4 byte after the reply", Fault::Trailing(1), false},
      {"beep-5 status 16", Fault::Status(0x10), false},
  };
  Open();
  for (const Row &r : rows) {
    sim().clearFaults();
    if (r.fault) sim().injectFault(*r.fault);
    EXPECT_EQ(Card().Beep(), r.answered) << r.id;
  }
  sim().clearFaults();
  ClearRequests();
  EXPECT_TRUE(Card().Beep());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"02 0B 0F"}));
}

// The card engine is built directly, with settings but no link attached. The exception is caught
// by hand because its reason code is checked too.
TEST(TCard, WithoutALinkRaisesNoLink) {
  zv::TCard card(zv::State().settings);
  try {
    card.Beep();
    FAIL() << "no exception";
  } catch (const zv::Failure &e) {
    EXPECT_EQ(e.reason(), ZV_REASON_NO_LINK);
  }
}

class OpenHandshake : public EncoderCommands {};

TEST_F(OpenHandshake, KeepsBothIdentityBytes) {
  sim().setIdentity(0x37, 0x42);
  Open();
  EXPECT_EQ(Link().EncoderId1, 0x37);
  EXPECT_EQ(Link().EncoderId2, 0x42);
}

// The fault silences one request, the identity query of the open. Opening still succeeds, and the
// key the link holds equals the one read back from the registry.
TEST_F(OpenHandshake, NoAnswerLeavesIdentityZeroAndStillMakesTheKey) {
  sim().setIdentity(0x37, 0x42);
  sim().injectFault({.kind = Fault::Kind::Silent, .times = 1});
  Open();
  EXPECT_EQ(Link().EncoderId1, 0);
  EXPECT_EQ(Link().EncoderId2, 0);
  EXPECT_EQ(StoredSiteKey(), Link().SiteKey);
}

TEST_F(OpenHandshake, LoadsTheStoredKey) {
  StoreSiteKey({0x00, 0xFE, 0x3C, 0xFF});
  Open();
  EXPECT_EQ(Link().SiteKey, (std::array<uint8_t, 4>{0x00, 0xFE, 0x3C, 0xFF}));
}

// Each stored number is the key byte plus an addend of 13, 29, 47 or 71. Hence 13 - 13 = 0, 285 -
// 29 = 256 which wraps to 0, -1 - 47 = -48 which wraps to 208 (D0), and 71 - 71 = 0.
TEST_F(OpenHandshake, StoredNumbersAreTakenModulo256) {
  zvtest::WriteFile(workdir_.registryFile(), "[Class]\n10=13\n11=285\n12=-1\n13=71\n");
  Open();
  EXPECT_EQ(Link().SiteKey, (std::array<uint8_t, 4>{0x00, 0x00, 0xD0, 0x00}));
}

// Byte 1 takes three draws (5A, 5A, 7) and the others two each, nine in all. A redraw repeats the
// bound of its own position, which gives five bounds of 255 and then four of 254. A tenth draw
// would make script.at throw.
TEST(DrawSiteKey, RedrawsReservedValuesEachFromItsOwnRange) {
  // Each position first draws its reserved value (twice for byte 1).
  std::vector<uint32_t> script = {0x5A, 0x5A, 7, 0xA5, 8, 0x3C, 9, 0xC3, 10};
  std::vector<uint32_t> bounds;
  size_t next = 0;
  const auto key = zv::DrawSiteKey([&](uint32_t bound) {
    bounds.push_back(bound);
    return script.at(next++);
  });
  EXPECT_EQ(key, (std::array<uint8_t, 4>{7, 8, 9, 10}));
  // Bytes 1-2 never 255, bytes 3-4 never 254 or 255.
  EXPECT_EQ(bounds, (std::vector<uint32_t>{255, 255, 255, 255, 255, 254, 254, 254, 254}));
}

// The system source is random, so this checks ranges and reserved values over 200 keys instead of
// exact results.
TEST(DrawSiteKey, SystemSourceGivesKeysInRange) {
  for (int i = 0; i < 200; ++i) {
    const auto key = zv::DrawSiteKey();
    for (size_t p = 0; p < 4; ++p) EXPECT_NE(key[p], zv::kSiteKeyReserved[p]);
    EXPECT_LT(key[0], 255);
    EXPECT_LT(key[1], 255);
    EXPECT_LT(key[2], 254);
    EXPECT_LT(key[3], 254);
  }
}

}  // namespace

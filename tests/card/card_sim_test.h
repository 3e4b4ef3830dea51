// The card engine on the open link to a simulated encoder, and the cards the
// tests lay on it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "card/card.h"
#include "core/failure.h"
#include "library/link_session.h"
#include "library/state.h"
#include "link/encoder_link.h"
#include "settings/key_defaults.h"
#include "settings/settings.h"
#include "zv_sim_fixture.h"

namespace zvtest {

using Frame = std::vector<uint8_t>;
using Record = std::array<uint8_t, 10>;

inline constexpr zv::sim::Uid kUid = {0x9C, 0x21, 0x05, 0xE7};

class CardEngineTest : public SimulatedEncoderTest {
 protected:
  void TearDown() override {
    CloseLink();
    SimulatedEncoderTest::TearDown();
  }

  // Loads the settings and opens the link as OpenPort does.
  zv::TCard &Open() {
    std::lock_guard hold(zv::LibraryLock());
    zv::TSystem::LoadSettings(zv::State().settings);
    zv::OpenLink(zv::LinkOpening::kWithKeys);
    ClearRequests();
    return *zv::State().CardEngine();
  }
  zv::TForm_Com &Link() { return *zv::State().Form_Com(); }
  static void CloseLink() {
    std::lock_guard hold(zv::LibraryLock());
    zv::CloseLink();
  }

  // A card of this site with every sector keyed like the card sector.
  zv::sim::Card SiteCard(zv::sim::CardKind kind, int sector = kSector) {
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.kind = kind;
    options.uid = kUid;
    options.sector = sector;
    options.keyAllSectors = true;
    return zv::sim::Card::Mint(options);
  }

  // Image byte 32 := the exclusive OR of bytes 1-31, as a write leaves it.
  static void SetCheckByte(zv::sim::Card &card, int sector = kSector) {
    const zv::sim::Block first = card.block(sector * 4 + 1);
    zv::sim::Block second = card.block(sector * 4 + 2);
    uint8_t check = 0;
    for (uint8_t b : first) check ^= b;
    for (size_t i = 0; i < 15; ++i) check ^= second[i];
    second[15] = check;
    card.setBlock(sector * 4 + 2, second);
  }

  // A data card: an issued image whose byte 27 is the walk bound, and
  // lock records laid in the blocks given.
  zv::sim::Card DataCard(zv::sim::CardKind kind, uint8_t bound,
                         const std::map<int, Record> &records = {}, int sector = kSector) {
    zv::sim::Card card = SiteCard(kind, sector);
    zv::sim::Block first = card.block(sector * 4 + 1);
    first[0] = 0x80;
    card.setBlock(sector * 4 + 1, first);
    zv::sim::Block second = card.block(sector * 4 + 2);
    second[27 - 17] = bound;
    card.setBlock(sector * 4 + 2, second);
    SetCheckByte(card, sector);
    for (const auto &[block, record] : records) {
      zv::sim::Block b{};
      std::copy(record.begin(), record.end(), b.begin());
      card.setBlock(block, b);
    }
    return card;
  }

  // The requests received since the last ClearRequests() whose command byte
  // is `command`.
  std::vector<Frame> RequestsOf(uint8_t command) const {
    std::vector<Frame> out;
    for (const Frame &f : Requests())
      if (f.size() > 1 && f[1] == command) out.push_back(f);
    return out;
  }
  // The blocks named by the read requests since the last ClearRequests().
  std::vector<int> BlocksRead() const {
    std::vector<int> blocks;
    for (const Frame &f : RequestsOf(0x08)) blocks.push_back(f.at(2));
    return blocks;
  }
};

}  // namespace zvtest

// The progress callback during a data card's record walk.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

// Mints a card with a walk bound of 10, reads its records through the library and compares the
// progress calls, collected as pairs of current block and total.
class Progress : public zvtest::SimulatedEncoderTest {};

TEST_F(Progress, ReportsEachWalkedBlockWithTheBound) {
  auto options = MintOptionsForThisSite();
  options.uid = zv::sim::Uid{1, 2, 3, 4};
  options.keyAllSectors = true;
  zv::sim::Card card = zv::sim::Card::Mint(options);
  zv::sim::Block first{}, second{};
  first[0] = 0x00;  // image byte 1: a card of this system, not blank
  // Block 45 starts at image byte 1, so block 46 starts at 17 and its index 10 is byte 27.
  second[10] = 10;  // image byte 27: the walk bound
  card.setBlock(45, first);
  card.setBlock(46, second);
  sim().placeCard(card);

  std::vector<std::pair<int, int>> calls;
  zv_SetProgressCallback(
      [](int32_t kind, int32_t current, int32_t total, void *ctx) {
        if (kind == 1)
          static_cast<std::vector<std::pair<int, int>> *>(ctx)->emplace_back(current, total);
      },
      &calls);
  ASSERT_EQ(OpenPort(), 0);
  std::string records(4241, 'x');
  EXPECT_EQ(ReadRecord(records.data()), 0);
  ClosePort();
  zv_SetProgressCallback(nullptr, nullptr);

  // Blocks 3 and 7, the last of their groups of four, are not reported, yet the total stays 10.
  const std::vector<std::pair<int, int>> expected = {{1, 10}, {2, 10}, {4, 10}, {5, 10},
                                                     {6, 10}, {8, 10}, {9, 10}, {10, 10}};
  EXPECT_EQ(calls, expected);
}

}  // namespace

// A simulated encoder for tests that talk to it through the library.
//
// SimulatedEncoderTest starts a zv::sim::Simulator on a pseudo-terminal whose
// device is reached through the symbolic link "com3" in the test's workdir,
// and writes ./sys.ini so that port 3 is that link and the card sector is 11:
//
//   [sys]
//   com=3
//   sector=11
//   [ports]
//   COM3=<workdir>/com3
//
// The registry starts empty, so the first open of a test makes a new site
// key, unless the test stores one with StoreSiteKey first. Cards for this
// installation come from MintOptionsForThisSite(): the encoder's identity
// byte, sector 11 and the library's built-in card check key and system key B.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoder-sim/Simulator.h"
#include "zv_test_support.h"

namespace zvtest {

class SimulatedEncoderTest : public WorkdirTest {
 protected:
  static constexpr int kComPort = 3;
  static constexpr int kSector = 11;

  void SetUp() override;
  void TearDown() override;

  // What the simulator starts with; a fixture may override it (pacing,
  // another identity).
  virtual zv::sim::SimulatorOptions SimulatorOptions() const { return {}; }

  zv::sim::Simulator &sim() { return *sim_; }
  // The link in the workdir that sys.ini names as port 3.
  std::filesystem::path portLink() const { return workdir_.path() / "com3"; }

  // Rewrites ./sys.ini: [sys] com=3 and sector=`sector`, then `sysLines`
  // (whole "key=value" lines for [sys]), then [ports] COM3=<link>, then
  // `moreSections` as written ("[keys]\nsystem_key_b=...\n").
  void WriteSysIni(std::string_view sysLines = "", std::string_view moreSections = "",
                   int sector = kSector);

  // A card that this installation's library, with the built-in keys, reads
  // as blank: change the options before minting for other cases.
  zv::sim::MintOptions MintOptionsForThisSite() const;
  // Mints a card with MintOptionsForThisSite() and the given serial number
  // and lays it on the encoder. Returns the card as placed.
  zv::sim::Card PlaceSiteCard(const zv::sim::Uid &uid);

  // Stores `key` in the registry as the library stores a site key, so the
  // next open loads it instead of making one.
  void StoreSiteKey(const std::array<uint8_t, 4> &key);
  // The site key the registry holds now (what the last open loaded or made).
  std::array<uint8_t, 4> StoredSiteKey() const;

  // True when another program could take the encoder's device now: the
  // library holds it only while a link is open.
  bool PortFree() const;

  // Request frames the encoder received since start or ClearRequests().
  std::vector<std::vector<uint8_t>> Requests() const { return sim_->requests(); }
  void ClearRequests() { sim_->clearLog(); }

 private:
  std::unique_ptr<zv::sim::Simulator> sim_;
};

// The value of `key` in `section` of an INI file as the library writes it
// (names exactly as given, "key=value" lines), or "" when absent.
std::string IniValue(const std::filesystem::path &file, std::string_view section,
                     std::string_view key);

// Bytes as upper-case hex pairs separated by blanks: "04 05 61 0B 2C".
std::string Hex(std::span<const uint8_t> bytes);

// The library's built-in keys, in force when sys.ini has no [keys] section.
extern const std::array<uint8_t, 6> kBuiltInSystemKeyB;
extern const std::string_view kBuiltInCardCheckKey;

// The site-key addends of positions 1-4, as installations store the key.
inline constexpr std::array<int, 4> kSiteKeyAddends = {13, 29, 47, 71};

}  // namespace zvtest

/*
 * Runs a simulated encoder for each test and writes the files through which the library finds it.
 * SetUp starts the simulator on the link in the workdir and then writes a sys.ini that maps the
 * port to that link; TearDown stops it. Cards are minted from the running simulator's identity, so
 * that works only after SetUp. The site key travels through the registry file, where each byte is
 * stored with an addend that is taken off again on reading.
 */
#include "zv_sim_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "settings/key_defaults.h"

namespace zvtest {

const std::array<uint8_t, 6> kBuiltInSystemKeyB = zv::kDefaultSystemKeyB;
const std::string_view kBuiltInCardCheckKey = zv::kDefaultCardCheckKey;

// Returns the first match. A missing file, section or key, and a key with an empty value, all give
// "".
std::string IniValue(const std::filesystem::path &file, std::string_view section,
                     std::string_view key) {
  const std::string text = ReadFile(file);
  const std::string header = "[" + std::string(section) + "]";
  const std::string prefix = std::string(key) + "=";
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline; `start` then becomes size + 1 and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any other header ends the section, so a key of the same name further down is not taken.
      inSection = line == header;
    } else if (inSection && line.starts_with(prefix)) {
      return line.substr(prefix.size());
    }
  }
  return {};
}

void SimulatedEncoderTest::SetUp() {
  zv::sim::SimulatorOptions options = SimulatorOptions();
  // scripts/test runs a few whole-card suites once more with ZV_SIM_PACE=1:
  // a 9600-baud line and the cards' own times, so that a library that
  // outruns real hardware fails there.
  if (const char *pace = std::getenv("ZV_SIM_PACE"); pace && std::string_view(pace) == "1")
    options.pace = true;
  sim_ = std::make_unique<zv::sim::Simulator>(options);
  sim_->start(portLink());
  WriteSysIni();
}

void SimulatedEncoderTest::TearDown() {
  // sim_ is still null when SetUp failed before creating it, and TearDown runs even then.
  if (sim_) sim_->stop();
}

void SimulatedEncoderTest::WriteSysIni(std::string_view sysLines, std::string_view moreSections,
                                       int sector) {
  std::string text =
      "[sys]\ncom=" + std::to_string(kComPort) + "\nsector=" + std::to_string(sector) + "\n";
  text += sysLines;
  // Without the line end, "[ports]" would be glued to the last value and the port would have no
  // device.
  if (!sysLines.empty() && sysLines.back() != '\n') text += "\n";
  text += "[ports]\nCOM" + std::to_string(kComPort) + "=" + portLink().string() + "\n";
  text += moreSections;
  WriteFile(workdir_.path() / "sys.ini", text);
}

zv::sim::MintOptions SimulatedEncoderTest::MintOptionsForThisSite() const {
  zv::sim::MintOptions options;
  options.encoderId = sim_->identity()[0];
  options.sector = kSector;
  return options;
}

zv::sim::Card SimulatedEncoderTest::PlaceSiteCard(const zv::sim::Uid &uid) {
  zv::sim::MintOptions options = MintOptionsForThisSite();
  options.uid = uid;
  zv::sim::Card card = zv::sim::Card::Mint(options);
  sim_->placeCard(card);
  return card;
}

// Replaces the whole registry file. Sums are written unreduced: key 1, 2, 3, 4 becomes 10=14,
// 11=31, 12=50, 13=75, and a last byte of 250 is stored as 321.
void SimulatedEncoderTest::StoreSiteKey(const std::array<uint8_t, 4> &key) {
  std::string text = "[Class]\n";
  for (size_t i = 0; i < key.size(); ++i) {
    text += std::to_string(10 + i) + "=" + std::to_string(key[i] + kSiteKeyAddends[i]) + "\n";
  }
  WriteFile(workdir_.registryFile(), text);
}

// Undoes StoreSiteKey: 75 under name 13 gives 75 - 71 = 4. A missing value throws, so it cannot
// pass for a key byte.
std::array<uint8_t, 4> SimulatedEncoderTest::StoredSiteKey() const {
  std::array<uint8_t, 4> key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const std::string value = IniValue(workdir_.registryFile(), "Class", std::to_string(10 + i));
    if (value.empty())
      throw std::runtime_error("registry value " + std::to_string(10 + i) + " missing");
    key[i] = static_cast<uint8_t>(std::stoi(value) - kSiteKeyAddends[i]);
  }
  return key;
}

bool SimulatedEncoderTest::PortFree() const {
  const int fd = ::open(portLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // flock belongs to the open file, so this second open conflicts with a lock held through another
  // one, even in the same process. Closing the descriptor drops the lock again. A device that
  // cannot be opened counts as not free.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string text;
  // Room for two digits and the ending NUL that snprintf writes.
  char pair[4];
  for (const uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    if (!text.empty()) text += ' ';
    text += pair;
  }
  return text;
}

}  // namespace zvtest

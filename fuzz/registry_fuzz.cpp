// The registry's site-key values as every open reads them: any registry file
// gives a key or a failure naming the bad value, and a key that loads is one
// whose check value (when there is one) agrees with it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/failure.h"
#include "fuzz_support.h"
#include "link/encoder_link.h"
#include "link/site_key.h"
#include "platform/profile.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zvfuzz::ScratchDir();
  const auto file = zv::platform::RegistryFile();
  zvfuzz::WriteFile(file, zvfuzz::AsText(data, size));
  try {
    const auto registry = zv::platform::ProfileFile::Load(file);
    std::array<std::string, 4> numbers;
    for (size_t i = 0; i < numbers.size(); ++i) {
      const auto value = registry.Find("Class", std::to_string(10 + i));
      if (!value || value->empty()) return 0;  // a new key would be made
      numbers[i] = *value;
    }
    const std::optional<std::string> check = registry.Find("Class", "14");
    const std::array<uint8_t, 4> key = zv::StoredSiteKey(numbers, check);
    if (check && check->size() != 6) std::abort();
    // Storing the loaded key and loading it again gives the same key.
    std::array<std::string, 4> again;
    for (size_t i = 0; i < again.size(); ++i)
      again[i] = std::to_string(key[i] + zv::kSiteKeyAddends[i]);
    if (zv::StoredSiteKey(again, zv::SiteKeyCheck(key)) != key) std::abort();
  } catch (const zv::Failure &) {
  }
  return 0;
}

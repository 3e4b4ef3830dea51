// Any hexadecimal text deciphers or fails with the unit's own error; text
// enciphered and deciphered comes back (less trailing NULs).
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "card/des.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string_view key = input.substr(0, std::min<size_t>(size, 8));
  try {
    zv::DecryptHex(input, key);
  } catch (const std::runtime_error &) {
  }
  std::string plain(input);
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  if (zv::DecryptText(zv::EncryptText(plain, key), key) != plain) std::abort();
  return 0;
}

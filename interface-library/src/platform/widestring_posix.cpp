// BSTR-like wide strings on Linux: the library's own length-prefixed UTF-16.
#include "platform/widestring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zv::platform {

// Allocates and frees length-prefixed UTF-16 text in one malloc block, handing out a pointer four
// bytes into it, so FreeWideString must get exactly the pointer AllocWideString returned.
char16_t *AllocWideString(std::u16string_view text) {
  const size_t bytes = text.size() * sizeof(char16_t);
  auto *block = static_cast<unsigned char *>(std::malloc(4 + bytes + 2));
  if (block == nullptr) throw std::bad_alloc();
  const auto count = static_cast<uint32_t>(bytes);
  // Shifting fixes the byte order whatever the CPU: "AB" gives the prefix 04 00 00 00.
  for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(count >> (8 * i));
  for (size_t i = 0; i < text.size(); ++i) {
    block[4 + 2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    block[4 + 2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  block[4 + bytes] = 0;
  block[4 + bytes + 1] = 0;
  return reinterpret_cast<char16_t *>(block + 4);
}

void FreeWideString(char16_t *text) {
  if (text == nullptr) return;
  // Steps back to the address malloc returned.
  std::free(reinterpret_cast<unsigned char *>(text) - 4);
}

}  // namespace zv::platform

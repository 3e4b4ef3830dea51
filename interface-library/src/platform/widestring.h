// System wide strings handed to the host, laid out as on Windows:
//
//   +0  uint32 little-endian byte count of the text (without the NUL)
//   +4  UTF-16LE code units            <- the pointer the host receives
//   +4+count  two NUL bytes
//
// The host releases one with zv_FreeWideString.
#pragma once

#include <string_view>

namespace zv::platform {

// Never returns null; throws std::bad_alloc when memory is short.
char16_t *AllocWideString(std::u16string_view text);
void FreeWideString(char16_t *text);

}  // namespace zv::platform

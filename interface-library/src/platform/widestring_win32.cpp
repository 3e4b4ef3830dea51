// System wide strings on Windows are BSTRs: the host frees them with
// SysFreeString (or zv_FreeWideString, which does the same).
#include <windows.h>
// after windows.h
#include <oleauto.h>

#include <climits>
#include <new>

#include "platform/widestring.h"

namespace zv::platform {

char16_t *AllocWideString(std::u16string_view text) {
  if (text.size() > UINT_MAX / 2) throw std::bad_alloc();
  BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.data()),
                             static_cast<UINT>(text.size()));
  if (s == nullptr) throw std::bad_alloc();
  return reinterpret_cast<char16_t *>(s);
}

void FreeWideString(char16_t *text) { SysFreeString(reinterpret_cast<BSTR>(text)); }

}  // namespace zv::platform

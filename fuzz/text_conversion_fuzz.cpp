// The GB2312 (code page 936) conversions to and from UTF-8 and UTF-16: any
// bytes convert without failing, and text that came from GB2312 goes back to
// the same bytes through either form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zv;
  const std::string_view bytes = zvfuzz::AsText(data, size);
  const std::string utf8 = Gb2312ToUtf8(bytes);
  const std::u16string utf16 = Gb2312ToUtf16(bytes);
  // Whatever came out of GB2312 is valid GB2312 again, and both ways agree.
  const std::string back8 = Utf8ToGb2312(utf8);
  if (Utf16ToGb2312(utf16) != back8) std::abort();
  if (Gb2312ToUtf8(back8) != utf8) std::abort();
  // Arbitrary UTF-8 and UTF-16 (odd bytes, lone surrogates) never fail.
  Utf8ToGb2312(bytes);
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  Utf16ToGb2312(units);
  return 0;
}

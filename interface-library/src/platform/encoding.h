// Text conversion between the library's GB2312 texts (Windows code page 936)
// and UTF-8 / UTF-16. A byte sequence that does not convert becomes '?', so
// a conversion never fails.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform {

std::string Gb2312ToUtf8(std::string_view text);
std::string Utf8ToGb2312(std::string_view text);
std::u16string Gb2312ToUtf16(std::string_view text);
std::string Utf16ToGb2312(std::u16string_view text);

}  // namespace zv::platform

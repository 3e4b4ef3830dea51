// The system's part of the text conversion: iconv on POSIX, the code page
// functions on Windows. text.cpp builds the rest on these two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::textcore {

enum class Code { kGb, kUtf8, kUtf16 };  // code page 936, UTF-8, UTF-16LE bytes

// All of `in`, or nullopt when some part of it does not convert.
std::optional<std::string> ConvertStrict(std::string_view in, Code from, Code to);

// What does not convert becomes `replacement` (already in `to`), and the
// conversion goes on after one code unit: a byte of code page 936, a whole
// UTF-8 character (lead and continuation bytes), a UTF-16 unit.
std::string Convert(std::string_view in, Code from, Code to, std::string_view replacement);

// UTF-16LE bytes as code units (an odd last byte is dropped), and back.
std::u16string UnitsOfBytes(std::string_view bytes);
std::string BytesOfUnits(std::u16string_view units);

}  // namespace zv::textcore

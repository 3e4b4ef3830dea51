// Text conversion on Windows: code page 936 (GBK, which holds GB2312) with
// the system's own converters, so texts read right whatever the system's
// ANSI code page is.
#include <windows.h>

#include <climits>

#include "platform/encoding.h"

namespace zv::platform {
namespace {

constexpr UINT kGbCodePage = 936;

// Strict conversion of a whole text; false when some part does not convert.
bool ToWide(UINT codePage, std::string_view in, std::wstring &out) {
  out.clear();
  if (in.empty()) return true;
  if (in.size() > INT_MAX) return false;
  const int size = static_cast<int>(in.size());
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), size, out.data(), n) == n;
}

// Length of the character at the front of `in`: a GBK lead byte takes its
// trail byte along; UTF-8 by its lead byte.
size_t UnitLength(UINT codePage, std::string_view in) {
  const auto lead = static_cast<unsigned char>(in[0]);
  size_t n = 1;
  if (codePage == kGbCodePage) {
    n = (lead >= 0x81 && lead <= 0xFE) ? 2 : 1;
  } else if (lead >= 0xF0) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = 3;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  return n <= in.size() ? n : in.size();
}

// Decodes `in`; every character that does not convert becomes '?'.
std::wstring Decode(UINT codePage, std::string_view in) {
  std::wstring out;
  if (ToWide(codePage, in, out)) return out;
  out.clear();
  std::wstring one;
  while (!in.empty()) {
    size_t n = UnitLength(codePage, in);
    if (ToWide(codePage, in.substr(0, n), one)) {
      out += one;
    } else {
      out += L'?';
      n = 1;  // a bad lead byte costs itself only
    }
    in.remove_prefix(n);
  }
  return out;
}

// Encodes `in`; characters the code page lacks become '?'.
std::string Encode(UINT codePage, std::wstring_view in) {
  if (in.empty() || in.size() > INT_MAX) return {};
  const int size = static_cast<int>(in.size());
  // UTF-8 takes no default character; unpaired surrogates become U+FFFD.
  const char *fallback = codePage == CP_UTF8 ? nullptr : "?";
  const int n = WideCharToMultiByte(codePage, 0, in.data(), size, nullptr, 0, fallback, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, in.data(), size, out.data(), n, fallback, nullptr);
  return out;
}

std::u16string AsU16(const std::wstring &w) { return std::u16string(w.begin(), w.end()); }
std::wstring_view AsWide(std::u16string_view s) {
  return {reinterpret_cast<const wchar_t *>(s.data()), s.size()};
}

}  // namespace

std::string Gb2312ToUtf8(std::string_view text) {
  return Encode(CP_UTF8, Decode(kGbCodePage, text));
}

std::string Utf8ToGb2312(std::string_view text) {
  return Encode(kGbCodePage, Decode(CP_UTF8, text));
}

std::u16string Gb2312ToUtf16(std::string_view text) { return AsU16(Decode(kGbCodePage, text)); }

std::string Utf16ToGb2312(std::u16string_view text) { return Encode(kGbCodePage, AsWide(text)); }

}  // namespace zv::platform

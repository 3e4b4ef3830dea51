// Text conversion on Windows: code page 936 (GBK, which holds GB2312) with
// the system's own converters, so texts read right whatever the system's
// ANSI code page is.
#include <windows.h>

#include <climits>
#include <cstring>

#include "common/text.h"
#include "text_convert.h"

namespace zv::textcore {
namespace {

constexpr UINT kGbCodePage = 936;

UINT CodePage(Code code) { return code == Code::kGb ? kGbCodePage : CP_UTF8; }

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

std::wstring FromUtf16Bytes(std::string_view in) {
  const std::u16string units = UnitsOfBytes(in);
  return std::wstring(units.begin(), units.end());
}

std::string ToUtf16Bytes(std::wstring_view in) {
  return BytesOfUnits(std::u16string(in.begin(), in.end()));
}

// Decodes `in`; every character that does not convert becomes `replacement`.
std::wstring Decode(UINT codePage, std::string_view in, std::wstring_view replacement) {
  std::wstring out;
  if (ToWide(codePage, in, out)) return out;
  out.clear();
  std::wstring one;
  while (!in.empty()) {
    size_t n = UnitLength(codePage, in);
    if (ToWide(codePage, in.substr(0, n), one)) {
      out += one;
    } else {
      out += replacement;
      n = 1;  // a bad lead byte costs itself only
    }
    in.remove_prefix(n);
  }
  return out;
}

// Encodes `in`; characters the code page lacks become '?', or with `strict`
// make it fail.
std::optional<std::string> Encode(UINT codePage, std::wstring_view in, bool strict) {
  if (in.empty()) return std::string();
  if (in.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(in.size());
  // UTF-8 takes no default character; unpaired surrogates become U+FFFD.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = !strict ? 0 : utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const char *fallback = utf8 ? nullptr : "?";
  BOOL lost = FALSE;
  BOOL *lostp = strict && !utf8 ? &lost : nullptr;
  const int n = WideCharToMultiByte(codePage, flags, in.data(), size, nullptr, 0, fallback, lostp);
  if (n <= 0 || lost) return strict ? std::nullopt : std::optional<std::string>(std::string());
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, in.data(), size, out.data(), n, fallback, lostp);
  if (lost) return std::nullopt;
  return out;
}

std::optional<std::string> Encode(Code to, std::wstring_view in, bool strict) {
  if (to == Code::kUtf16) return ToUtf16Bytes(in);
  return Encode(CodePage(to), in, strict);
}

}  // namespace

std::optional<std::string> ConvertStrict(std::string_view in, Code from, Code to) {
  std::wstring wide;
  if (from == Code::kUtf16) {
    wide = FromUtf16Bytes(in);
  } else if (!ToWide(CodePage(from), in, wide)) {
    return std::nullopt;
  }
  return Encode(to, wide, true);
}

std::string Convert(std::string_view in, Code from, Code to, std::string_view replacement) {
  std::wstring wide;
  if (from == Code::kUtf16) {
    wide = FromUtf16Bytes(in);
  } else {
    std::wstring mark;
    if (to == Code::kUtf16) {
      mark = FromUtf16Bytes(replacement);
    } else {
      ToWide(CodePage(to), replacement, mark);
    }
    wide = Decode(CodePage(from), in, mark);
  }
  return Encode(to, wide, false).value_or(std::string());
}

}  // namespace zv::textcore

namespace zv {

std::string SystemErrorMessage(int err) { return std::strerror(err); }

}  // namespace zv

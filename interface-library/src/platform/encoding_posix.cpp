// iconv (glibc) does the work; CP936 is the code page Windows uses for GB2312.
#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace zv::platform {
namespace {

// Converts `in` from one encoding to another; `unitIn` is the size of one
// code unit of the input, so that an invalid unit is skipped whole and
// replaced by the target's `replacement`.
std::string Convert(const char *to, const char *from, std::string_view in, size_t unitIn,
                    std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  char buffer[1024];
  char *inp = const_cast<char *>(in.data());
  size_t inLeft = in.size();
  while (inLeft > 0) {
    char *outp = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one code unit and mark it.
      const size_t skip = inLeft < unitIn ? inLeft : unitIn;
      inp += skip;
      inLeft -= skip;
      out.append(replacement);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Gb2312ToUtf8(std::string_view text) { return Convert("UTF-8", "CP936", text, 1, "?"); }

std::string Utf8ToGb2312(std::string_view text) { return Convert("CP936", "UTF-8", text, 1, "?"); }

std::u16string Gb2312ToUtf16(std::string_view text) {
  const std::string bytes = Convert("UTF-16LE", "CP936", text, 1, std::string_view("?\0", 2));
  std::u16string result(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return result;
}

std::string Utf16ToGb2312(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return Convert("CP936", "UTF-16LE", bytes, 2, "?");
}

}  // namespace zv::platform

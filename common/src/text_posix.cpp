// iconv (glibc) does the work; CP936 is the name of code page 936 there.
#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "common/text.h"
#include "text_convert.h"

namespace zv::textcore {
namespace {

const char *Name(Code code) {
  switch (code) {
    case Code::kGb:
      return "CP936";
    case Code::kUtf8:
      return "UTF-8";
    case Code::kUtf16:
      break;
  }
  return "UTF-16LE";
}

// Bytes to step over after a unit that does not convert.
size_t SkipLength(Code from, std::string_view rest) {
  if (from == Code::kUtf16) return 2;
  size_t n = 1;
  if (from == Code::kUtf8) {
    while (n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
  }
  return n;
}

class Converter {
 public:
  Converter(Code from, Code to) : cd_(iconv_open(Name(to), Name(from))) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts from `in` until done or a unit does not convert; false then,
  // with `in` at that unit.
  bool Run(std::string_view &in, std::string &out) {
    char *inp = const_cast<char *>(in.data());
    size_t inLeft = in.size();
    bool done = true;
    while (inLeft > 0) {
      char buffer[1024];
      char *outp = buffer;
      size_t outLeft = sizeof buffer;
      const size_t rc = iconv(cd_, &inp, &inLeft, &outp, &outLeft);
      out.append(buffer, sizeof buffer - outLeft);
      if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
      done = false;  // EILSEQ or EINVAL: an unconvertible or cut-off sequence
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      break;
    }
    in = std::string_view(inp, inLeft);
    return done;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> ConvertStrict(std::string_view in, Code from, Code to) {
  Converter converter(from, to);
  std::string out;
  if (!converter.ok() || !converter.Run(in, out)) return std::nullopt;
  return out;
}

std::string Convert(std::string_view in, Code from, Code to, std::string_view replacement) {
  Converter converter(from, to);
  if (!converter.ok()) return std::string(in);
  std::string out;
  while (!converter.Run(in, out)) {
    in.remove_prefix(std::min(in.size(), SkipLength(from, in)));
    out.append(replacement);
  }
  return out;
}

}  // namespace zv::textcore

namespace zv {

// A process whose character type is C (one that set only its messages'
// locale) would get a Chinese strerror text through ASCII: question marks.
std::string SystemErrorMessage(int err) {
  const char *messages = std::setlocale(LC_MESSAGES, nullptr);
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const locale_t both = messages ? newlocale(LC_MESSAGES_MASK, messages, utf8) : locale_t{};
  if (both == locale_t{}) {
    if (utf8 != locale_t{}) freelocale(utf8);
    return std::strerror(err);
  }
  std::string text = strerror_l(err, both);
  freelocale(both);
  return text;
}

}  // namespace zv

// The tool on POSIX: gettext for its messages, iconv for the GBK check,
// /proc for its own folder.
#include <iconv.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

#include "checks.h"
#include "output.h"
#include "system.h"

namespace zvcli {
namespace {
constexpr const char *kDomain = "zomvara";
}  // namespace

const char *Tr(const char *msgid) { return dgettext(kDomain, msgid); }

void SetUpMessages() {
  // Only the language of messages follows the locale: numbers and the
  // library's conversions stay as they are.
  std::setlocale(LC_MESSAGES, "");
  // Finds the catalogues relative to the program: <prefix>/bin/tool looks in
  // <prefix>/share/locale. If that folder is missing, gettext keeps its default one.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto dir = exe.parent_path().parent_path() / "share" / "locale";
    if (std::filesystem::is_directory(dir, ec)) bindtextdomain(kDomain, dir.c_str());
  }
  // Messages come out as UTF-8 whatever character set the locale names.
  bind_textdomain_codeset(kDomain, "UTF-8");
}

std::filesystem::path ProgramDir() {
  std::error_code ec;
  // When the link cannot be read, the result is an empty path rather than an exception.
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

bool IsRunnableFile(const std::filesystem::path &file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

// Tests the text one character at a time and returns those without a CP936 form, each once, in
// order of first appearance. An empty result means that the whole text converts.
std::vector<std::string> CharactersOutsideGbk(std::string_view utf8) {
  std::vector<std::string> bad;
  // With the byte order named, iconv writes no byte order mark, so the four bytes of c hold just
  // the character.
  iconv_t decode = iconv_open("UTF-32LE", "UTF-8");
  iconv_t encode = iconv_open("CP936", "UTF-32LE");
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length: 0xE4 means 3 bytes. A continuation byte (0x80 to 0xBF)
    // cannot start a character and gives 0, as does a character cut off by the text's end.
    size_t length = byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (length == 0 || i + length > utf8.size()) length = 0;
    char32_t c = 0;
    if (length > 0) {
      char *in = const_cast<char *>(utf8.data() + i);
      size_t inLeft = length, outLeft = sizeof c;
      char *outp = reinterpret_cast<char *>(&c);
      // Back to the initial state, so that an earlier failure does not affect this character.
      iconv(decode, nullptr, nullptr, nullptr, nullptr);
      if (iconv(decode, &in, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) length = 0;
    }
    if (length == 0) {
      bad.push_back(Format("\\x%02X", byte));
      // After a malformed byte the next character's start is unknown, so the scan ends with that
      // byte as its last finding.
      break;
    }
    char gbk[8];
    char *in = reinterpret_cast<char *>(&c), *outp = gbk;
    size_t inLeft = sizeof c, outLeft = sizeof gbk;
    iconv(encode, nullptr, nullptr, nullptr, nullptr);
    if (iconv(encode, &in, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
      std::string ch(utf8.substr(i, length));
      if (std::find(bad.begin(), bad.end(), ch) == bad.end()) bad.push_back(ch);
    }
    i += length;
  }
  iconv_close(decode);
  iconv_close(encode);
  return bad;
}

}  // namespace zvcli

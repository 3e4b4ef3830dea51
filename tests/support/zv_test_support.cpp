/*
 * Gives a test a private directory to work in and converts text between UTF-8 and GB2312.
 * TempWorkdir makes the directory current and points the library's environment variables into it,
 * then goes back and deletes it at the end. Current directory and environment belong to the whole
 * process, so two of these must not overlap on different threads.
 */
#include "zv_test_support.h"

#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zvtest {
namespace {

std::string Convert(std::string_view text, const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string in(text), out(text.size() * 4 + 4, '\0');
  char *inp = in.data();
  char *outp = out.data();
  size_t inleft = in.size(), outleft = out.size();
  size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
  // Closed before the result is checked, so that the throw below does not leak it.
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("text conversion failed");
  out.resize(out.size() - outleft);
  return out;
}

}  // namespace

TempWorkdir::TempWorkdir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in place.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::filesystem::create_directory(systemDir());
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  setenv("ZOMVARA_SYSTEM_DIR", systemDir().c_str(), 1);
  setenv("ZOMVARA_REGISTRY", registryFile().c_str(), 1);
}

TempWorkdir::~TempWorkdir() {
  // Errors are collected and dropped, since a destructor must not throw.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  // A test may have taken permissions away from the directory; without them its content could not
  // be deleted.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string Gb(std::string_view utf8) { return Convert(utf8, "GB2312", "UTF-8"); }
std::string Utf8(std::string_view gb2312) { return Convert(gb2312, "UTF-8", "GB2312"); }

}  // namespace zvtest

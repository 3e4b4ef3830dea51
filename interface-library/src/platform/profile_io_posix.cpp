// Profile file I/O on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include "core/failure.h"
#include "platform/eintr.h"
#include "platform/profile.h"
#include "platform/profile_io.h"

namespace zv::platform {
namespace {

// Reads a profile file whole, within a size limit, and replaces one through a temporary file
// renamed over it. Failures carry the settings reason, and Fail takes the error number as an
// argument so that the read loop can save it before closing the descriptor. The descriptors are
// plain ints, so each way out has to close them itself.
[[noreturn]] void Fail(const std::string &what, int err) {
  throw Failure(ZV_REASON_SETTINGS, SystemErrorText(what, err));
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path &path) {
  // The open does not wait for a FIFO's writer, and a device is never read from.
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    Fail(path.string() + ": cannot be opened", errno);
  }
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Failure(ZV_REASON_SETTINGS,
                  path.string() + ": not a regular file; replace it with a settings file");
  }
  const auto tooLarge = [&] {
    ::close(fd);
    return Failure(ZV_REASON_SETTINGS, path.string() + ": larger than " +
                                           std::to_string(kProfileFileMax / 1024) +
                                           " KiB, which no settings file is; replace it");
  };
  if (static_cast<uintmax_t>(st.st_size) > kProfileFileMax) throw tooLarge();
  std::string content;
  char chunk[8192];
  for (;;) {
    // A file of exactly 1048576 bytes passes: 128 chunks of 8192 reach the limit without exceeding
    // it, and the next read returns 0.
    if (content.size() > kProfileFileMax) throw tooLarge();  // grew while read
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      Fail(path.string() + ": cannot be read", err);
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

void CheckWritable(const std::filesystem::path &path) {
  struct stat st {};
  // A path that stat cannot find passes, because ReplaceWholeFile creates missing files.
  if (::stat(path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0)) {
    throw Failure(ZV_REASON_SETTINGS, path.string() + ": cannot be written: not a writable file");
  }
}

void ReplaceWholeFile(const std::filesystem::path &path, std::string_view content, bool ownerOnly) {
  mode_t mode = 0644;
  struct stat st {};
  // The mask drops the file type bits and keeps the permission bits.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (ownerOnly) mode = 0600;
  std::filesystem::path temp = path;
  temp += ".XXXXXX";
  std::string name = temp.string();
  // mkstemp writes the chosen name over the X's in place, so `name` is the real file from here on.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) Fail(path.string() + ": cannot be written", errno);
  // mkstemp creates the file for its owner alone; fchmod then sets the wanted mode, which the
  // umask does not reduce.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(fd, content.data() + done, content.size() - done); });
    if (n < 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  const int err = errno;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(name.c_str(), path.c_str()) == 0) return;
  ::unlink(name.c_str());
  Fail(path.string() + ": cannot be written", err ? err : errno);
}

}  // namespace zv::platform

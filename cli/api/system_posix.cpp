/*
 * Supplies the Linux side of the system functions through OpenSSL, the scheduler's affinity mask
 * and plain file calls. The token code draws a secret and hashes it here, then stores the list
 * with a write that swaps in a finished file. Failed random, hash and write calls throw, while the
 * two queries fall back to a default.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <span>
#include <stdexcept>

#include "api/system.h"
#include "common/hex.h"
#include "common/text.h"

namespace zvapi {

std::vector<uint8_t> RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("the system's random generator failed");
  return bytes;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return zv::LowerHex(std::span<const uint8_t>(digest, size));
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// A file that cannot be examined also gives an empty text, so a caller must find that failure by
// opening it. Mode 0640 shares a bit with 077 and gives "640"; 0600 gives an empty text.
std::string OthersCanRead(const std::filesystem::path &file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return {};
  if ((st.st_mode & 077) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
  return mode;
}

void WritePrivateFile(const std::filesystem::path &file, std::string_view text) {
  const std::filesystem::path temp = file.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(temp.string() + ": " + zv::SystemErrorMessage(errno));
  // The mode given to open counts only when the file is created; a .new file left by an earlier
  // run would keep its old mode.
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal before any byte was written is no failure, and a short write just moves `done`
    // forward, so the loop goes on from there.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = zv::SystemErrorMessage(errno);
      ::close(fd);
      throw std::runtime_error(temp.string() + ": " + why);
    }
    done += static_cast<size_t>(n);
  }
  // The answer a client got must survive a power cut: on disk before rename.
  const bool synced = fsync(fd) == 0;
  ::close(fd);
  if (!synced || std::rename(temp.c_str(), file.c_str()) != 0)
    throw std::runtime_error(file.string() + ": " + zv::SystemErrorMessage(errno));
}

}  // namespace zvapi

/*
 * Supplies the Windows side of the same system functions through BCrypt, the standard library and
 * MoveFileExW. Failures of the random, hash and write calls become std::runtime_error; the
 * permission query has nothing to check and answers with an empty text.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <stdexcept>
#include <thread>

#include "api/system.h"
#include "common/hex.h"

namespace zvapi {

std::vector<uint8_t> RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw std::runtime_error("the system's random generator failed");
  return bytes;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    throw std::runtime_error("SHA-256 is not available");
  // BCryptCreateHash rather than BCryptHash, which Windows 7 lacks.
  BCRYPT_HASH_HANDLE hash = nullptr;
  LONG hashed = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  // Each step runs only if the one before gave 0, and `hashed` keeps the first failure. The hash
  // is destroyed before its provider is closed, and both are released before the throw below.
  if (hashed == 0) {
    hashed = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data.data())),
                            static_cast<ULONG>(data.size()), 0);
    if (hashed == 0) hashed = BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (hashed != 0) throw std::runtime_error("SHA-256 failed");
  return zv::LowerHex(std::span<const uint8_t>(digest, sizeof digest));
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop at the first difference, so the time does not
  // tell how many leading bytes matched.
  volatile unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ = differ | (a[i] ^ b[i]);
  return differ == 0;
}

// hardware_concurrency may return 0 when the count is unknown; the floor of 2 covers that.
unsigned UsableCores() { return std::max(2u, std::thread::hardware_concurrency()); }

std::string OthersCanRead(const std::filesystem::path &) { return {}; }

// The inner block closes the stream before the move, since Windows would refuse to rename a file
// still open here. The old file stays whole until the new one has been written.
void WritePrivateFile(const std::filesystem::path &file, std::string_view text) {
  const std::filesystem::path temp = file.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) throw std::runtime_error(temp.string() + " cannot be written");
  }
  if (!MoveFileExW(temp.wstring().c_str(), file.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::runtime_error(file.string() + " cannot be replaced");
}

}  // namespace zvapi

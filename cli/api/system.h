// What the service needs of the system: random bytes and SHA-256 (OpenSSL
// on Linux, BCrypt on Windows), and files only their owner may read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zvapi {

// `count` random bytes from the system's generator; throws std::runtime_error.
std::vector<uint8_t> RandomBytes(size_t count);
// The SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// Whether two texts are equal, in a time that depends on their length only.
bool SameSecret(std::string_view a, std::string_view b);

// The processor cores this process may run on.
unsigned UsableCores();

// The mode of `file` ("644") when others than its owner could read or
// change it; empty when they cannot (on Windows the folder's permissions
// decide: empty).
std::string OthersCanRead(const std::filesystem::path &file);
// Replaces `file` with `text` as a whole (a new file, then renamed over the
// old one), readable by its owner only; throws std::runtime_error.
void WritePrivateFile(const std::filesystem::path &file, std::string_view text);

}  // namespace zvapi

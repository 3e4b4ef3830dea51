/*
 * Keeps the tokens file and checks presented tokens against it. Adding and removing parse the
 * whole file, change the list in memory and write it back whole. Checking works from a cached list
 * under a mutex, and parses again when the file's time or size differs from the last look.
 */
#include "api/tokens.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "api/system.h"
#include "common/hex.h"
#include "common/text.h"
#include "output.h"

namespace zvapi {
namespace {

// `format` with `args`, in English and in the user's language.
template <class... Args>
TokenFileError Error(const char *format, const Args &...args) {
  return TokenFileError(zvcli::Format(format, args...), zvcli::Format(zvcli::Tr(format), args...));
}

TokenFileError OpenToOthers(const std::filesystem::path &file, const std::string &mode) {
  return Error("%s has mode %s: its group or other users can read or change it; run: chmod 600 %s",
               file.string().c_str(), mode.c_str(), file.string().c_str());
}

std::string ReadWhole(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("%s cannot be read", file.string().c_str());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing file is an empty list, so the first Add can create it. The mode is checked before the
// content is read. JSON errors, missing keys and wrong types all become TokenFileError; a read
// failure already is one and passes through.
std::vector<TokenEntry> Parse(const std::filesystem::path &file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  if (const std::string mode = OthersCanRead(file); !mode.empty()) throw OpenToOthers(file, mode);
  std::vector<TokenEntry> entries;
  try {
    const auto doc = nlohmann::json::parse(ReadWhole(file));
    for (const auto &t : doc.at("tokens"))
      entries.push_back({t.at("name").get<std::string>(), t.at("sha256").get<std::string>(),
                         t.value("created", "")});
  } catch (const nlohmann::json::exception &e) {
    throw Error("%s is not a tokens file: %s", file.string().c_str(), e.what());
  }
  return entries;
}

void Store(const std::filesystem::path &file, const std::vector<TokenEntry> &entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &e : entries)
    list.push_back({{"name", e.name}, {"sha256", e.sha256}, {"created", e.created}});
  WritePrivateFile(file, nlohmann::ordered_json{{"tokens", list}}.dump(2) + "\n");
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

}  // namespace

std::string TokenFile::CheckName(const std::string &name) {
  if (name.empty() || name.size() > 64) return zvcli::Tr("a token name has 1 to 64 bytes");
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and refused as
  // blanks, and with them every Chinese name.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F) return zvcli::Tr("a token name has no blanks or control characters");
  }
  if (!zv::CharactersOutsideGbk(name).empty())
    return zvcli::Tr(
        "a token name is the operator in the register: it must fit code page 936 (GBK)");
  return {};
}

std::vector<TokenEntry> TokenFile::List() const { return Parse(file_); }

std::string TokenFile::Add(const std::string &name) {
  // CheckName already answers in the user's language, so both texts of the error are the same
  // here.
  if (const std::string why = CheckName(name); !why.empty()) throw TokenFileError(why, why);
  std::vector<TokenEntry> entries = Parse(file_);
  for (const auto &e : entries) {
    if (e.name == name)
      throw Error("a token named %s exists already (remove it first to make a new one)",
                  name.c_str());
  }
  // 32 bytes give 64 hexadecimal digits, so a token has 68 characters. The hash covers the zvt_
  // prefix too, and the token is returned only once its hash is stored; it cannot be recovered
  // later.
  const std::vector<uint8_t> secret = RandomBytes(32);
  const std::string token = "zvt_" + zv::LowerHex(secret);
  entries.push_back({name, Sha256Hex(token), Now()});
  Store(file_, entries);
  return token;
}

bool TokenFile::Remove(const std::string &name) {
  std::vector<TokenEntry> entries = Parse(file_);
  const auto kept = std::erase_if(entries, [&](const TokenEntry &e) { return e.name == name; });
  if (kept == 0) return false;
  Store(file_, entries);
  return true;
}

std::optional<std::string> TokenFile::Check(const std::string &presented, std::string &problem) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto stamp = std::filesystem::last_write_time(file_, ec);
  // When the time cannot be read, as for a missing file, the size counts as 0 and the mode check
  // is skipped.
  const uintmax_t size = ec ? 0 : std::filesystem::file_size(file_, ec);
  // Also a change of mode must be seen, so the permissions are looked at
  // every time; the hashes only when the file changed.
  const std::string mode = ec ? std::string() : OthersCanRead(file_);
  if (!loaded_ || stamp != stamp_ || size != size_) {
    try {
      cached_ = Parse(file_);
      problem_.clear();
    } catch (const std::exception &e) {
      cached_.clear();
      problem_ = e.what();
    }
    // Time and size were taken before the parse, so a file replaced in between differs at the next
    // call and is parsed again. A failed parse is remembered the same way, with an empty list.
    stamp_ = stamp;
    size_ = size;
    loaded_ = true;
  }
  problem = mode.empty() ? problem_ : OpenToOthers(file_, mode).what();
  if (!problem.empty()) return std::nullopt;
  const std::string hash = Sha256Hex(presented);
  std::optional<std::string> found;
  for (const auto &e : cached_) {
    // The loop does not stop at a match, so the time does not show which entry fitted. With
    // duplicate hashes the first name wins.
    if (SameSecret(hash, e.sha256) && !found) found = e.name;
  }
  return found;
}

}  // namespace zvapi

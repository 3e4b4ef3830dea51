// The tokens that open the service: a file of names and the SHA-256 of
// each token, never the token itself. The service reads the file again when
// it changes, so a token removed while it runs stops working at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvapi {

// A tokens file that cannot be used: what() in English, for the service's
// answers and log; `said` in the user's language, for the command line.
struct TokenFileError : std::runtime_error {
  TokenFileError(const std::string &english, std::string inUsersLanguage)
      : std::runtime_error(english), said(std::move(inUsersLanguage)) {}
  std::string said;
};

// What the user is told of `e`.
inline std::string SaidOf(const std::exception &e) {
  const auto *file = dynamic_cast<const TokenFileError *>(&e);
  return file ? file->said : e.what();
}

struct TokenEntry {
  std::string name, sha256, created;
};

class TokenFile {
 public:
  explicit TokenFile(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path &path() const { return file_; }

  // The entries; throws TokenFileError for a file that others can read or
  // that cannot be read. A missing file holds no token.
  std::vector<TokenEntry> List() const;
  // Makes a token for `name`, stores its hash and returns the token.
  // Throws TokenFileError for a name in use or a bad name.
  std::string Add(const std::string &name);
  // False when no token has that name.
  bool Remove(const std::string &name);

  // The name of the token `presented`, compared with every entry in the same
  // time; nullopt when none matches. Reads the file again when it changed;
  // a file that cannot be used (others can read it) lets nobody in, and
  // `problem` says why.
  std::optional<std::string> Check(const std::string &presented, std::string &problem);

  // Why a token name is refused, in the user's language; empty when it is
  // fine.
  static std::string CheckName(const std::string &name);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::vector<TokenEntry> cached_;
  std::filesystem::file_time_type stamp_{};
  uintmax_t size_ = 0;
  bool loaded_ = false;
  std::string problem_;
};

}  // namespace zvapi

/*
 * Finds one value in INI text by scanning it line by line, with no state kept between calls. The
 * path lookup picks the file, its bytes are read whole, and the scan trims each line, follows the
 * section headers and returns the first match. A file that can't be read ends as empty text, so it
 * gives the same empty result as an absent key.
 */
#include "HotelIni.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cardmaker {
namespace {

// The buffer the value is read through holds 2047 characters and a NUL.
constexpr std::size_t kValueLimit = 2047;

std::string_view Trim(std::string_view text) {
  const char *blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Removes one pair only, and only when both ends match: "'a'" inside double quotes keeps its
// single quotes, and a lone quote stays.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::filesystem::path HotelIniPath(const std::filesystem::path &programFolder) {
  if (const char *file = std::getenv("ZOMVARA_HOTEL_INI"); file != nullptr && *file != '\0') {
    return file;
  }
  return programFolder / "hotel.ini";
}

std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key) {
  return ReadProfileText(ReadFileBytes(file), section, key);
}

std::string ReadProfileText(std::string_view text, std::string_view section, std::string_view key) {
  std::istringstream in{std::string(text)};
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string_view lineText = Trim(line);
    if (!lineText.empty() && lineText.front() == '[') {
      std::size_t close = lineText.find(']');
      // For "[MAIN]" the bracket is at 5, so 4 characters from index 1 give MAIN; without a
      // closing bracket the rest of the line is the name.
      std::string_view name =
          lineText.substr(1, close == std::string_view::npos ? lineText.npos : close - 1);
      inSection = SameName(Trim(name), section);
      continue;
    }
    if (!inSection) continue;
    std::size_t equals = lineText.find('=');
    if (equals == std::string_view::npos || !SameName(Trim(lineText.substr(0, equals)), key)) {
      continue;
    }
    std::string_view value = Unquote(Trim(lineText.substr(equals + 1)));
    // The limit counts characters after trimming and unquoting, so the quotes take no room.
    return std::string(value.substr(0, kValueLimit));
  }
  return {};
}

}  // namespace cardmaker

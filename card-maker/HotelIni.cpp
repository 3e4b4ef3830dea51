#include "HotelIni.h"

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

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string_view text = Trim(line);
    if (!text.empty() && text.front() == '[') {
      std::size_t close = text.find(']');
      std::string_view name =
          text.substr(1, close == std::string_view::npos ? text.npos : close - 1);
      inSection = SameName(Trim(name), section);
      continue;
    }
    if (!inSection) continue;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !SameName(Trim(text.substr(0, equals)), key)) {
      continue;
    }
    std::string_view value = Unquote(Trim(text.substr(equals + 1)));
    return std::string(value.substr(0, kValueLimit));
  }
  return {};
}

}  // namespace cardmaker

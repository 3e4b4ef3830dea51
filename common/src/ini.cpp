/*
 * Reads and edits the text of INI profiles. For reading, Parse turns the lines into sections with
 * their keys, and ReadString, ReadInteger and Entries look them up without regard to ASCII case.
 * For writing, SetProfileEntries works on the text itself and replaces or adds just the lines it
 * needs, so the other lines keep their order and form. Both ways share SplitLines and Classify and
 * so agree on which line holds which key.
 */
#include "common/ini.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "common/hex.h"

namespace zv {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One line of a profile, classified.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // section or key name
  std::string_view value;  // key lines only
};

Line Classify(std::string_view raw) {
  // SplitLines cuts at '\n' alone, so a CRLF line still carries its '\r' here.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string_view text = Trim(raw);
  Line line;
  if (text.empty()) return line;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    line.kind = Line::kSection;
    // For "[Hotel]" close is 6 and 5 characters are taken; without a ']' the name runs to the end
    // of the line.
    line.name = Trim(text.substr(1, close == std::string_view::npos ? close : close - 1));
    return line;
  }
  // Without '=' eq is npos, so the whole line becomes the name and the value stays empty.
  const size_t eq = text.find('=');
  line.kind = Line::kKey;
  line.name = Trim(text.substr(0, eq));
  if (eq != std::string_view::npos) {
    std::string_view value = Trim(text.substr(eq + 1));
    // One matching pair of quotes is removed, which lets a value keep its outer blanks; the size
    // test stops a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    line.value = value;
  }
  return line;
}

// The pieces are views into content, which must outlive them. A final '\n' adds no empty piece:
// "a\nb\n" gives two lines, so SetProfileEntries has to remember that ending itself.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string ReadProfileBytes(const std::filesystem::path &file) {
  // A file that cannot be opened reads as an empty text. Binary mode keeps the '\r' bytes that
  // SetProfileEntries looks for.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<int32_t> ParseProfileInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (text.size() > 8) return std::nullopt;
    const auto digits = ParseHex(text);
    if (!digits) return std::nullopt;
    // Hex digits are a 32-bit pattern, so 0xFFFFFFFF gives -1. Negating the unsigned value avoids
    // signed overflow for 0x80000000.
    const auto value = static_cast<uint32_t>(*digits);
    const auto result = static_cast<int32_t>(value);
    return negative ? static_cast<int32_t>(0u - value) : result;
  }
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so value cannot overflow. The limit is one above the int32 maximum
    // because -2147483648 is valid; the check after the sign refuses the positive number.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

ProfileText ProfileText::Parse(std::string_view content) {
  ProfileText profile;
  for (std::string_view raw : SplitLines(content)) {
    const Line line = Classify(raw);
    if (line.kind == Line::kSection) {
      // A repeated name gets a section of its own; keys before the first header are dropped.
      profile.sections_.push_back({std::string(line.name), {}});
    } else if (line.kind == Line::kKey && !profile.sections_.empty()) {
      profile.sections_.back().keys.emplace_back(
          std::string(line.name), std::string(line.value.substr(0, kProfileValueMax)));
    }
  }
  return profile;
}

const ProfileText::Section *ProfileText::FindSection(std::string_view name) const {
  // Only the first section of a name is read, as on Windows.
  for (const Section &s : sections_) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

std::optional<std::string> ProfileText::Find(std::string_view section, std::string_view key) const {
  if (const Section *s = FindSection(section)) {
    for (const auto &[name, value] : s->keys) {
      // The first of repeated keys wins. A key with an empty value counts as found, so ReadString
      // uses its fallback for missing keys only.
      if (SameName(name, key)) return value;
    }
  }
  return std::nullopt;
}

std::string ProfileText::ReadString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
  if (auto v = Find(section, key)) return *v;
  return std::string(fallback.substr(0, kProfileValueMax));
}

int32_t ProfileText::ReadInteger(std::string_view section, std::string_view key,
                                 int32_t fallback) const {
  const auto text = Find(section, key);
  if (!text) return fallback;
  return ParseProfileInteger(*text).value_or(fallback);
}

std::vector<std::pair<std::string, std::string>> ProfileText::Entries(
    std::string_view section) const {
  const Section *s = FindSection(section);
  return s != nullptr ? s->keys : std::vector<std::pair<std::string, std::string>>();
}

// A line break in any part would start a new line in the profile. SetProfileEntries does not ask
// this itself, so callers must do so first.
bool IsWritableEntry(std::string_view section, const ProfileEntry &entry) {
  return !HasLineBreak(section) && !HasLineBreak(entry.key) && !HasLineBreak(entry.value) &&
         !Trim(entry.key).empty();
}

std::string SetProfileEntries(std::string_view content, std::string_view section,
                              std::span<const ProfileEntry> entries) {
  const size_t firstNl = content.find('\n');
  const bool crlfLines =
      firstNl != std::string_view::npos && firstNl > 0 && content[firstNl - 1] == '\r';
  const std::string cr = crlfLines ? "\r" : "";

  std::vector<std::string_view> lines = SplitLines(content);
  std::vector<std::string> out(lines.begin(), lines.end());
  const bool endsWithEol = !content.empty() && content.back() == '\n';

  // Each entry scans out afresh and so sees the lines added before it: the first key of a new
  // section brings the header, and the next one goes under it.
  for (const ProfileEntry &e : entries) {
    const std::string entry = std::string(e.key) + "=" + std::string(e.value);
    // Locate the first section of that name, the key in it, and the
    // section's last non-blank line (where a new key goes).
    std::optional<size_t> header, keyLine, lastInSection;
    for (size_t i = 0; i < out.size(); ++i) {
      const Line line = Classify(out[i]);
      if (line.kind == Line::kSection) {
        if (header) break;
        if (SameName(line.name, section)) {
          header = i;
          lastInSection = i;
        }
      } else if (header) {
        if (line.kind != Line::kOther) lastInSection = i;
        if (line.kind == Line::kKey && !keyLine && SameName(line.name, e.key)) keyLine = i;
      }
    }
    if (keyLine) {
      out[*keyLine] = entry + cr;
    } else if (header) {
      // Goes above the blank lines that end the section: with [A], x=1, a blank line and [B],
      // lastInSection is 1 and the new key takes index 2.
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*lastInSection) + 1, entry + cr);
    } else {
      // Appended piece by piece: GCC 12 at -O3 misreads "literal" +
      // std::string as an overlapping copy (-Wrestrict).
      std::string sectionLine(1, '[');
      sectionLine += section;
      sectionLine += ']';
      sectionLine += cr;
      out.push_back(std::move(sectionLine));
      out.push_back(entry + cr);
    }
  }

  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '\n';
    result += out[i];
  }
  // Added lines always leave a final '\n'; if none was added, it returns only where the text had
  // one.
  if (endsWithEol || out.size() != lines.size()) result += '\n';
  return result;
}

}  // namespace zv

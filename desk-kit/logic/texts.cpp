#include "desk-kit/logic/texts.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "common/text.h"

namespace desk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// `bytes` with every byte that starts no UTF-8 character replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view piece = bytes.substr(at, length);
    if (piece.size() == length && zv::IsUtf8(piece)) {
      out += piece;
      at += length;
    } else {
      out += kReplacement;
      ++at;
    }
  }
  return out;
}

std::tm LocalTm(std::time_t when) {
  std::tm parts{};
#if defined(_WIN32)
  localtime_s(&parts, &when);
#else
  localtime_r(&when, &parts);
#endif
  return parts;
}

LocalTime FromTm(const std::tm &parts) {
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string TwoDigits(int value) {
  const char digits[3] = {static_cast<char>('0' + value / 10 % 10),
                          static_cast<char>('0' + value % 10), '\0'};
  return digits;
}

}  // namespace

std::string SettingsTextToUtf8(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.substr(0, kBom.size()) == kBom) return ValidUtf8(bytes.substr(kBom.size()));
  if (zv::IsUtf8(bytes) && !zv::IsGb2312(bytes)) return std::string(bytes);
  return FromGb(bytes);
}

std::string FromGb(std::string_view bytes) { return zv::Gb2312ToUtf8(bytes, kReplacement); }

std::string ToGb(std::string_view text) { return zv::Utf8ToGb2312(text); }

std::string BufferText(const char *buffer, std::size_t size) {
  return FromGb(std::string_view(buffer, strnlen(buffer, size)));
}

int32_t ToInt32(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string TimeText(const LocalTime &moment) {
  return TwoDigits(moment.year % 100) + TwoDigits(moment.month) + TwoDigits(moment.day) +
         TwoDigits(moment.hour) + TwoDigits(moment.minute);
}

LocalTime LocalNow() { return FromTm(LocalTm(std::time(nullptr))); }

LocalTime AddDays(const LocalTime &moment, int days) {
  std::tm parts{};
  parts.tm_year = moment.year - 1900;
  parts.tm_mon = moment.month - 1;
  parts.tm_mday = moment.day + days;
  parts.tm_hour = 12;  // noon: a change of summer time cannot move the day
  parts.tm_isdst = -1;
  const std::time_t noon = std::mktime(&parts);
  if (noon == static_cast<std::time_t>(-1)) return moment;
  LocalTime later = FromTm(LocalTm(noon));
  later.hour = moment.hour;
  later.minute = moment.minute;
  later.second = moment.second;
  return later;
}

}  // namespace desk

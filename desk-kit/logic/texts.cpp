#include "desk-kit/logic/texts.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

#include "common/text.h"
#include "telvoro.h"

#if defined(_WIN32)
#include <windows.h>
#endif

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

// The digits of `text` at `from`, `count` of them, as a number; nullopt
// when one is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (char c : text.substr(from, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsMoment(const LocalTime &moment) {
  const std::chrono::year_month_day date{std::chrono::year(moment.year),
                                         std::chrono::month(static_cast<unsigned>(moment.month)),
                                         std::chrono::day(static_cast<unsigned>(moment.day))};
  return date.ok() && moment.hour >= 0 && moment.hour < 24 && moment.minute >= 0 &&
         moment.minute < 60;
}

}  // namespace

LocalTime TimeOfDay(const LocalTime &day, std::string_view caption) {
  LocalTime moment = day;
  moment.hour = moment.minute = moment.second = 0;
  if (caption.size() != 5 || caption[2] != ':') return moment;
  const auto hour = Digits(caption, 0, 2), minute = Digits(caption, 3, 2);
  if (hour && minute && *hour < 24 && *minute < 60) {
    moment.hour = *hour;
    moment.minute = *minute;
  }
  return moment;
}

std::optional<std::string> ShownDate(std::string_view timeText) {
  if (timeText.size() != 10) return std::nullopt;
  const auto year = Digits(timeText, 0, 2), month = Digits(timeText, 2, 2),
             day = Digits(timeText, 4, 2), hour = Digits(timeText, 6, 2),
             minute = Digits(timeText, 8, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  if (!IsMoment({2000 + *year, *month, *day, *hour, *minute, 0})) return std::nullopt;
  return "20" + std::string(timeText.substr(0, 2)) + "-" + std::string(timeText.substr(2, 2)) +
         "-" + std::string(timeText.substr(4, 2)) + " " + std::string(timeText.substr(6, 2)) + ":" +
         std::string(timeText.substr(8, 2));
}

std::optional<std::string> TimeTextOf(std::string_view shown) {
  if (shown.size() != 16 || shown.substr(0, 2) != "20" || shown[4] != '-' || shown[7] != '-' ||
      shown[10] != ' ' || shown[13] != ':') {
    return std::nullopt;
  }
  const std::string timeText = std::string(shown.substr(2, 2)) + std::string(shown.substr(5, 2)) +
                               std::string(shown.substr(8, 2)) + std::string(shown.substr(11, 2)) +
                               std::string(shown.substr(14, 2));
  if (!ShownDate(timeText)) return std::nullopt;
  return timeText;
}

std::string ResultWords(int32_t result, Opening opening) {
  const char *words = "发卡器函数库返回了未知的结果。请重试；如果仍然失败，请检查发卡器和卡片。";
  switch (result) {
    case TELVORO_OK:
      words = "成功。";
      break;
    case TELVORO_INVALID_DATA:
      words = "卡片数据无效：此卡不是本系统的卡，或卡片已损坏。请换一张卡再试。";
      break;
    case TELVORO_NOT_GUEST_CARD:
      words = "此卡不是客人卡。";
      break;
    case TELVORO_OTHER_HOTEL:
      words = "此卡属于其他酒店（酒店标识不同）。请核对酒店标识，或换一张本酒店的卡。";
      break;
    case TELVORO_BAD_ARGUMENT:
      words =
          "参数不正确。请检查锁号（6位十六进制数）、退房时间（年月日时分）、"
          "卡号（0-15）和客人代（0-255）。";
      break;
    case TELVORO_NOT_OPEN:
      words = opening == Opening::kAtStart
                  ? "发卡器未打开。请检查发卡器的USB连接，然后重新启动本程序。"
                  : "发卡器未打开。请先打开USB端口。";
      break;
    case TELVORO_NO_CARD:
      words = "发卡器的感应区无卡。请把卡片放在发卡器上再试。";
      break;
    case TELVORO_FILE_ERROR:
      words = "发卡器读写卡片失败。请把卡片放好后再试。";
      break;
    default:
      break;
  }
  return std::string(words) + "（代码 " + std::to_string(result) + "）";
}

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

LocalTime LocalNow() {
#if defined(_WIN32)
  // The system's clock and zone, as the date pickers show them: the C
  // runtime's localtime follows a TZ variable it misreads ("Asia/Shanghai"
  // as UTC), which Wine passes on from the host.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
#else
  return FromTm(LocalTm(std::time(nullptr)));
#endif
}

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

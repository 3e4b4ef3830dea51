/*
 * Converts between QString and the GB2312 bytes used with the encoder library, and turns field
 * text and times into the forms its calls take.
 */
#include "desk-kit/gb_text.h"

#include <QRegularExpression>
#include <cstring>

#include "common/text.h"

namespace desk {

// A byte order mark decides first; without one, bytes that pass both encoding checks are read as
// GB2312.
std::string SettingsTextToUtf8(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.substr(0, kBom.size()) == kBom) {
    const std::string_view text = bytes.substr(kBom.size());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
  }
  if (zv::IsUtf8(bytes) && !zv::IsGb2312(bytes)) return std::string(bytes);
  return FromGb(bytes).toStdString();
}

QString FromGb(std::string_view bytes) {
  return QString::fromStdString(zv::Gb2312ToUtf8(bytes, "\xEF\xBF\xBD"));
}

std::string ToGb(const QString &text) { return zv::Utf8ToGb2312(text.toStdString()); }

// strnlen stops at size, so a full buffer needs no terminator.
QString BufferText(const char *buffer, std::size_t size) {
  return FromGb(std::string_view(buffer, strnlen(buffer, size)));
}

// Stricter than toInt alone: "+5", " 5", empty text and values beyond int all give 0.
int32_t ToInt32(const QString &text) {
  static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
  if (!whole.match(text).hasMatch()) return 0;
  bool ok = false;
  int value = text.toInt(&ok, 10);
  return ok ? value : 0;
}

QString TimeText(const QDateTime &moment) { return moment.toString(QStringLiteral("yyMMddHHmm")); }

}  // namespace desk

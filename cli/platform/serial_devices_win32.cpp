// The COM ports Windows knows, from its DOS device names.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/serial_devices.h"

namespace zvcli {
namespace {

// Device names and their targets are ASCII.
std::string Narrow(const std::wstring &w) {
  std::string s;
  for (const wchar_t c : w) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// Every name in the DOS device table, NUL-separated.
std::wstring DosDeviceNames(const wchar_t *name) {
  std::wstring buffer(16 * 1024, L'\0');
  for (;;) {
    // A null name asks for the whole table, a device name for that device's targets; both come
    // back as NUL-separated text.
    const DWORD n = QueryDosDeviceW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n != 0) {
      buffer.resize(n);
      return buffer;
    }
    // Only a buffer that is too small is worth another try. Any other error, or a buffer already
    // beyond the limit, gives an empty text, which the caller sees as no names.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 22)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The number after "COM", or 0 for any other name. The limit is tested before each digit, which
// keeps n from overflowing: COM256 gives 256, while COM2560 is refused at its last digit.
int PortNumber(const std::wstring &name) {
  if (name.size() < 4 || name.compare(0, 3, L"COM") != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9' || n > 255) return 0;
    n = n * 10 + (name[i] - L'0');
  }
  return n;
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string & /*sysIni*/) {
  std::vector<std::pair<int, SerialDevice>> found;
  const std::wstring names = DosDeviceNames(nullptr);
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find(L'\0', at);
    const std::wstring name = names.substr(at, end - at);
    // The empty name at the table's closing NUL gets number 0 below and is skipped.
    at = end == std::wstring::npos ? names.size() : end + 1;
    const int number = PortNumber(name);
    if (number == 0) continue;
    SerialDevice d;
    d.path = Narrow(name);
    d.kind = "com port";
    const std::wstring target = DosDeviceNames(name.c_str());
    d.description = Narrow(target.substr(0, target.find(L'\0')));
    d.aliases.push_back("com=" + std::to_string(number) + " (sys.ini)");
    found.emplace_back(number, d);
  }
  // Sorted by number, so COM2 comes before COM10.
  std::sort(found.begin(), found.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<SerialDevice> devices;
  for (auto &[number, d] : found) devices.push_back(std::move(d));
  return devices;
}

}  // namespace zvcli

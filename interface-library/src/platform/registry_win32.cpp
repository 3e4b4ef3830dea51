// The registry on Windows: text values under HKEY_CURRENT_USER.
#include <windows.h>

#include <string>

#include "common/text.h"
#include "core/failure.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace zv::platform {
namespace {

// Reads and writes text values under HKEY_CURRENT_USER. Callers pass and receive GB2312 while the
// system calls take UTF-16, so keys, names and values are widened on the way in and a value read
// is converted back at the end. Reading several values repeats the single read, whereas writing a
// single value is a call of the multiple write with one entry.
std::wstring Wide(std::string_view text) {
  const std::u16string u = Gb2312ToUtf16(text);
  // wchar_t has 16 bits on Windows, so each UTF-16 unit becomes one wchar_t.
  return std::wstring(u.begin(), u.end());
}

std::string Where(std::string_view key, std::string_view name) {
  return "registry value HKEY_CURRENT_USER\\" + std::string(key) + "\\" + std::string(name);
}

// Owns an open registry key and closes it on every way out, throws included. It does not test for
// null, so construct it only after the open or create call has succeeded.
class Key {
 public:
  explicit Key(HKEY key) : key_(key) {}
  ~Key() { RegCloseKey(key_); }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

std::string RegistryLocation() { return "HKEY_CURRENT_USER"; }

std::optional<std::string> ReadRegistryValue(std::string_view key, std::string_view name) {
  HKEY raw = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_QUERY_VALUE, &raw);
  // A missing key is treated like a missing value, not as an error.
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (rc != ERROR_SUCCESS) {
    throw Failure(ZV_REASON_REGISTRY, "cannot open the registry key HKEY_CURRENT_USER\\" +
                                          std::string(key) + " (error " + std::to_string(rc) + ")");
  }
  const Key opened(raw);
  const std::wstring valueName = Wide(name);
  // A first guess that spares short values a second query; the loop enlarges it when needed.
  std::wstring text(64, L'\0');
  for (;;) {
    DWORD type = 0;
    // Goes in as the buffer's size and comes out as the data's size, both in bytes, so it is set
    // afresh on each pass.
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(opened.get(), valueName.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE *>(text.data()), &bytes);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc == ERROR_MORE_DATA) {
      // For a value of 200 bytes the buffer grows from 64 to 101 characters. If the value has
      // grown again by the next query, the loop simply goes round once more.
      text.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) {
      throw Failure(ZV_REASON_REGISTRY,
                    "cannot read the " + Where(key, name) + " (error " + std::to_string(rc) + ")");
    }
    // A REG_EXPAND_SZ text is returned as stored, with its %NAME% parts not expanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      throw Failure(ZV_REASON_REGISTRY, "the " + Where(key, name) + " is not a text (type " +
                                            std::to_string(type) + ")");
    }
    // Cuts the buffer to what was stored: 200 bytes leave 100 characters, or 99 once a closing NUL
    // is dropped.
    text.resize(bytes / sizeof(wchar_t));
    // The stored NUL, when there is one, is not part of the text.
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return Utf16ToGb2312(std::u16string(text.begin(), text.end()));
  }
}

std::vector<std::optional<std::string>> ReadRegistryValues(std::string_view key,
                                                           std::span<const std::string> names) {
  // Value by value: the registry has no snapshot of a key short of a
  // transaction, and the library writes the key's values in one go.
  std::vector<std::optional<std::string>> values;
  // A missing value leaves nullopt in its place, so results line up with `names`; a failed read
  // throws and gives up the whole list.
  for (const std::string &name : names) values.push_back(ReadRegistryValue(key, name));
  return values;
}

void WriteRegistryValue(std::string_view key, std::string_view name, std::string_view value) {
  const ProfileEntry entry{name, value};
  WriteRegistryValues(key, std::span(&entry, 1));
}

void WriteRegistryValues(std::string_view key, std::span<const ProfileEntry> values) {
  HKEY raw = nullptr;
  // Opens the key when it exists and creates it otherwise; a non-volatile key outlasts a restart.
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (rc != ERROR_SUCCESS) {
    throw Failure(ZV_REASON_REGISTRY, "cannot create the registry key HKEY_CURRENT_USER\\" +
                                          std::string(key) + " (error " + std::to_string(rc) + ")");
  }
  const Key opened(raw);
  // One value after the other: the registry has no replacement of several
  // values at once short of a transaction.
  for (const ProfileEntry &entry : values) {
    const std::wstring text = Wide(entry.value);
    // The size is in bytes and includes the closing NUL: a text of 2 characters is stored as (2 +
    // 1) * 2 = 6 bytes.
    rc = RegSetValueExW(opened.get(), Wide(entry.key).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE *>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    // Stops at the first failure; values set before it stay set.
    if (rc != ERROR_SUCCESS) {
      throw Failure(ZV_REASON_REGISTRY, "cannot write the " + Where(key, entry.key) + " (error " +
                                            std::to_string(rc) + ")");
    }
  }
}

}  // namespace zv::platform

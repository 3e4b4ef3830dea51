// Loading the settings: sys.ini, then ic.ini, then SetCard.ini.
#include "settings/settings.h"

#include <optional>
#include <string_view>

#include "common/hex.h"
#include "core/failure.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "register/register.h"
#include "settings/key_defaults.h"

namespace zv {
namespace {

using platform::ProfileFile;

// Keeps only the low eight bits, so a number outside 0-255 wraps instead of being refused: 256
// becomes 0 and -1 becomes 255.
uint8_t Low8(int32_t v) { return static_cast<uint8_t>(v); }

// Gives nothing unless the text decodes to exactly six bytes, which lets the caller fall back with
// value_or.
std::optional<std::array<uint8_t, 6>> ParseKeyHex(std::string_view text) {
  const auto bytes = ParseHexBytes(text);
  if (!bytes || bytes->size() != 6) return std::nullopt;
  std::array<uint8_t, 6> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Each key falls back to its built-in value on its own and without an error, so a malformed entry
// acts like a missing one and leaves the other two as configured.
void ReadKeys(const ProfileFile &sys, Settings &s) {
  s.SystemKeyB =
      ParseKeyHex(sys.ReadString("keys", "system_key_b", "")).value_or(kDefaultSystemKeyB);
  const std::string check = sys.ReadString("keys", "card_check_key", "");
  // A text of more than eight characters is replaced by the default, not cut to fit.
  s.CardCheckKey = (check.empty() || check.size() > 8) ? std::string(kDefaultCardCheckKey) : check;
  // Read as text and range-checked here because Low8 would wrap: 256 gives the default mask, not
  // 0.
  const auto mask = ParseProfileInteger(sys.ReadString("keys", "image_mask", ""));
  s.ImageMask =
      (mask && *mask >= 0 && *mask <= 255) ? static_cast<uint8_t>(*mask) : kDefaultImageMask;
}

// Waits in whole seconds, 0 to a day.
int32_t SecondsAsMs(const ProfileFile &sys, std::string_view key, int32_t fallbackMs) {
  // The fallback is handed over in milliseconds but the file holds seconds, hence the division:
  // 15000 is offered as 15 and comes back as 15000. The upper bound also keeps the product within
  // int32_t, as 86400 gives 86400000.
  const int32_t seconds = sys.ReadInteger("register", key, fallbackMs / 1000);
  return seconds >= 0 && seconds <= 86400 ? seconds * 1000 : fallbackMs;
}

void ReadRegister(const ProfileFile &sys, Settings &s) {
  s.RegisterConnection = sys.ReadString("register", "connection", "");
  // A password written into the connection string is for the owner's eyes
  // only, as setserver keeps it.
  if (ConnectionHasPassword(s.RegisterConnection)) {
    std::error_code ec;
    // This replaces the whole mode with read and write for the owner. The error_code form does not
    // throw, so a file whose mode cannot be changed still loads.
    std::filesystem::permissions(
        TSystem::SysIniPath(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  }
  s.RegisterLockWaitMs = SecondsAsMs(sys, "lock_wait", RegisterOptions::kLockWaitMs);
  s.RegisterStatementLimitMs =
      SecondsAsMs(sys, "statement_time_limit", RegisterOptions::kStatementLimitMs);
}

// Loads the file once and shares it with ReadKeys and ReadRegister. Numbers stored through Low8
// wrap, while the int32_t fields keep the value as read.
void ReadSysIni(Settings &s) {
  const ProfileFile sys = ProfileFile::Load(TSystem::SysIniPath());
  constexpr std::string_view kSys = "sys";
  const std::string checkout = sys.ReadString(kSys, "checkout_time", "12:00:00");
  const std::optional<OleDate> checkoutTime = ParseLocaleDateTime(checkout);
  // Checked before the first assignment to s, so a bad time leaves the settings of an earlier load
  // whole.
  if (!checkoutTime)
    throw Failure(ZV_REASON_SETTINGS, TSystem::SysIniPath().string() + ": checkout_time \"" +
                                          checkout + "\" is not a time");
  s.CheckoutTime = *checkoutTime;
  s.MaxCard = Low8(sys.ReadInteger(kSys, "max_card", 10));
  s.DatabaseName = sys.ReadString(kSys, "database", "");
  s.ColsNum = Low8(sys.ReadInteger(kSys, "cols_num", 20));
  s.XpValue = Low8(sys.ReadInteger(kSys, "xp", 0));
  s.FontSize = Low8(sys.ReadInteger(kSys, "font_size", 10));
  s.ComPort = Low8(sys.ReadInteger(kSys, "com", 3));
  s.SysNum = Low8(sys.ReadInteger(kSys, "sys_num", 0));
  s.SysType = Low8(sys.ReadInteger(kSys, "sys_type", 0));
  s.ChainNo = sys.ReadString(kSys, "chainNo", "12345678");
  s.BackupPath = "d:\\MFBAK\\";
  s.IssueBackDays = sys.ReadInteger(kSys, "IssueBackDays", 30);
  s.DbPassword = sys.ReadString(kSys, "password", "");
  s.DbUser = sys.ReadString(kSys, "User ID", "sa");
  s.DbCatalog = sys.ReadString(kSys, "Initial Catalog", "darnex");
  s.DbServer = sys.ReadString(kSys, "Data Source", "pc1");
  s.DbWorkstation = sys.ReadString(kSys, "WorkstationID", "pc1");
  s.SqCode1 = sys.ReadInteger(kSys, "sys_sqcode1", 0);
  s.SqCode2 = sys.ReadInteger(kSys, "sys_sqcode2", 0);
  s.SqCode3 = sys.ReadInteger(kSys, "sys_sqcode3", 0);
  s.SqCode4 = sys.ReadInteger(kSys, "sys_sqcode4", 0);
  s.SqCodeCheck = sys.ReadString(kSys, "sys_codecheck", "");
  s.SectorNo = Low8(sys.ReadInteger(kSys, "sector", 11));
  ReadKeys(sys, s);
  ReadRegister(sys, s);
}

void ReadIcIni(Settings &s) {
  const ProfileFile ic = ProfileFile::Load(TSystem::IcIniPath());
  // Runs parallel to kCodeNames: entry i here receives the key named at i there, so a new code
  // must go into both lists at the same place.
  std::string *const codes[] = {&s.room_empty,      &s.room_used,     &s.room_dirty,
                                &s.room_reserve,    &s.room_self,     &s.room_repair,
                                &s.room_closed,     &s.GC_AVAILABLE,  &s.GC_ISCANCEL,
                                &s.GC_NOCARDCANCEL, &s.GC_AUTOCANCEL, &s.GC_LOSSCANCEL};
  static constexpr std::string_view kCodeNames[] = {
      "room_empty",  "room_used",       "room_dirty",    "room_reserve",
      "room_self",   "room_repair",     "room_closed",   "GC_AVAILABLE",
      "GC_ISCANCEL", "GC_NOCARDCANCEL", "GC_AUTOCANCEL", "GC_LOSSCANCEL"};
  // The key's own name is the default, so a missing room_empty reads as "room_empty".
  for (size_t i = 0; i < std::size(kCodeNames); ++i) {
    *codes[i] = ic.ReadString("code", kCodeNames[i], kCodeNames[i]);
  }

  // Describes one text table: where it goes, its section, the word its default texts start with,
  // and how many keys are read, numbered from 0.
  struct Table {
    std::vector<std::string> *texts;
    std::string_view section;
    std::string_view prefix;
    int count;
  };
  // Section and prefix are separate because they can differ: key 7 missing from [except] reads as
  // "error7".
  const Table tables[] = {
      {&s.VersionTexts, "version", "version", 5}, {&s.StateTexts, "state", "state", 40},
      {&s.FormTexts, "form", "form", 70},         {&s.MenuTexts, "menu", "menu", 80},
      {&s.ButtonTexts, "button", "button", 50},   {&s.LabelTexts, "label", "label", 180},
      {&s.ErrorTexts, "except", "error", 110},    {&s.LogTexts, "log", "log", 30},
  };
  for (const Table &t : tables) {
    // Resets the table to exactly count entries, so nothing from an earlier load remains and an
    // index below count is valid even when ic.ini lacks the key.
    t.texts->assign(static_cast<size_t>(t.count), std::string());
    for (int i = 0; i < t.count; ++i) {
      const std::string key = std::to_string(i);
      (*t.texts)[static_cast<size_t>(i)] =
          ic.ReadString(t.section, key, std::string(t.prefix) + key);
    }
  }
}

// The section name is the table index in decimal, so entry 3 comes from [3]. Missing keys get
// defaults, which overwrites what an earlier load stored.
void ReadSetCardIni(Settings &s) {
  const ProfileFile setCard = ProfileFile::Load(TSystem::SetCardIniPath());
  for (int n = 0; n < kCardTypeCount; ++n) {
    const std::string section = std::to_string(n);
    CardTypeEntry &e = s.CardTypeTable[static_cast<size_t>(n)];
    // Image byte 1 keeps the card type in its high four bits: a value past
    // 15 would change the type the card reads as.
    const int32_t cardType = setCard.ReadInteger(section, "card_type", 0);
    // Negative values and values above 15 become 0, the same as a missing key; the load does not
    // fail.
    e.card_type = cardType >= 0 && cardType <= kMaxCardTypeValue ? cardType : 0;
    e.card_status = setCard.ReadInteger(section, "card_status", 0);
    e.card_name = setCard.ReadString(section, "card_name", "GuestCard");
    e.card_memo = setCard.ReadInteger(section, "card_memo", 0);
    e.card_info = setCard.ReadString(section, "card_info", "");
    e.card_right = setCard.ReadInteger(section, "card_right", 0);
  }
}

}  // namespace

// These take precedence over the initialisers in the class, so settings that were never loaded use
// the same keys as those from a sys.ini without [keys].
Settings::Settings()
    : SystemKeyB(kDefaultSystemKeyB),
      CardCheckKey(kDefaultCardCheckKey),
      ImageMask(kDefaultImageMask) {}

// The stages write straight into s with no rollback. When ReadSysIni throws, the codes, text
// tables and card types still hold what they held before the call.
void TSystem::LoadSettings(Settings &s) {
  ReadSysIni(s);
  ReadIcIni(s);
  ReadSetCardIni(s);
}

// Relative to the working directory, so a host that changes directory between loads reads a
// different file. The two paths built on SystemDir() do not start from it here.
std::filesystem::path TSystem::SysIniPath() { return "./sys.ini"; }
std::filesystem::path TSystem::CardIniPath() { return "./card.ini"; }
std::filesystem::path TSystem::SetCardIniPath() { return platform::SystemDir() / "SetCard.ini"; }
std::filesystem::path TSystem::IcIniPath() { return platform::SystemDir() / "ic.ini"; }

}  // namespace zv

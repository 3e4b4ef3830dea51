// The settings of the library state and their loader `TSystem::LoadSettings`.
//
// Files: ./sys.ini (main settings and the [keys] section), and in the system
// folder SetCard.ini (card-type table) and ic.ini (status codes and eight
// text tables). card.ini is written for other programs and never read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/date.h"
#include "core/card_types.h"

namespace zv {

// SetCard.ini's card_type is the low four bits of image byte 1: 0-15.
inline constexpr int32_t kMaxCardTypeValue = 15;

// One entry of the card-type table, fields in the file's order.
struct CardTypeEntry {
  int32_t card_type = 0;    // 0-15, added to 16 x type for image byte 1
  int32_t card_status = 0;  // image byte 2
  std::string card_name;    // type name shown to hosts
  int32_t card_memo = 0;
  std::string card_info;
  int32_t card_right = 0;
};

// What a load fills in. Before the first load every number is 0 and every
// text empty, except the keys, which start at their built-in values.
struct Settings {
  // sys.ini [sys], in the order they are read.
  OleDate CheckoutTime = 0;
  uint8_t MaxCard = 0;
  std::string DatabaseName;
  uint8_t ColsNum = 0;
  uint8_t XpValue = 0;
  uint8_t FontSize = 0;
  uint8_t ComPort = 0;  // the encoder's serial port number
  uint8_t SysNum = 0;
  uint8_t SysType = 0;
  std::string ChainNo;  // chain number in the read reply
  // Set to a fixed text by every load, read from no file and used by
  // nothing; the settings report leaves it out, as no one can change it.
  std::string BackupPath;
  int32_t IssueBackDays = 0;
  std::string DbPassword;
  std::string DbUser;
  std::string DbCatalog;
  std::string DbServer;
  std::string DbWorkstation;
  int32_t SqCode1 = 0, SqCode2 = 0, SqCode3 = 0, SqCode4 = 0;
  std::string SqCodeCheck;
  uint8_t SectorNo = 0;  // MIFARE sector of the card image

  // sys.ini [register]: an ODBC connection string (empty: the platform's
  // register), how long to wait for another desk's transaction, and how
  // long a host's statement may run.
  std::string RegisterConnection;
  int32_t RegisterLockWaitMs = 15000;
  int32_t RegisterStatementLimitMs = 30000;

  // sys.ini [keys]
  std::array<uint8_t, 6> SystemKeyB{};
  std::string CardCheckKey;
  uint8_t ImageMask = 0;

  // ic.ini [code]
  std::string room_empty, room_used, room_dirty, room_reserve, room_self, room_repair, room_closed;
  std::string GC_AVAILABLE, GC_ISCANCEL, GC_NOCARDCANCEL, GC_AUTOCANCEL, GC_LOSSCANCEL;

  // ic.ini text tables
  std::vector<std::string> VersionTexts, StateTexts, FormTexts, MenuTexts, ButtonTexts, LabelTexts,
      ErrorTexts, LogTexts;

  std::array<CardTypeEntry, kCardTypeCount> CardTypeTable{};

  Settings();
};

class TSystem {
 public:
  // Reads sys.ini, ic.ini and SetCard.ini into `settings`, storing each
  // value as soon as it is read. Throws Failure (ZV_REASON_SETTINGS) at the
  // first failing step: the values read before it stay.
  static void LoadSettings(Settings &settings);

  static std::filesystem::path SysIniPath();
  static std::filesystem::path CardIniPath();
  static std::filesystem::path SetCardIniPath();
  static std::filesystem::path IcIniPath();
};

// The settings as indented JSON text; `device`: zv_SetDevice's, else empty
// for the one the port number names. No password is in it.
std::string SettingsJsonText(const Settings &settings, const std::string &device);

}  // namespace zv

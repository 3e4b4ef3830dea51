#include <algorithm>
#include <cctype>
#include <optional>

#include "api/register_reads.h"
#include "common/ini.h"
#include "zomvara.h"
#include "zomvara_register.h"

namespace zvapi {
namespace {

constexpr int kDefaultLimit = 50, kLargestLimit = 500;

std::optional<Json> Settings() {
  const int32_t size = zv_GetSettingsJson(nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  if (zv_GetSettingsJson(text.data(), size) != size) return std::nullopt;
  text.resize(static_cast<size_t>(size - 1));
  return Json::parse(text);
}

// Where the register is and the status code of a valid card, as the
// settings gave them at start: asking the library later would wait for its
// lock, which a batch holds while its prompt waits.
struct Place {
  zv::RegisterOptions options;
  std::string available = "GC_AVAILABLE";
};
Place place;

const zv::RegisterOptions &Options() { return place.options; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Text(const zv::StoredValue &v) {
  if (const auto *t = std::get_if<std::string>(&v)) return *t;
  if (const auto *n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto *r = std::get_if<double>(&v)) return std::to_string(*r);
  return {};
}

Json Number(const zv::StoredValue &v) {
  if (const auto *n = std::get_if<int64_t>(&v)) return *n;
  if (const auto *r = std::get_if<double>(&v)) return static_cast<int64_t>(*r);
  if (const auto *t = std::get_if<std::string>(&v)) {
    if (!t->empty() && t->find_first_not_of("-0123456789") == std::string::npos)
      return std::stoll(*t);
  }
  return nullptr;
}

// A stored 'YYYY-MM-DD HH:MM:SS' as ISO 8601; `minutes` cuts the seconds,
// as a card's times are shown.
Json Time(const zv::StoredValue &v, bool minutes) {
  std::string t = Text(v);
  if (t.empty()) return nullptr;
  if (t.size() >= 19 && t[10] == ' ') t[10] = 'T';
  if (minutes && t.size() >= 16) t.resize(16);
  return t;
}

class Collect final : public zv::RegisterLink::Rows {
 public:
  void Columns(std::vector<std::string>) override {}
  void Row(std::vector<zv::StoredValue> values) override { rows.push_back(std::move(values)); }
  std::vector<std::vector<zv::StoredValue>> rows;
};

std::string Decode(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // A path keeps '+' as it is: only a form's query makes it a blank.
      out += text[i];
    }
  }
  return out;
}

// ?limit=&offset=, or the answer that refuses them.
std::optional<std::pair<int, int>> Page(const std::string &query, Reply &refusal) {
  int limit = kDefaultLimit, offset = 0;
  size_t at = 0;
  while (at <= query.size() && !query.empty()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq),
                      value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (name == "limit" || name == "offset") {
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        refusal = BadInput(422, name, name + " must be a whole number");
        return std::nullopt;
      }
      (name == "limit" ? limit : offset) = std::stoi(value);
    }
    at = end + 1;
  }
  if (limit < 1 || limit > kLargestLimit) {
    refusal = BadInput(422, "limit", "limit must be 1-" + std::to_string(kLargestLimit));
    return std::nullopt;
  }
  return std::pair{limit, offset};
}

Reply Unavailable(const std::string &why) {
  Problem p;
  p.status = 503;
  p.slug = "register-unavailable";
  p.title = "The register cannot be read";
  p.detail = why;
  p.reason = ZV_REASON_DATABASE;
  p.reasonText = why;
  p.retryAfter = 5;
  return ProblemReply(p);
}

}  // namespace

void LoadRegisterSettings() {
  const auto settings = Settings();
  if (!settings) return;
  // The settings as the library shows them hide the password.
  const std::string sysIni = (*settings)["files"].value("sys.ini", "sys.ini");
  const auto ini = zv::ProfileText::Parse(zv::ReadProfileBytes(sysIni));
  place.options.connection = ini.ReadString("register", "connection", "");
  place.options.lockWaitMs = (*settings)["register"].value("lock_wait", 15) * 1000;
  place.available = (*settings)["code"].value("GC_AVAILABLE", "GC_AVAILABLE");
}

std::string RegisterBackend() {
  const std::string connection = Lower(Options().connection);
  if (connection.empty()) return "sqlite";
  if (connection.find("postgres") != std::string::npos) return "postgresql";
  if (connection.find("sqlite") != std::string::npos) return "sqlite";
  return "odbc";
}

bool MissingRooms(const std::vector<std::string> &rooms, std::string &unknown, Reply &refusal) {
  try {
    const auto link = zv::OpenRegisterLink(Options());
    for (const auto &room : rooms) {
      Collect found;
      link->Run("select room_no from room where room_no = :room", {{"room", zvcli::ToGb(room)}},
                zv::RegisterLink::Mode::kRead, &found);
      if (found.rows.empty()) unknown += (unknown.empty() ? "" : ", ") + room;
    }
    return true;
  } catch (const std::exception &e) {
    refusal = Unavailable(e.what());
    return false;
  }
}

Reply ReadRooms(const std::string &path, const std::string &query) {
  Reply refusal;
  const auto page = Page(query, refusal);
  if (!page) return refusal;
  const auto [limit, offset] = *page;
  const std::string window =
      " limit " + std::to_string(limit) + " offset " + std::to_string(offset);
  std::optional<std::string> room;
  if (path != "/v1/rooms") {
    const std::string rest = path.substr(std::string("/v1/rooms/").size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.substr(slash) != "/cards" || slash == 0)
      return NotFound(path + " is not a path of this service");
    room = Decode(rest.substr(0, slash));
  }
  try {
    const auto link = zv::OpenRegisterLink(Options());
    using Mode = zv::RegisterLink::Mode;
    if (!room) {
      Collect count, rows;
      link->Run("select count(*) from room", {}, Mode::kRead, &count);
      link->Run(
          "select room_no, building_id, floor, room_no_id, card_num, room_status_code from room "
          "order by room_no" +
              window,
          {}, Mode::kRead, &rows);
      Json rooms = Json::array();
      for (const auto &r : rows.rows) {
        rooms.push_back({{"room", Text(r[0])},
                         {"building", Number(r[1])},
                         {"floor", Number(r[2])},
                         {"room_id", Number(r[3])},
                         {"cards", Number(r[4])},
                         {"status", Text(r[5])}});
      }
      return JsonReply(200, Json{{"rooms", rooms},
                                 {"total", Number(count.rows.at(0).at(0))},
                                 {"limit", limit},
                                 {"offset", offset}});
    }
    const zv::SqlParams params{{"room", std::string(zvcli::ToGb(*room))}};
    Collect found, count, rows;
    link->Run("select room_no from room where room_no = :room", params, Mode::kRead, &found);
    if (found.rows.empty()) {
      Problem p;
      p.status = 404;
      p.slug = "unknown-room";
      p.title = "The register has no such room";
      p.detail = "room " + *room + " is not in the register ('zomvara db rooms' lists them)";
      p.field = "room";
      return ProblemReply(p);
    }
    link->Run("select count(*) from issue_card_log where room_no = :room", params, Mode::kRead,
              &count);
    link->Run(
        "select card_hard_no, publish_datetime, publish_operator, card_status_code, "
        "checkin_datetime, checkout_datetime, own_name, card_type, card_type_name, yn_loss, "
        "card_date_hex, cancel_datetime, cancel_operator from issue_card_log where room_no = "
        ":room order by publish_datetime desc, card_date_hex" +
            window,
        params, Mode::kRead, &rows);
    const std::string &available = place.available;
    Json cards = Json::array();
    for (const auto &r : rows.rows) {
      cards.push_back({{"card_no", Text(r[0])},
                       {"issued", Time(r[1], false)},
                       {"operator", Text(r[2])},
                       {"status", Text(r[3])},
                       {"valid", Text(r[3]) == available},
                       {"check_in", Time(r[4], true)},
                       {"check_out", Time(r[5], true)},
                       {"guest", Text(r[6])},
                       {"type", Number(r[7])},
                       {"card_name", Text(r[8])},
                       {"loss", Number(r[9]) != Json(0) && !Number(r[9]).is_null()},
                       {"card_data_hex", Text(r[10])},
                       {"cancelled", Time(r[11], false)},
                       {"cancel_operator", Text(r[12])}});
    }
    return JsonReply(200, Json{{"room", *room},
                               {"cards", cards},
                               {"total", Number(count.rows.at(0).at(0))},
                               {"limit", limit},
                               {"offset", offset}});
  } catch (const std::exception &e) {
    return Unavailable(e.what());
  }
}

}  // namespace zvapi

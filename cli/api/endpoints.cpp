#include "api/endpoints.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/register_reads.h"
#include "api/static_files.h"
#include "api/system.h"
#include "checks.h"
#include "commands.h"
#include "zomvara.h"

#ifndef ZV_TOOL_VERSION
#define ZV_TOOL_VERSION "0"
#endif

namespace zvapi {
namespace {

namespace http = boost::beast::http;

// Failures a peer has for free before it is slowed down, and the longest
// it is then made to wait.
constexpr int kFreeFailures = 5;
constexpr int kLongestPenaltySeconds = 300;

std::string LibraryVersion() {
  char version[32] = {};
  GetDLLInfo(version);
  return version;
}

Reply WrongMethod(const std::string &allowed) {
  Problem p;
  p.status = 405;
  p.slug = "method-not-allowed";
  p.title = "This path does not take that method";
  p.detail = "Allowed: " + allowed;
  Reply r = ProblemReply(p);
  r.headers.emplace_back("Allow", allowed);
  return r;
}

// A byte of the card (0-255), `name` in the body.
std::string ByteField(const Json &body, const char *name, bool required, int &value) {
  if (!body.contains(name)) return required ? std::string(name) + " is missing" : std::string();
  const Json &v = body[name];
  if (!v.is_number_integer()) return std::string(name) + " must be an integer";
  const auto n = v.get<int64_t>();
  if (n < 0 || n > 255) return std::string(name) + " " + std::to_string(n) + " is outside 0-255";
  value = static_cast<int>(n);
  return {};
}

// The IssueData command of a card request, or the answer that refuses it.
std::optional<std::string> CardCommand(const std::string &text, Reply &refusal) {
  Json body;
  try {
    body = Json::parse(text);
  } catch (const Json::parse_error &e) {
    refusal = BadInput(400, "", std::string("the body is not JSON: ") + e.what());
    return std::nullopt;
  }
  if (!body.is_object()) {
    refusal = BadInput(400, "", "the body must be a JSON object");
    return std::nullopt;
  }
  static const char *known[] = {"building", "floor",     "room", "sub_room",  "cleaner",
                                "check_in", "check_out", "type", "issue_type"};
  for (const auto &[key, value] : body.items()) {
    if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return key == k; }) ==
        std::end(known)) {
      refusal = BadInput(422, key, key + " is not a field of a card request");
      return std::nullopt;
    }
  }
  auto refuse = [&](const char *field, const std::string &why) {
    refusal = BadInput(422, field, why);
    return std::nullopt;
  };
  int type = 0;
  if (body.contains("type")) {
    if (!body["type"].is_number_integer()) return refuse("type", "type must be an integer 0-15");
    const auto n = body["type"].get<int64_t>();
    if (n < 0 || n > 15)
      return refuse("type", "type " + std::to_string(n) + " is not a card type 0-15");
    type = static_cast<int>(n);
  }
  const bool cleanerCard = type == ZV_CARD_CLEANER || type == ZV_CARD_CLEANER_TIME;
  const bool needsRoom =
      type == ZV_CARD_GUEST || type == ZV_CARD_TIME_SEGMENT || type == ZV_CARD_ROOM_CLEANER;
  int building = 0, floor = 0, room = 0, subRoom = 0, cleaner = 0;
  const std::pair<const char *, std::string> checks[] = {
      {"building",
       ByteField(body, "building", needsRoom || type == ZV_CARD_FLOOR || type == ZV_CARD_BUILDING,
                 building)},
      {"floor", ByteField(body, "floor", needsRoom || type == ZV_CARD_FLOOR, floor)},
      {"room", ByteField(body, "room", needsRoom, room)},
      {"sub_room", ByteField(body, "sub_room", false, subRoom)},
      {"cleaner", ByteField(body, "cleaner", cleanerCard, cleaner)},
  };
  for (const auto &[field, why] : checks) {
    if (!why.empty()) return refuse(field, why);
  }
  if (body.contains("issue_type") && !body["issue_type"].is_boolean())
    return refuse("issue_type", "issue_type must be true or false");
  zvcli::DateTime in, out;
  if (auto stay = ReadStay(body, in, out)) {
    refusal = std::move(*stay);
    return std::nullopt;
  }
  std::string roomText;
  if (cleanerCard)
    roomText = std::to_string(cleaner);
  else if (type == ZV_CARD_FLOOR)
    roomText = std::to_string(building) + "-" + std::to_string(floor);
  else if (type == ZV_CARD_BUILDING)
    roomText = std::to_string(building);
  else
    roomText = std::to_string(building) + "-" + std::to_string(floor) + "-" + std::to_string(room);
  const bool issueType = body.value("issue_type", false);
  const std::string command = "T" + std::to_string(type) + "|R" + roomText + "|S" +
                              std::to_string(subRoom) + "|D" + zvcli::CardDate(in) + "|O" +
                              zvcli::CardDate(out) + "|L" + (issueType ? "1" : "0");
  if (auto why = zvcli::CheckIssueCommand(command, true); !why.empty()) return refuse("type", why);
  return command;
}

std::string Header(const Request &request, http::field field) {
  const auto it = request.find(field);
  return it == request.end() ? std::string() : std::string(it->value());
}

}  // namespace

Endpoints::Endpoints(boost::asio::io_context &io, CardDesk &desk, TokenFile &tokens,
                     const ServiceOptions &options)
    : io_(io),
      desk_(desk),
      tokens_(tokens),
      options_(options),
      keys_(KeysFileOf(options.tokens)),
      batches_(desk, std::chrono::milliseconds(static_cast<int64_t>(options.promptTimeout * 1000))),
      // Asked once: the library's version takes its lock, which a batch holds.
      library_(LibraryVersion()),
      backend_(RegisterBackend()) {}

Endpoints::~Endpoints() { registerPool_.join(); }

void Endpoints::Stop() {
  registerPool_.stop();
  desk_.Stop([this] { batches_.Stop(); });
}

void Endpoints::AddCors(const Request &request, Reply &reply) const {
  const std::string origin = Header(request, http::field::origin);
  if (origin.empty()) return;
  const auto &allowed = options_.allowOrigins;
  if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return;
  reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
  reply.headers.emplace_back("Vary", "Origin");
  reply.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After, Location");
}

std::optional<std::string> Endpoints::Login(const Request &request, const std::string &peer,
                                            Reply &refusal) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(peersMutex_);
    const auto it = peers_.find(peer);
    if (it != peers_.end() && it->second.until > now) {
      const auto wait = std::chrono::ceil<std::chrono::seconds>(it->second.until - now).count();
      Problem p;
      p.status = 429;
      p.slug = "too-many-failures";
      p.title = "Too many failed logins from this address";
      p.detail = "Wait before trying again.";
      p.retryAfter = static_cast<int>(std::max<int64_t>(1, wait));
      refusal = ProblemReply(p);
      return std::nullopt;
    }
  }
  const std::string header = Header(request, http::field::authorization);
  std::string problem;
  std::optional<std::string> user;
  // The scheme's name is case-insensitive (RFC 9110); the token is not.
  if (boost::beast::iequals(boost::beast::string_view(header).substr(0, 7), "Bearer "))
    user = tokens_.Check(header.substr(7), problem);
  std::lock_guard lock(peersMutex_);
  if (user) {
    peers_.erase(peer);
    return user;
  }
  Peer &p = peers_[peer];
  ++p.failures;
  if (p.failures > kFreeFailures) {
    const int shift = std::min(p.failures - kFreeFailures - 1, 8);
    p.until = now + std::chrono::seconds(std::min(kLongestPenaltySeconds, 2 << shift));
  }
  // A crowd of addresses must not grow the table without end.
  if (peers_.size() > 10000) peers_.clear();
  Problem refused;
  refused.status = 401;
  refused.slug = "unauthorized";
  refused.title = header.empty() ? "A token is needed" : "The token is not valid";
  refused.detail = problem.empty() ? "Send Authorization: Bearer TOKEN ('zomvara api token add "
                                     "NAME' makes one)."
                                   : "The service cannot use its tokens file: " + problem;
  if (!problem.empty()) Log("tokens file: " + problem);
  refusal = ProblemReply(refused);
  refusal.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"zomvara\"");
  return std::nullopt;
}

void Endpoints::Handle(const Request &request, const std::string &peer,
                       std::function<void(Reply)> done) {
  const std::string target(request.target());
  const std::string path = target.substr(0, target.find('?'));
  auto answer = [this, &request, done](Reply r) {
    AddCors(request, r);
    done(std::move(r));
  };
  if (request.method() == http::verb::options) {
    const std::string origin = Header(request, http::field::origin);
    const auto &allowed = options_.allowOrigins;
    if (origin.empty() || std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) {
      Problem p;
      p.status = 403;
      p.slug = "origin-not-allowed";
      p.title = "This origin may not call the service";
      p.detail = "Start the service with --allow-origin " + (origin.empty() ? "ORIGIN" : origin);
      return done(ProblemReply(p));
    }
    Reply r;
    r.status = 204;
    r.headers = {{"Access-Control-Allow-Methods", "GET, POST, DELETE"},
                 {"Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key"},
                 {"Access-Control-Max-Age", "600"}};
    return answer(std::move(r));
  }
  // The open paths: the status, the contract and the desk page.
  if (path == "/v1/status") {
    if (request.method() != http::verb::get) return answer(WrongMethod("GET"));
    desk_.ProbeIfStale();
    const EncoderState e = desk_.State();
    Json encoder{{"state", e.state}, {"checked", e.checked}};
    if (!e.detail.empty()) encoder["detail"] = e.detail;
    return answer(JsonReply(200, Json{{"version", ZV_TOOL_VERSION},
                                      {"library", library_},
                                      {"encoder", encoder},
                                      {"register", backend_}}));
  }
  if (auto file = StaticFile(path)) {
    if (request.method() != http::verb::get) return answer(WrongMethod("GET"));
    return answer(std::move(*file));
  }
  Reply refusal;
  const auto user = Login(request, peer, refusal);
  if (!user) return answer(std::move(refusal));
  Route(request, *user, [answer, name = *user](Reply r) {
    r.user = name;
    answer(std::move(r));
  });
}

void Endpoints::Route(const Request &request, const std::string &user,
                      std::function<void(Reply)> done) {
  const std::string target(request.target());
  const std::string path = target.substr(0, target.find('?'));
  const std::string query =
      target.find('?') == std::string::npos ? std::string() : target.substr(target.find('?') + 1);
  const auto method = request.method();
  if (path == "/v1/cards") {
    if (method != http::verb::post) return done(WrongMethod("POST"));
    return IssueCard(request, user, std::move(done));
  }
  if (path == "/v1/cards/current") {
    if (method == http::verb::get)
      return desk_.Submit([this] { return ReadOnEncoder(desk_); }, std::move(done));
    if (method == http::verb::delete_)
      return desk_.Submit([this] { return CancelOnEncoder(desk_); }, std::move(done));
    return done(WrongMethod("GET, DELETE"));
  }
  if (path == "/v1/batches") {
    if (method != http::verb::post) return done(WrongMethod("POST"));
    return boost::asio::post(registerPool_, [this, body = request.body(), user, done] {
      done(batches_.Start(body, user));
    });
  }
  if (path.rfind("/v1/batches/", 0) == 0) {
    const std::string rest = path.substr(std::string("/v1/batches/").size());
    const size_t slash = rest.find('/');
    const std::string id = rest.substr(0, slash),
                      what = slash == std::string::npos ? "" : rest.substr(slash);
    const auto batch = batches_.Find(id);
    if (!batch || (what != "/events" && what != "/next"))
      return done(NotFound(path + ": no such batch (POST /v1/batches starts one)"));
    if (what == "/events") {
      if (method != http::verb::get) return done(WrongMethod("GET"));
      Reply r;
      r.contentType = "text/event-stream";
      r.headers.emplace_back("Cache-Control", "no-cache");
      r.stream = [batch](Reply::Listener listener) { batch->events().Follow(std::move(listener)); };
      return done(std::move(r));
    }
    if (method != http::verb::post) return done(WrongMethod("POST"));
    if (!batch->Next()) {
      Problem p;
      p.status = 409;
      p.slug = "no-prompt";
      p.title = "The batch asks for no card now";
      p.detail = "Wait for the next prompt event, or the batch has ended.";
      return done(ProblemReply(p));
    }
    return done(JsonReply(202, Json{{"accepted", true}}));
  }
  if (path == "/v1/rooms" || path.rfind("/v1/rooms/", 0) == 0) {
    if (method != http::verb::get) return done(WrongMethod("GET"));
    boost::asio::post(registerPool_,
                      [path, query, done = std::move(done)] { done(ReadRooms(path, query)); });
    return;
  }
  done(NotFound(path + " is not a path of this service (GET /v1/openapi.json lists them)"));
}

void Endpoints::IssueCard(const Request &request, const std::string &user,
                          std::function<void(Reply)> done) {
  Reply refusal;
  const auto command = CardCommand(request.body(), refusal);
  if (!command) return done(std::move(refusal));
  const auto found = request.find("Idempotency-Key");
  if (found == request.end()) {
    return desk_.Submit([this, c = *command] { return IssueOnEncoder(desk_, c); }, std::move(done));
  }
  const std::string idem(found->value());
  // Kept in a JSON file: a byte outside printable ASCII would make the file
  // unwritable, and every key after it forgotten at the next restart.
  if (idem.empty() || idem.size() > 255 ||
      std::any_of(idem.begin(), idem.end(), [](char c) { return c < ' ' || c > '~'; })) {
    return done(BadInput(422, "Idempotency-Key",
                         "an Idempotency-Key has 1 to 255 printable ASCII characters"));
  }
  if (!keys_.Begin(user, idem, Sha256Hex(request.body()), done)) return;
  desk_.Submit([this, c = *command] { return IssueOnEncoder(desk_, c); },
               [this, user, idem, done = std::move(done)](Reply r) {
                 keys_.Finish(user, idem, r);
                 done(std::move(r));
               });
}

}  // namespace zvapi

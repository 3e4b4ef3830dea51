#include "api/batches.h"

#include "api/register_reads.h"
#include "api/system.h"
#include "checks.h"
#include "common/date.h"
#include "common/hex.h"
#include "zomvara.h"

namespace zvapi {
namespace {

// Batches kept for their clients to read how they ended.
constexpr size_t kKeptBatches = 100;

// A length byte and the GB2312 characters: the batch exports' text form.
std::basic_string<unsigned char> ShortText(const std::string &utf8) {
  const std::string gb = zvcli::ToGb(utf8);
  std::basic_string<unsigned char> text(1, static_cast<unsigned char>(gb.size()));
  text.append(gb.begin(), gb.end());
  return text;
}

double Ole(const zvcli::DateTime &t) {
  return zv::MakeOleDate(t.year, t.month, t.day, t.hour, t.minute, 0).value_or(0);
}

std::string TextField(const Json &body, const char *name, std::string &value, bool required) {
  if (!body.contains(name)) return required ? std::string(name) + " is missing" : std::string();
  if (!body[name].is_string()) return std::string(name) + " must be a text";
  value = body[name].get<std::string>();
  if (auto why = zvcli::CheckGbkText(name, value); !why.empty()) return why;
  if (zvcli::ToGb(value).size() > 255) return std::string(name) + " is longer than 255 bytes";
  return {};
}

}  // namespace

void BatchEvents::Follow(Listener listener) {
  std::unique_lock lock(mutex_);
  for (const auto &chunk : past_) listener(chunk, false);
  if (ended_) {
    lock.unlock();
    listener("", true);
    return;
  }
  listeners_.push_back(std::move(listener));
}

void BatchEvents::Publish(const std::string &event, const Json &data, bool last) {
  const std::string chunk = "event: " + event + "\ndata: " + Serialize(data) + "\n\n";
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    past_.push_back(chunk);
    ended_ = last;
    listeners = last ? std::move(listeners_) : listeners_;
  }
  for (auto &l : listeners) {
    l(chunk, false);
    if (last) l("", true);
  }
}

bool BatchEvents::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

int Batch::Asked() const {
  return plan_.perRoom ? static_cast<int>(plan_.rooms.size()) : plan_.count;
}

void Batch::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  answered_.notify_all();
}

bool Batch::Next() {
  std::lock_guard lock(mutex_);
  if (!waiting_) return false;
  next_ = true;
  answered_.notify_all();
  return true;
}

void Batch::Run(std::chrono::milliseconds promptLimit) {
  const int total = Asked();
  const auto guest = ShortText(plan_.guest), op = ShortText(plan_.operatorName);
  int written = 0;
  std::string end = "done";
  for (int i = 0; i < total; ++i) {
    const std::string room = plan_.perRoom ? plan_.rooms[static_cast<size_t>(i)] : plan_.rooms[0];
    // Ready for the answer before the prompt goes out: a client that answers
    // at once must not find the batch not yet waiting.
    {
      std::lock_guard lock(mutex_);
      if (aborted_) {
        end = "stopped";
        break;
      }
      waiting_ = true;
      next_ = false;
    }
    events_.Publish("prompt", Json{{"card", i + 1},
                                   {"of", total},
                                   {"room", room},
                                   {"next", "/v1/batches/" + id_ + "/next"}});
    {
      std::unique_lock lock(mutex_);
      const bool woken =
          answered_.wait_for(lock, promptLimit, [this] { return next_ || aborted_; });
      waiting_ = false;
      if (!woken || !next_) {
        end = woken ? "stopped" : "timed_out";
        break;
      }
    }
    // One card a call: the library's own prompt is answered at once, since
    // the card lies there already.
    const auto roomText = ShortText(room);
    const int32_t result = plan_.perRoom
                               ? MoreRoom(roomText.c_str(), guest.c_str(), op.c_str(),
                                          plan_.loss ? 1 : 0, plan_.checkIn, plan_.checkOut)
                               : MoreCard(roomText.c_str(), guest.c_str(), op.c_str(),
                                          plan_.loss ? 1 : 0, 1, plan_.checkIn, plan_.checkOut);
    const zvcli::LastError why = zvcli::LibraryLastError();
    const bool ok = result == 1;
    if (ok) ++written;
    Json card{{"card", i + 1}, {"room", room}, {"written", ok}};
    if (!ok) {
      card["reason"] = why.reason;
      card["reason_text"] = why.text;
    }
    events_.Publish("card", card);
  }
  events_.Publish("end", Json{{"written", written}, {"asked", total}, {"end", end}}, true);
}

Reply Batches::Start(const std::string &text, const std::string &user) {
  Json body;
  try {
    body = Json::parse(text);
  } catch (const Json::parse_error &e) {
    return BadInput(400, "", std::string("the body is not JSON: ") + e.what());
  }
  if (!body.is_object()) return BadInput(400, "", "the body must be a JSON object");
  static const char *known[] = {"room", "count", "rooms", "guest", "check_in", "check_out", "loss"};
  for (const auto &[key, value] : body.items()) {
    if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return key == k; }) ==
        std::end(known))
      return BadInput(422, key, key + " is not a field of a batch");
  }
  BatchPlan plan;
  plan.operatorName = user;
  if (body.contains("room") == body.contains("rooms"))
    return BadInput(422, "room", "give room (with count) or rooms, one of them");
  if (body.contains("rooms")) {
    plan.perRoom = true;
    if (!body["rooms"].is_array() || body["rooms"].empty() || body["rooms"].size() > 255)
      return BadInput(422, "rooms", "rooms must be a list of 1 to 255 room numbers");
    for (const auto &r : body["rooms"]) {
      if (!r.is_string() || r.get<std::string>().empty() ||
          r.get<std::string>().find(',') != std::string::npos)
        return BadInput(422, "rooms", "each room is a room number text without commas");
      plan.rooms.push_back(r.get<std::string>());
    }
  } else {
    std::string room;
    if (auto why = TextField(body, "room", room, true); !why.empty())
      return BadInput(422, "room", why);
    plan.rooms = {room};
    if (body.contains("count")) {
      if (!body["count"].is_number_integer() || body["count"].get<int64_t>() < 1 ||
          body["count"].get<int64_t>() > 255)
        return BadInput(422, "count", "count must be an integer 1-255");
      plan.count = body["count"].get<int>();
    }
  }
  for (const auto &r : plan.rooms) {
    if (auto why = zvcli::CheckGbkText("rooms", r); !why.empty())
      return BadInput(422, plan.perRoom ? "rooms" : "room", why);
  }
  if (auto why = TextField(body, "guest", plan.guest, true); !why.empty())
    return BadInput(422, "guest", why);
  zvcli::DateTime in, out;
  if (auto stay = ReadStay(body, in, out)) return std::move(*stay);
  if (body.contains("loss") && !body["loss"].is_boolean())
    return BadInput(422, "loss", "loss must be true or false");
  plan.loss = body.value("loss", false);
  plan.checkIn = Ole(in);
  plan.checkOut = Ole(out);
  // Every room must be there: a missing one would end the batch mid-way.
  std::string unknown;
  if (Reply refusal; !MissingRooms(plan.rooms, unknown, refusal)) return refusal;
  if (!unknown.empty()) {
    Problem p;
    p.status = 404;
    p.slug = "unknown-room";
    p.title = "The register has no such room";
    p.detail = "not in the register: " + unknown;
    p.field = plan.perRoom ? "rooms" : "room";
    return ProblemReply(p);
  }

  const std::string id = zv::LowerHex(RandomBytes(8));
  std::shared_ptr<Batch> batch;
  {
    std::lock_guard lock(mutex_);
    batch = std::make_shared<Batch>(id, std::move(plan), made_++);
    // The oldest batch that has ended makes room; one that still runs or
    // waits for the encoder stays, or its client could not answer it.
    if (batches_.size() >= kKeptBatches) {
      auto oldest = batches_.end();
      for (auto it = batches_.begin(); it != batches_.end(); ++it) {
        if (it->second->events().Ended() &&
            (oldest == batches_.end() || it->second->number() < oldest->second->number()))
          oldest = it;
      }
      if (oldest != batches_.end()) batches_.erase(oldest);
    }
    batches_[id] = batch;
  }
  desk_.Submit(
      [batch, limit = promptLimit_] {
        batch->Run(limit);
        return Reply{};
      },
      [batch](Reply r) {
        // Waited too long for the encoder: the batch never began.
        if (r.status == 503)
          batch->events().Publish(
              "end", Json{{"written", 0}, {"asked", batch->Asked()}, {"end", "encoder_busy"}},
              true);
      });
  Reply r = JsonReply(202, Json{{"id", id},
                                {"events", "/v1/batches/" + id + "/events"},
                                {"next", "/v1/batches/" + id + "/next"}});
  r.headers.emplace_back("Location", "/v1/batches/" + id + "/events");
  return r;
}

void Batches::Stop() {
  std::lock_guard lock(mutex_);
  for (const auto &[id, batch] : batches_) batch->Abort();
}

std::shared_ptr<Batch> Batches::Find(const std::string &id) {
  std::lock_guard lock(mutex_);
  const auto it = batches_.find(id);
  return it == batches_.end() ? nullptr : it->second;
}

}  // namespace zvapi

#include "api/reply.h"

#include <cctype>

#include "zomvara.h"

namespace zvapi {

std::string Serialize(const Json &doc) {
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply JsonReply(unsigned status, const Json &body) {
  Reply r;
  r.status = status;
  r.body = Serialize(body);
  return r;
}

Reply ProblemReply(const Problem &p) {
  Json doc;
  doc["type"] = "urn:zomvara:problem:" + p.slug;
  doc["title"] = p.title;
  doc["status"] = p.status;
  if (!p.detail.empty()) doc["detail"] = p.detail;
  if (!p.field.empty()) doc["field"] = p.field;
  if (p.code >= 0) {
    doc["code"] = p.code;
    doc["message"] = zvcli::CodeText(p.code);
  }
  if (p.reason != 0) {
    doc["reason"] = p.reason;
    doc["reason_text"] = p.reasonText;
  }
  Reply r = JsonReply(p.status, doc);
  r.contentType = "application/problem+json";
  if (p.retryAfter > 0) r.headers.emplace_back("Retry-After", std::to_string(p.retryAfter));
  return r;
}

Reply BadInput(unsigned status, const std::string &field, const std::string &detail) {
  Problem p;
  p.status = status;
  p.slug = status == 400 ? "bad-request" : "invalid-field";
  p.title = status == 400 ? "The request body is not a JSON object" : "A field has a bad value";
  p.field = field;
  p.detail = detail;
  return ProblemReply(p);
}

Reply NotFound(const std::string &detail) {
  Problem p;
  p.status = 404;
  p.slug = "not-found";
  p.title = "No such resource";
  p.detail = detail;
  return ProblemReply(p);
}

namespace {

std::string TimeField(const Json &body, const char *name, zvcli::DateTime &t) {
  if (!body.contains(name)) return std::string(name) + " is missing";
  if (!body[name].is_string())
    return std::string(name) + " must be a text YYYY-MM-DDTHH:MM (local time)";
  std::string text = body[name].get<std::string>();
  if (text.size() == 19 && text[16] == ':' && isdigit(static_cast<unsigned char>(text[17])) &&
      isdigit(static_cast<unsigned char>(text[18])))
    text.resize(16);
  if (text.size() != 16 || text[10] != 'T')
    return std::string(name) + " '" + body[name].get<std::string>() +
           "' is not a local time YYYY-MM-DDTHH:MM";
  return zvcli::CheckDateTime(name, text, t);
}

}  // namespace

std::optional<Reply> ReadStay(const Json &body, zvcli::DateTime &in, zvcli::DateTime &out) {
  if (auto why = TimeField(body, "check_in", in); !why.empty())
    return BadInput(422, "check_in", why);
  if (auto why = TimeField(body, "check_out", out); !why.empty())
    return BadInput(422, "check_out", why);
  if (!(in < out))
    return BadInput(
        422, "check_out",
        "check_out " + zvcli::IsoDate(out) + " is not after check_in " + zvcli::IsoDate(in));
  if (auto why = zvcli::CheckNotPast("check_out", out, false); !why.empty())
    return BadInput(422, "check_out", why);
  return std::nullopt;
}

Reply LibraryFailure(const std::string &what, int code, const zvcli::LastError &why) {
  Problem p;
  p.code = code;
  p.reason = why.reason;
  p.reasonText = why.text;
  const bool silent = why.reason == ZV_REASON_NO_ANSWER || why.reason == ZV_REASON_PORT ||
                      why.reason == ZV_REASON_PORT_BUSY || why.reason == ZV_REASON_NO_LINK;
  // Before the encoder and no-card answers: a write whose undo failed ends
  // with their codes, and the card left out may open a door.
  if (why.reason == ZV_REASON_CARD_LEFT) {
    p.status = 409;
    p.slug = "card-may-open";
    p.title = "The card may open a door";
    p.detail =
        "The write failed and the card could not be put back: lay that card on the encoder and "
        "cancel it (DELETE /v1/cards/current) before issuing another.";
  } else if (silent || code == ZV_RC_DEVICE_FAILED) {
    p.status = 503;
    p.slug = "encoder-unavailable";
    p.title = "The encoder did not answer or cannot be used now";
    p.detail = "Check that the encoder is connected and powered, then try again.";
    p.retryAfter = 5;
  } else if (code == ZV_RC_NO_CARD || why.reason == ZV_REASON_NO_CARD) {
    p.status = 404;
    p.slug = "no-card";
    p.title = "No card on the encoder";
    p.detail = "Lay a card on the encoder and try again.";
  } else if (code == ZV_RC_ALREADY_ISSUED) {
    p.status = 409;
    p.slug = "card-holds-data";
    p.title = "The card already holds data";
    p.detail = "Only a blank card is issued: cancel this card first, or lay a blank card.";
  } else if (code == ZV_RC_NEW_CARD) {
    p.status = 409;
    p.slug = "blank-card";
    p.title = "The card is blank";
    p.detail = what == "cancel" ? "There is nothing to cancel." : "Issue the card first.";
  } else if (code == ZV_RC_FOREIGN_CARD || code == ZV_RC_OTHER_ENCODER ||
             code == ZV_RC_AUTH_FAILED) {
    p.status = 422;
    p.slug = "foreign-card";
    p.title = "The card is not one this installation can use";
    p.detail = zvcli::CodeHint(code);
  } else if (why.reason == ZV_REASON_ARGUMENT) {
    p.status = 422;
    p.slug = "refused-by-library";
    p.title = "The library refused a value";
  } else {
    p.status = 500;
    p.slug = "library-failed";
    p.title = "The library failed";
    p.detail = "See reason_text; check the settings files and the register.";
  }
  return ProblemReply(p);
}

}  // namespace zvapi

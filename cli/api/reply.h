// What an endpoint answers, before it becomes an HTTP response: the status,
// a JSON body (or a problem document), and extra headers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "output.h"

namespace zvapi {

using Json = zvcli::Json;

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user;  // who asked, for the log; never sent
  // A stream of Server-Sent Events instead of the body: given a listener,
  // it hands it each chunk, then one call with `last` set.
  using Listener = std::function<void(const std::string &chunk, bool last)>;
  std::function<void(Listener)> stream;
};

// `doc` as JSON text. Headers and paths may carry bytes that are no UTF-8:
// they become U+FFFD instead of an exception that would end the service.
std::string Serialize(const Json &doc);

Reply JsonReply(unsigned status, const Json &body);

// An RFC 9457 problem document. `slug` names its type
// ("urn:zomvara:problem:SLUG"); `field` the input field at fault, if any.
struct Problem {
  unsigned status = 500;
  std::string slug, title, detail, field;
  int code = -1;  // the library's result code; -1: none
  int reason = 0;
  std::string reasonText;
  int retryAfter = 0;  // seconds; 0: no Retry-After
};
Reply ProblemReply(const Problem &p);

// A bad input: 422 naming the field (400 when the body is no JSON object).
Reply BadInput(unsigned status, const std::string &field, const std::string &detail);

// 404 for a path the service does not have.
Reply NotFound(const std::string &detail);

// check_in and check_out of a request body: local times YYYY-MM-DDTHH:MM
// (seconds may follow), the check-out after the check-in and not past.
// Returns the refusal naming the field, or nullopt with `in` and `out` set.
std::optional<Reply> ReadStay(const Json &body, zvcli::DateTime &in, zvcli::DateTime &out);

// The answer to a library result that is not a success, by its code and
// reason (zv_GetLastError's). `what` says what was asked ("issue", "read",
// "cancel").
Reply LibraryFailure(const std::string &what, int code, const zvcli::LastError &why);

}  // namespace zvapi

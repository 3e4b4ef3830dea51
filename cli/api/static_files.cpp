/*
 * Answers a request path from the table kApiFiles built into the program, with / standing for
 * /index.html, so no path reaches the disk. The first exact match becomes a reply, and HTML gets
 * two more security headers.
 */
#include "api/static_files.h"

#include <string_view>

#include "api_files.h"

namespace zvapi {

std::optional<Reply> StaticFile(const std::string &path) {
  const std::string name = path == "/" ? "/index.html" : path;
  for (const auto &file : kApiFiles) {
    if (name != file.path) continue;
    Reply r;
    r.body = file.content;
    r.contentType = file.type;
    r.headers.emplace_back("Cache-Control", "no-cache");
    // Compared at position 0 only, so a type with a suffix such as "text/html; charset=utf-8"
    // counts as HTML too.
    if (file.type.find("text/html") == 0) {
      // The page runs its own script only, and is never framed elsewhere.
      r.headers.emplace_back("Content-Security-Policy",
                             "default-src 'self'; frame-ancestors 'none'");
      r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace zvapi

// The debug trace a user switches on with ZOMVARA_DEBUG: one line per export
// call with its result and the failure it noted. "1" writes to standard
// error; any other value but "0" names a file the lines are appended to.
#pragma once

#include <string>
#include <string_view>

namespace zv {

bool TraceOn();

// "zomvara: <name> = <result>", then the calling thread's last failure when
// one was noted, with passwords redacted.
void TraceExport(std::string_view name, std::string_view result);

// `text` with the values of Pwd= and Password= (any case, up to the next ';'
// or line end) replaced by "***".
std::string Redacted(std::string_view text);

}  // namespace zv

// How the tool reports: text for people, --json for scripts; a failure is
// explained with the library's own text for its code and what to do.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zvcli {

using Json = nlohmann::ordered_json;

struct Output {
  bool json = false;
};

// The text of a result code: the library's own (GB2312, shown in UTF-8) or,
// for codes it has none for, ours.
std::string CodeText(int code);
// What a user can do about a result code of a card operation.
std::string CodeHint(int code);

// Prints `fields` and the outcome; returns the process exit code (`code`).
// A non-zero code is explained on standard error (and in the JSON object),
// with `message` instead of the code's own text where the code means
// something else for this command.
int Emit(const Output &out, std::string_view command, int code, const Json &fields,
         std::string_view failureHint = {}, std::string_view message = {});

// GB2312 (the library's texts) to UTF-8 and back.
std::string FromGb(std::string_view gb);
std::string ToGb(std::string_view utf8);

}  // namespace zvcli

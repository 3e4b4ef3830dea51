// A compiled message catalogue (gettext's .mo format) read from memory: the
// tool's Chinese messages where there is no gettext (Windows), taken from a
// resource of the program itself.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

namespace zvcli {

class Catalogue {
 public:
  // The catalogue in `bytes`, which must outlive it; none when `bytes` is
  // not a whole catalogue (any table or text outside it, an unknown magic).
  static std::optional<Catalogue> Parse(std::string_view bytes);

  // The translation of `msgid`, or null when the catalogue has none.
  const char *Find(std::string_view msgid) const;

 private:
  std::unordered_map<std::string_view, const char *> texts_;
};

}  // namespace zvcli

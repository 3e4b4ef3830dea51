#include "platform/catalogue.h"

#include <cstdint>

namespace zvcli {
namespace {

constexpr uint32_t kMagic = 0x950412de;

// The catalogue's 32-bit words, in the byte order its magic shows.
class Words {
 public:
  explicit Words(std::string_view bytes) : bytes_(bytes) {}

  std::optional<uint32_t> At(uint64_t offset) const {
    if (offset + 4 > bytes_.size()) return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes_.data() + offset);
    return swapped_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                    : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }

  bool ReadMagic() {
    if (At(0) == kMagic) return true;
    swapped_ = true;
    return At(0) == kMagic;
  }

  // Entry `i` of the string table at `table`: a text ending in its NUL.
  std::optional<std::string_view> Text(uint32_t table, uint32_t i) const {
    const uint64_t entry = table + uint64_t{i} * 8;
    const auto length = At(entry), offset = At(entry + 4);
    if (!length || !offset || uint64_t{*offset} + *length >= bytes_.size() ||
        bytes_[*offset + *length] != '\0') {
      return std::nullopt;
    }
    return bytes_.substr(*offset, *length);
  }

 private:
  std::string_view bytes_;
  bool swapped_ = false;
};

}  // namespace

std::optional<Catalogue> Catalogue::Parse(std::string_view bytes) {
  Words words(bytes);
  if (!words.ReadMagic()) return std::nullopt;
  const auto revision = words.At(4), count = words.At(8), originals = words.At(12),
             translations = words.At(16);
  // Major revisions 0 and 1 share the tables read here.
  if (!revision || (*revision >> 16) > 1 || !count || !originals || !translations) {
    return std::nullopt;
  }
  Catalogue catalogue;
  for (uint32_t i = 0; i < *count; ++i) {
    const auto original = words.Text(*originals, i), translation = words.Text(*translations, i);
    if (!original || !translation) return std::nullopt;
    // A plural entry holds its forms one after another: the first is the
    // message and its translation. The empty message is the header.
    const std::string_view id = original->substr(0, original->find('\0'));
    if (id.empty() || translation->empty()) continue;
    catalogue.texts_.emplace(id, translation->data());
  }
  return catalogue;
}

const char *Catalogue::Find(std::string_view msgid) const {
  const auto found = texts_.find(msgid);
  return found == texts_.end() ? nullptr : found->second;
}

}  // namespace zvcli

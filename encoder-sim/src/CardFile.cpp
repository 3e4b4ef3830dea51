// Reading and writing card dumps.
#include "encoder-sim/CardFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Hex.h"

namespace zv::sim {
namespace fs = std::filesystem;

DumpFormat FormatOfPath(const fs::path &path) {
  std::string ext = path.extension().string();
  for (auto &c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext == ".eml" ? DumpFormat::Eml : DumpFormat::Raw;
}

std::string ToEml(const Card &card) {
  std::string out;
  for (int b = 0; b < card.blockCount(); ++b) {
    if (b > 0) out += '\n';  // no newline after the last block, as Proxmark3 writes it
    out += HexBytes(card.block(b), "", true);
  }
  return out;
}

Card FromEml(std::string_view text) {
  std::vector<uint8_t> bytes;
  int lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto block = ParseHex(line);
    if (!block || block->size() != 16)
      throw std::invalid_argument("line " + std::to_string(lineNo) +
                                  ": expected a block of 32 hexadecimal digits");
    bytes.insert(bytes.end(), block->begin(), block->end());
  }
  if (bytes.size() != 1024 && bytes.size() != 4096)
    throw std::invalid_argument(std::to_string(bytes.size() / 16) +
                                " blocks found; a 1K card has 64 and a 4K card 256");
  return Card::FromBytes(bytes);
}

Card LoadCard(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open card file " + path.string() + ": " +
                             std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  std::string data = s.str();
  try {
    auto raw = std::span(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    if (FormatOfPath(path) == DumpFormat::Eml) return FromEml(data);
    // Text in a file with a raw name is taken for a text dump.
    if (data.size() == 1024 || data.size() == 4096 || data.find('\0') != std::string::npos)
      return Card::FromBytes(raw);
    return FromEml(data);
  } catch (const std::invalid_argument &e) {
    throw std::runtime_error("card file " + path.string() + ": " + e.what());
  }
}

void SaveCard(const Card &card, const fs::path &path, std::optional<DumpFormat> format) {
  DumpFormat f = format ? *format : FormatOfPath(path);
  std::string data =
      f == DumpFormat::Eml ? ToEml(card) : std::string(card.bytes().begin(), card.bytes().end());
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw std::runtime_error("cannot write card file " + path.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write card file " + path.string() + ": " + ec.message());
  }
}

}  // namespace zv::sim

// What several fuzz targets share: a scratch folder for the files a target
// writes, and the cutting of one input into parts.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zvfuzz {

// A folder of this process, made on first use and removed at exit. It becomes
// the current directory, and the system folder and the registry file of the
// library point into it, so a target never touches a real installation.
inline const std::filesystem::path &ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "zv-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    const std::filesystem::path made = name;
    std::filesystem::current_path(made);
    ::setenv("ZOMVARA_SYSTEM_DIR", made.c_str(), 1);
    ::setenv("ZOMVARA_REGISTRY", (made / "registry.ini").c_str(), 1);
    static const struct Remove {
      std::filesystem::path path;
      ~Remove() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } remove{made};
    return made;
  }();
  return dir;
}

inline void WriteFile(const std::filesystem::path &path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The input cut at each `separator` into at most `parts` pieces (the last
// piece keeps any further separators); missing pieces are empty.
inline std::vector<std::string_view> Split(std::string_view input, char separator, size_t parts) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < parts) {
    const size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  pieces.push_back(input);
  pieces.resize(parts);
  return pieces;
}

inline std::string_view AsText(const uint8_t *data, size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

}  // namespace zvfuzz

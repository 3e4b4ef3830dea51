// Any file content parses as a profile, and a write keeps it readable.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The process id keeps fuzzing processes that run side by side off each other's file.
  static const std::string path = "/tmp/zv-fuzz-profile-" + std::to_string(::getpid()) + ".ini";
  {
    // The inner scope closes the stream, so the bytes are flushed before Load opens the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  using zv::platform::ProfileFile;
  const ProfileFile before = ProfileFile::Load(path);
  const std::string value = before.ReadString("sys", "com", "");
  if (value.size() > zv::kProfileValueMax) std::abort();
  // The result is dropped: any number will do, as long as arbitrary text neither crashes nor
  // throws.
  before.ReadInteger("sys", "sector", 11);
  zv::platform::WriteProfileString(path, "sys", "com", "7");
  // Loads again from disk, so the check covers the written file, however malformed the input was.
  if (ProfileFile::Load(path).ReadString("sys", "com", "") != "7") std::abort();
  ::unlink(path.c_str());
  return 0;
}

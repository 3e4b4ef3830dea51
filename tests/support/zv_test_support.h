// Fixtures and helpers shared by the test suites.
//
// Every test that touches the library's files runs inside a fresh temporary
// folder: it becomes the current directory (where sys.ini, card.ini and the
// database live), its "system" subfolder stands in for the system folder of
// SetCard.ini and ic.ini, and "registry.ini" holds the registry.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zvtest {

class TempWorkdir {
 public:
  TempWorkdir();
  ~TempWorkdir();
  TempWorkdir(const TempWorkdir &) = delete;
  TempWorkdir &operator=(const TempWorkdir &) = delete;

  const std::filesystem::path &path() const { return dir_; }
  std::filesystem::path systemDir() const { return dir_ / "system"; }
  std::filesystem::path registryFile() const { return dir_ / "registry.ini"; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// A gtest fixture owning a TempWorkdir for the length of one test.
class WorkdirTest : public ::testing::Test {
 protected:
  TempWorkdir workdir_;
};

void WriteFile(const std::filesystem::path &path, std::string_view content);
std::string ReadFile(const std::filesystem::path &path);
bool FileExists(const std::filesystem::path &path);

// UTF-8 <-> GB2312, for comparing the library's texts with readable literals.
std::string Gb(std::string_view utf8);
std::string Utf8(std::string_view gb2312);

}  // namespace zvtest

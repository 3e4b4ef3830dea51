// Profile files and what only POSIX has: FIFOs and devices must not be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/failure.h"
#include "platform/profile.h"
#include "zv_test_support.h"

namespace zv::platform {
namespace {

using zvtest::WriteFile;

class ProfilePosixTest : public zvtest::WorkdirTest {};

TEST_F(ProfilePosixTest, OnlyRegularFilesUpToOneMebibyteAreRead) {
  // A FIFO would hold the load until some writer came; a device never ends.
  ASSERT_EQ(::mkfifo("fifo.ini", 0600), 0);
  std::filesystem::create_symlink("/dev/zero", "zero.ini");
  WriteFile("largest.ini", "[s]\nk=v\n" + std::string(kProfileFileMax - 8, ';'));
  WriteFile("too-large.ini", "[s]\nk=v\n" + std::string(kProfileFileMax - 7, ';'));
  for (const char *refused : {"fifo.ini", "zero.ini", "too-large.ini"}) {
    EXPECT_THROW(ProfileFile::Load(refused), Failure) << refused;
    EXPECT_THROW(WriteProfileString(refused, "s", "k", "w"), Failure) << refused;
  }
  EXPECT_EQ(std::filesystem::file_size("too-large.ini"), kProfileFileMax + 1);
  EXPECT_EQ(ProfileFile::Load("largest.ini").ReadString("s", "k", ""), "v");
}

}  // namespace
}  // namespace zv::platform

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "CardFileSystem.h"

namespace telvoro::os {
namespace {

std::string EnvPath(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : "";
}

std::string HomeFolder() {
  std::string home = EnvPath("HOME");
  if (!home.empty()) return home;
  const passwd *pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path CardFilePath() {
  const char *card = std::getenv("TELVORO_CARD");
  if (card != nullptr && card[0] != '\0') return card;
  std::string config = EnvPath("XDG_CONFIG_HOME");
  if (config.empty()) config = HomeFolder() + "/.config";
  return config + "/telvoro/card.txt";
}

std::filesystem::path TracePath() {
  const char *path = std::getenv("TELVORO_TRACE");
  return path != nullptr ? path : "";
}

ReadState ReadHead(const std::filesystem::path &path, std::size_t limit, std::string *data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadState::kAbsent : ReadState::kFailed;
  char buf[512];
  while (data->size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadState::kFailed;
    }
    if (n == 0) break;
    data->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ReadState::kRead;
}

bool WriteWhole(const std::filesystem::path &path, std::string_view content) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

void AppendLine(const std::filesystem::path &path, std::string_view line) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteAll(fd, line);
    close(fd);
  }
}

}  // namespace telvoro::os

// zomvara db: a new register from the schema, rooms added to it, and the
// library accepting what it makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "register/queries.h"
#include "register_support.h"
#include "zv_test_support.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace {

using zvtest::Register;

// status keeps -1 when the pipe or the start fails or a signal ends the program, so such a run
// cannot pass for an exit status, which is never negative.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs `zomvara db` with `args`, no shell involved, its messages in English.
Outcome RunDb(std::vector<std::string> args) {
  // The strings are complete before their addresses are taken below. Inserting later could move
  // them and leave argv with dangling pointers.
  args.insert(args.begin(), {ZV_CLI_PATH, "db"});
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"LC_ALL=C", "LANGUAGE="};
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The inherited settings are left out, not just preceded by the new ones, because which of two
    // entries with the same name counts is not fixed.
    if (!entry.starts_with("LC_ALL=") && !entry.starts_with("LANGUAGE=")) env.emplace_back(entry);
  }
  // Built in a second pass, since env may move its strings while it still grows.
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams share one pipe, so a test can search output without knowing which stream a
  // message went to.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end before it reads. While that end is open, read never
  // reports the end of the data and the loop below would hang.
  close(pipeFds[1]);
  Outcome outcome;
  char buffer[512];
  ssize_t n;
  // Output is read to its end before waitpid. Waiting first could block both sides: the program on
  // a full pipe, the test on the program.
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // pid means something only when the start succeeded, so rc is tested first.
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  return outcome;
}

class DarnexDb : public zvtest::WorkdirTest {};

TEST_F(DarnexDb, CreatesARegisterTheLibraryOpens) {
  const Outcome made = RunDb({"create"});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(made.output, "created: Darnex.db\n");
  Register reg;
  EXPECT_EQ(reg.Text("pragma journal_mode"), "wal");
  EXPECT_EQ(reg.Int("pragma user_version"), 1);
  // Neither count can be negative, so a sum of 0 means that both tables are empty. A missing table
  // would fail the query itself.
  EXPECT_EQ(reg.Int("select count(*) from room") + reg.Int("select count(*) from issue_card_log"),
            0);
  EXPECT_NO_THROW(zv::TDataM(zv::RegisterOptions{}));
  // No half-made file is left behind.
  for (const auto &entry : std::filesystem::directory_iterator(".")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".darnex")) << entry.path();
  }
}

TEST_F(DarnexDb, NeverReplacesAnExistingFile) {
  zvtest::WriteFile("Darnex.db", "precious");
  // An empty file counts as existing too, so the refusal cannot depend on the file having content.
  zvtest::WriteFile("other.db", "");
  for (const char *file : {"Darnex.db", "other.db"}) {
    const Outcome again = RunDb({"create", file});
    EXPECT_EQ(again.status, 73) << file;  // EX_CANTCREAT
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
  }
  EXPECT_EQ(zvtest::ReadFile("Darnex.db"), "precious");
  // A folder that does not exist gives the same status as a file already there, and no folder is
  // expected to be made on the way.
  EXPECT_EQ(RunDb({"create", "no/such/folder/x.db"}).status, 73);
}

TEST_F(DarnexDb, AddsRoomsExactlyAsGiven) {
  ASSERT_EQ(RunDb({"create"}).status, 0);
  // The rows run in order on one register, so the second "101" is refused because the first was
  // stored. Status 65 stands for values that were understood but not accepted, such as 256, and 64
  // for a command line that cannot be read, such as "3x" or a missing number.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"add-room", "101", "1", "2", "3"}, 0},
      {{"add-room", "--max", "4", "--status", "room_dirty", "102", "1", "2", "4"}, 0},
      {{"add-room", "x'); drop table room; --", "0", "0", "255"}, 0},
      {{"add-room", "房间", "1", "2", "5", "-f", "Darnex.db"}, 0},
      {{"add-room", "101", "1", "2", "3"}, 65},  // already there (EX_DATAERR)
      {{"add-room", "103", "256", "2", "3"}, 65},
      {{"add-room", "103", "1", "-1", "3"}, 65},  // a negative number, outside 0-255
      {{"add-room", "103", "1", "2", "3x"}, 64},  // EX_USAGE
      {{"add-room", "", "1", "2", "3"}, 65},
      {{"add-room", "103", "1", "2"}, 64},
      {{"add-room", "103", "1", "2", "3", "-f", "missing.db"}, 66},  // EX_NOINPUT
  };
  for (const auto &c : cases) {
    const Outcome outcome = RunDb(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[1] << ": " << outcome.output;
  }
  Register reg;
  // Ordering by rowid lists the rooms as they were added, and a null max_num shows as "-". Room
  // 102 reads 102|1|2|4|4|0|room_dirty: building 1, floor 2, room 4, maximum 4, no cards. Four
  // rooms in all show that the refused rows left nothing behind.
  EXPECT_EQ(reg.Text("select group_concat(room_no || '|' || building_id || '|' || floor || '|' "
                     "|| room_no_id || '|' || ifnull(max_num, '-') || '|' || card_num || '|' || "
                     "room_status_code, ' ; ') from (select * from room order by rowid)"),
            "101|1|2|3|-|0|room_empty ; 102|1|2|4|4|0|room_dirty ; x'); drop table room; "
            "--|0|0|255|-|0|room_empty ; 房间|1|2|5|-|0|room_empty");
  // Naming a file that does not exist must not create it.
  EXPECT_FALSE(zvtest::FileExists("missing.db"));

  const Outcome listed = RunDb({"rooms"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.output.find("room_dirty"), std::string::npos) << listed.output;
}

}  // namespace

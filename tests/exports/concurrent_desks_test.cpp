// Several front desks issuing at once against one PostgreSQL register, each
// a process of its own with its own simulated encoder, as in a hotel with
// several desks. Every card must end up in the log and in its room's count:
// a lost update is a wrong count.
//
// The parent test starts the desks as copies of this program running only
// DeskProcess.IssuesItsCards, which does nothing unless started so.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "register_support.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

extern char **environ;

namespace {

using zvtest::Lp;

constexpr int kDesks = 4;
// Each card of a desk is issued for a room of its own, then re-issued for
// the next room: the desks share the rooms, and a re-issue locks two.
constexpr int kCardsPerDesk = 6;

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : "";
}

// One desk: its cards go out for rooms 1-6, then come back and are issued
// for the next room, which cancels their first records.
class DeskProcess : public zvtest::SimulatedEncoderTest {
 protected:
  static void OnMessage(const char *text, const char *, int, void *context) {
    auto *self = static_cast<DeskProcess *>(context);
    if (std::string_view(text).starts_with(zvtest::Gb("共发行"))) self->NextCard();
  }

  void NextCard() {
    if (next_ > 0) deck_[next_ - 1] = sim().card().value();
    sim().placeCard(deck_[next_ % deck_.size()]);
    ++next_;
  }

  std::vector<zv::sim::Card> deck_;
  size_t next_ = 0;
};

TEST_F(DeskProcess, IssuesItsCards) {
  const std::string connection = Env("ZV_TEST_DESK_CONNECTION");
  if (connection.empty()) GTEST_SKIP() << "started by ConcurrentDesks only";
  const int desk = std::stoi(Env("ZV_TEST_DESK_ID"));
  WriteSysIni("", "[register]\nconnection=" + connection + "\n");
  zv::sim::MintOptions options = MintOptionsForThisSite();
  for (int i = 0; i < kCardsPerDesk; ++i) {
    options.uid = zv::sim::Uid{0xDE, static_cast<uint8_t>(desk), 0x00, static_cast<uint8_t>(i)};
    deck_.push_back(zv::sim::Card::Mint(options));
  }
  zv_SetMessageHandler(&DeskProcess::OnMessage, this);
  std::string first, second;
  for (int i = 0; i < kCardsPerDesk; ++i) {
    first += std::string(i > 0 ? "," : "") + std::to_string(i + 1);
    second += std::string(i > 0 ? "," : "") + std::to_string((i + 1) % kCardsPerDesk + 1);
  }
  // Times of the desk's own: no two desks' cards have the same content.
  const double in = 46000.5 + desk, out = 46001.5 + desk;
  EXPECT_EQ(MoreRoom(Lp(first), Lp("guest"), Lp("desk"), 0, in, out), kCardsPerDesk);
  deck_.back() = sim().card().value();
  next_ = 0;
  // A stay of its own too: a card's content names it in the register.
  EXPECT_EQ(MoreRoom(Lp(second), Lp("guest"), Lp("desk"), 0, in, out + 0.25), kCardsPerDesk);
  zv_SetMessageHandler(nullptr, nullptr);
}

TEST(ConcurrentDesks, NoCardIsLostWhenDesksIssueAtOnce) {
  if (zvtest::TestBackend() != zvtest::Backend::kPostgres) {
    GTEST_SKIP() << "desks on several machines share a server register";
  }
  zvtest::TempWorkdir dir;
  zvtest::CreateRegister();
  zvtest::Register reg;
  for (int r = 1; r <= kCardsPerDesk; ++r) reg.AddRoom(std::to_string(r), 1, 1, r);

  std::vector<pid_t> desks;
  for (int d = 0; d < kDesks; ++d) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("ZV_TEST_DESK_CONNECTION=" + zvtest::TestConnection());
    env.push_back("ZV_TEST_DESK_ID=" + std::to_string(d));
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DeskProcess.IssuesItsCards";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);
    desks.push_back(pid);
  }
  for (pid_t pid : desks) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a desk failed: " << status;
  }

  const int cards = kDesks * kCardsPerDesk;
  EXPECT_EQ(reg.Int("select count(*) from issue_card_log"), 2 * cards);
  EXPECT_EQ(reg.Int("select count(*) from issue_card_log where card_status_code = 'GC_ISCANCEL'"),
            cards);
  for (int r = 1; r <= kCardsPerDesk; ++r) {
    // Each room's count is exactly its valid guest cards: no update lost.
    const std::string room = "'" + std::to_string(r) + "'";
    EXPECT_EQ(reg.Int("select card_num from room where room_no = " + room), kDesks) << room;
    EXPECT_EQ(reg.Int("select count(*) from issue_card_log where room_no = " + room +
                      " and card_status_code = 'GC_AVAILABLE'"),
              kDesks)
        << room;
  }
  EXPECT_EQ(reg.Int("select sum(card_num) from room"), cards);
}

}  // namespace

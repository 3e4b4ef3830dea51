// What the zomvara tool refuses before the library writes a card, and the
// conventions of a command-line tool: exit statuses, help, streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zomvara_tool.h"

namespace {

using zvtest::Contains;
using zvtest::ToolRun;
using zvtest::ZomvaraTool;

struct Refusal {
  const char *args;
  const char *names;  // what the message must name
};

// Values a card or the register cannot hold: exit 65, the field named, and
// the blank card on the encoder stays blank.
TEST_F(ZomvaraTool, RefusesWhatACardCannotHold) {
  // The batch rows need a register: without one the command stops with status 66 and never reaches
  // the refusal its row names.
  ASSERT_EQ(Tool("db create").status, 0);
  ASSERT_EQ(Tool("db add-room 101 1 2 3").status, 0);
  PlaceSiteCard({0x11, 0x22, 0x33, 0x44});
  // Room 300 and building 256 pass what one byte holds, 001002300 is 1-2-300 in nine digits split
  // by threes, 2402301200 is 30 February, and equal dates count as not after. Types 16 and 17 do
  // not survive on a card: T17 would come back as 17 - 16 = 1.
  const Refusal cases[] = {
      {"issue 1-2-300 2405061200 2405071200", "room 300 is outside 0-255"},
      {"issue 256-2-3 2405061200 2405071200", "building 256 is outside 0-255"},
      {"issue 001002300 2405061200 2405071200", "room 300 is outside 0-255"},
      {"issue 1-2-3 2405061200 \"1999-12-15 12:00\"", "check-out '1999-12-15 12:00'"},
      {"issue 1-2-3 \"2126-05-06 12:00\" \"2126-05-07 12:00\"", "years 2000-2099"},
      {"issue 1-2-3 2402301200 2405071200", "check-in '2402301200' is not a real date"},
      {"issue 1-2-3 2405071200 2405061200", "check-out 2024-05-06T12:00 is not after check-in"},
      {"issue 1-2-3 2405061200 2405061200", "is not after check-in"},
      {"issue 1-2-3 2405061200 2405071200", "check-out 2024-05-07T12:00 is already past"},
      {"issue-data \"T0|R1-2-3|D2405061200|O2405071200\"",
       "check-out O 2024-05-07T12:00 is already past"},
      {"issue-data \"T0|R1-2-3\"", "the issue command has no check-out O"},
      {"issue-data \"T0|R1-2-300|D2405061200|O2405071200\"", "room 300 is outside 0-255"},
      {"issue-data \"T0|R1-2-3|D2413061200|O2405071200\"", "check-in D '2413061200'"},
      {"issue-data \"T0|R1-2-3|D2405061200|o2402301200\"", "check-out O '2402301200'"},
      {"issue-data \"T18|R1-2-3\"", "card type T'18'"},
      {"issue-data \"T16|R1-2-3\"", "card type T16 cannot be told apart on a card"},
      {"issue-data \"T17|R1-2-3\"", "it would read back as type 1"},
      {"batch-card --room 101 --guest Li --check-in 2405061200 --check-out "
       "\"1999-12-15 12:00\"",
       "check-out '1999-12-15 12:00'"},
      {"batch-rooms --rooms 101 --guest Li --check-in 2405071200 --check-out 2405061200",
       "is not after check-in"},
      {"batch-card --room 101 --guest \"Li 🏨\" --check-in 2405061200 --check-out 2405071200",
       "guest 'Li 🏨' has characters that code page 936 (GBK) cannot hold: 🏨"},
      {"batch-card --room 101 --guest Li --operator \"Ann ☃\" --check-in 2405061200 "
       "--check-out 2405071200",
       "operator 'Ann ☃'"},
      {"batch-card --room 909 --guest Li --check-in 2405061200 --check-out 2405071200",
       "rooms not in the register: 909"},
      {"batch-rooms --rooms 101,707 --guest Li --check-in 2405061200 --check-out 2405071200",
       "rooms not in the register: 707"},
  };
  for (const Refusal &c : cases) {
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, 65) << c.args << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, c.names)) << c.args << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, "Nothing was written")) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
  }
  // None of these commands clears a card, so one written by any row would still show here; a
  // single check after the loop is enough.
  ExpectBlankCard();
  // The register must be as untouched as the card: a batch row that stopped after booking would
  // leave a card counted against room 101.
  EXPECT_EQ(Json("db rooms", 0)["rooms"][0]["cards"], 0);

  // The same refusal read as JSON: `code` repeats the exit status, and the offending field is
  // named in `error`.
  const auto json = Json("issue 1-2-300 2405061200 2405071200", 65);
  EXPECT_EQ(json["code"], 65);
  EXPECT_TRUE(Contains(json["error"], "room 300"));
  EXPECT_TRUE(json["message"].is_string());
}

TEST_F(ZomvaraTool, AllowPastIssuesACardThatIsExpiredFromTheStart) {
  PlaceSiteCard({0x11, 0x22, 0x33, 0x45});
  // Check-out lies a day before check-in and both are long past; without the flag either would end
  // in status 65, as in the table of refusals.
  const ToolRun run = Tool("issue --allow-past 1-2-3 2405071200 2405061200");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Json("read --as room", 0)["check_out"], "2024-05-06T12:00");
}

TEST_F(ZomvaraTool, UsageErrorsExit64WithTheToolsName) {
  // The rows fail at different depths: a missing argument, an unknown value, an unknown option, no
  // command at all, and two commands without the rest they need.
  for (const char *args :
       {"issue 1-2-3", "read --as colour", "read --no-such-option", "", "db", "serve"}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 64) << args << "\n" << run.err;
    // rfind from position 0 can only match at the very start, so 0 means that the text begins with
    // the tool's name, and npos that it does not.
    EXPECT_EQ(run.err.rfind("zomvara: ", 0), 0u) << args << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, "Run 'zomvara help")) << args << "\n" << run.err;
    EXPECT_EQ(run.out, "") << args;
  }
  const ToolRun typo = Tool("isue 1-2-3");
  EXPECT_EQ(typo.status, 64);
  EXPECT_TRUE(Contains(typo.err, "'isue' is not a zomvara command; did you mean 'issue'?"))
      << typo.err;
  EXPECT_TRUE(Contains(Tool("setings").err, "did you mean 'settings'?"));
  const auto json = Json("isue", 64);
  EXPECT_EQ(json["code"], 64);
  EXPECT_TRUE(json["error"].is_string());
}

TEST_F(ZomvaraTool, HelpVersionAndGlobalOptionsAfterTheCommand) {
  const ToolRun help = Tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Usage: zomvara [OPTIONS] SUBCOMMAND")) << help.out;
  // The two spaces before a name and the one after keep names apart: without them `issue` would be
  // found in `issue-data`.
  for (const char *command :
       {"read", "issue", "issue-data", "issue-json", "cancel", "records", "restore", "beep",
        "serve", "batch-card", "batch-rooms", "db", "ports", "settings", "init", "help"}) {
    EXPECT_TRUE(Contains(help.out, std::string("  ") + command + " ")) << command;
  }
  for (const char *code : {"  64  usage", "  65  refused", "  1   no card", "  10  "})
    EXPECT_TRUE(Contains(help.out, code)) << code;

  const ToolRun version = Tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.out, "zomvara 2.0.0")) << version.out;
  EXPECT_TRUE(Contains(version.out, "KV-ALL-Ver2.0")) << version.out;

  const ToolRun issueHelp = Tool("help issue");
  EXPECT_EQ(issueHelp.status, 0);
  EXPECT_TRUE(Contains(issueHelp.out, "Usage: zomvara issue [OPTIONS] room check-in check-out"))
      << issueHelp.out;
  EXPECT_TRUE(Contains(issueHelp.out, "--allow-past"));
  EXPECT_TRUE(Contains(Tool("help db rooms").out, "Usage: zomvara db rooms"));
  EXPECT_EQ(Tool("help nothing").status, 64);

  // --json and -C after the command.
  ASSERT_TRUE(std::filesystem::create_directory("desk"));
  const ToolRun after = Tool("info --json");
  EXPECT_EQ(nlohmann::json::parse(after.out)["library"], "KV-ALL-Ver2.0");
  EXPECT_EQ(Tool("db create -C desk").status, 0);
  EXPECT_TRUE(zvtest::FileExists("desk/Darnex.db"));
}

// Standard output carries the data alone: success words, notes and
// warnings go to standard error.
TEST_F(ZomvaraTool, StandardOutputCarriesOnlyTheData) {
  const ToolRun settings = Tool("settings");
  EXPECT_EQ(settings.status, 0) << settings.err;
  // parse takes the whole of standard output and throws on a stray word, so this line also shows
  // that no note got in.
  EXPECT_EQ(nlohmann::json::parse(settings.out)["sys"]["com"], 3);

  PlaceSiteCard({0x21, 0x22, 0x23, 0x24});
  // A card has to be issued first: on a blank one cancel ends with 7 instead.
  ASSERT_EQ(Tool("issue --allow-past 1-2-3 2405061200 2405071200").status, 0);
  const ToolRun cancel = Tool("cancel");
  EXPECT_EQ(cancel.status, 0);
  EXPECT_EQ(cancel.out, "");
  EXPECT_TRUE(Contains(cancel.err, "success")) << cancel.err;
}

TEST_F(ZomvaraTool, MissingSystemFilesAreWarnedAbout) {
  // The fixture's system folder has neither file.
  const ToolRun run = Tool("settings");
  EXPECT_TRUE(Contains(
      run.err, "warning: " + (workdir_.systemDir() / "SetCard.ini").string() + " is missing"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "ic.ini is missing"));
  // `init` without a folder lays its files under the current one, while the tool looks in the
  // fixture's system folder, so both files are copied there before the second look.
  EXPECT_EQ(Tool("init").status, 0);
  zvtest::WriteFile(workdir_.systemDir() / "SetCard.ini", zvtest::ReadFile("system/SetCard.ini"));
  zvtest::WriteFile(workdir_.systemDir() / "ic.ini", zvtest::ReadFile("system/ic.ini"));
  EXPECT_FALSE(Contains(Tool("settings").err, "warning")) << Tool("settings").err;
}

// What a command did, said plainly.
TEST_F(ZomvaraTool, MessagesSayWhatHappened) {
  PlaceSiteCard({0x31, 0x32, 0x33, 0x34});
  const ToolRun cancel = Tool("cancel");
  EXPECT_EQ(cancel.status, 7);
  EXPECT_TRUE(Contains(cancel.err, "the card is blank already: there was nothing to cancel"))
      << cancel.err;
  EXPECT_FALSE(Contains(cancel.err, "issue it first"));

  const ToolRun collect = Tool("collect");
  EXPECT_EQ(collect.status, 69);
  EXPECT_TRUE(Contains(collect.err, "Quarvel.exe is not there")) << collect.err;

  // Nothing in this test creates the register, which ends the batch with 66 rather than the 65 of
  // a refused value.
  const ToolRun batch =
      Tool("batch-card --room 101 --guest Li --check-in 2405061200 --check-out 2405071200");
  EXPECT_EQ(batch.status, 66);
  EXPECT_TRUE(Contains(batch.err, "the register cannot be used: no card was written")) << batch.err;

  zvtest::WriteFile("not-a-tty", "x");
  // Three entries for three kinds: the fixture's pseudo-terminal, a file that exists but is no
  // serial device, and a path with nothing behind it.
  zvtest::WriteFile("sys.ini",
                    "[ports]\nCOM3=" + (workdir_.path() / "com3").string() +
                        "\nCOM4=/etc/passwd\nCOM5=" + (workdir_.path() / "gone").string() + "\n");
  const auto ports = Json("ports", 0)["devices"];
  std::map<std::string, std::string> kinds;
  // Keyed by path, so the order of the devices does not matter; a path that was not reported reads
  // as an empty kind and fails its comparison.
  for (const auto &d : ports) kinds[d["path"]] = d["kind"];
  EXPECT_EQ(kinds["/etc/passwd"], "not a serial device");
  EXPECT_EQ(kinds[(workdir_.path() / "gone").string()], "missing");
  EXPECT_EQ(kinds[(workdir_.path() / "com3").string()], "pty");
}

TEST_F(ZomvaraTool, RestoreTakesOnlyASiteKeyCard) {
  StoreSiteKey({1, 2, 3, 1});
  PlaceSiteCard({0x41, 0x42, 0x43, 0x44});
  ASSERT_EQ(Tool("issue --allow-past 1-2-3 2405061200 2405071200").status, 0);
  const ToolRun guest = Tool("restore");
  EXPECT_EQ(guest.status, 65);
  EXPECT_TRUE(Contains(guest.err, "a guest card (type 0) for room 1-2-3")) << guest.err;
  EXPECT_TRUE(Contains(guest.err, "not a site-key card"));
  EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{1, 2, 3, 1}));

  // A site-key card made on the hotel's desk carries key 9-8-7.
  StoreSiteKey({9, 8, 7, 9});
  PlaceSiteCard({0x41, 0x42, 0x43, 0x45});
  ASSERT_EQ(Tool("issue-data --allow-past T12").status, 0);
  StoreSiteKey({1, 2, 3, 1});
  const ToolRun restored = Tool("restore");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{9, 8, 7, 9}));
}

// A new desk's first open makes a key of its own; the restore replaces it at
// once, so the notice that asks for a restore must not follow.
TEST_F(ZomvaraTool, ARestoreOnANewDeskDoesNotAskForARestore) {
  StoreSiteKey({9, 8, 7, 9});
  PlaceSiteCard({0x41, 0x42, 0x43, 0x46});
  ASSERT_EQ(Tool("issue-data --allow-past T12").status, 0);
  // The file goes only after the card is made, since the card has to carry 9-8-7 and not a key
  // that a new desk makes for itself.
  std::filesystem::remove(workdir_.registryFile());
  const ToolRun restored = Tool("restore");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_FALSE(Contains(restored.err, "NEW site key")) << restored.err;
  EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{9, 8, 7, 9}));
}

TEST_F(ZomvaraTool, RecordsRefusesAGuestCardWithoutWalkingIt) {
  PlaceSiteCard({0x51, 0x52, 0x53, 0x54});
  ASSERT_EQ(Tool("issue --allow-past 1-2-3 2405061200 2405071200").status, 0);
  // Drops the requests of the issue, so that the count below is of `records` alone.
  ClearRequests();
  const ToolRun run = Tool("records");
  EXPECT_EQ(run.status, 65);
  EXPECT_TRUE(Contains(run.err, "a guest card (type 0) for room 1-2-3")) << run.err;
  EXPECT_TRUE(Contains(run.err, "holds no lock records"));
  EXPECT_LT(Requests().size(), 40u);  // a walk would authenticate every sector
}

TEST_F(ZomvaraTool, RecordsOfADataCardAsATable) {
  auto options = MintOptionsForThisSite();
  options.uid = zv::sim::Uid{1, 2, 3, 4};
  // The image lies in sector 11 but the record in block 2, which is sector 0, so the walk has to
  // authenticate outside the image's sector too.
  options.keyAllSectors = true;
  zv::sim::Card card = zv::sim::Card::Mint(options);
  zv::sim::Block first{}, second{}, record{};
  // Block 46 starts at image byte 17, so index 10 is byte 27. A bound of 5 takes in block 2, where
  // the record lies.
  second[10] = 5;  // image byte 27: the walk bound
  card.setBlock(45, first);
  card.setBlock(46, second);
  // Four bytes of lock number, then year less 2000, month, day, hour, minute and second, one
  // binary byte each: 24 is 2024 and prints as 18 hex in the RECORD column. The copy fills 10 of
  // the 16 bytes; the rest stay zero.
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 24, 5, 6, 12, 30, 45};
  std::copy(std::begin(bytes), std::end(bytes), record.begin());
  card.setBlock(2, record);
  sim().placeCard(card);
  const ToolRun run = Tool("records");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "LOCK      TIME                 RECORD\n"
            "01020304  2024-05-06T12:30:45  010203041805060C1E2D\n");
  const auto json = Json("records", 0);
  EXPECT_EQ(json["count"], 1);
  EXPECT_EQ(json["records"][0]["time"], "2024-05-06T12:30:45");
}

TEST_F(ZomvaraTool, InitLaysOutAnInstallationThatTheLibraryLoads) {
  const ToolRun run = Tool("init desk");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char *file :
       {"desk/sys.ini", "desk/system/SetCard.ini", "desk/system/ic.ini", "desk/Darnex.db"}) {
    EXPECT_TRUE(zvtest::FileExists(file)) << file;
  }
  EXPECT_TRUE(Contains(run.err, "export ZOMVARA_SYSTEM_DIR=")) << run.err;
  // Existing files are kept.
  zvtest::WriteFile("desk/sys.ini", "[sys]\ncom=7\n");
  // The second run finds the four files of the list above and counts them all as kept, so the
  // edited sys.ini still says com=7.
  const auto again = Json("init desk", 0);
  EXPECT_EQ(again["made"].size(), 0u);
  EXPECT_EQ(again["kept"].size(), 4u);
  EXPECT_EQ(zvtest::ReadFile("desk/sys.ini"), "[sys]\ncom=7\n");

  // The examples load with the library's defaults.
  ASSERT_EQ(Tool("init fresh").status, 0);
  // The variable names the new installation's system folder, so that its files are read and not
  // the fixture's. LC_ALL=C keeps the messages in English; a translated warning would slip past
  // the search for `warning`.
  const ToolRun loaded =
      Tool("--json -C fresh settings",
           "LC_ALL=C ZOMVARA_SYSTEM_DIR=" + (workdir_.path() / "fresh/system").string());
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_FALSE(Contains(loaded.err, "warning")) << loaded.err;
  const auto settingsJson = nlohmann::json::parse(loaded.out)["settings"];
  EXPECT_EQ(settingsJson["sys"]["com"], 3);
  EXPECT_EQ(settingsJson["sys"]["sector"], 11);
  EXPECT_EQ(settingsJson["sys"]["chainNo"], "12345678");
  // Eighteen entries are types 0 to 17, so index 17 is the last.
  EXPECT_EQ(settingsJson["card_types"].size(), 18u);
  EXPECT_EQ(settingsJson["card_types"][17]["card_name"], "GuestCard");
  EXPECT_EQ(settingsJson["code"]["GC_ISCANCEL"], "GC_ISCANCEL");
  EXPECT_EQ(settingsJson["error_texts"][109], "error109");
}

// The tool's own messages follow the locale (scripts/setup generates
// zh_CN.UTF-8); the library's own text stays beside them.
TEST_F(ZomvaraTool, MessagesFollowTheLocale) {
  const ToolRun chinese = Tool("issue 1-2-300 2405061200 2405071200", "LC_ALL=zh_CN.UTF-8");
  EXPECT_EQ(chinese.status, 65);
  EXPECT_TRUE(Contains(chinese.err, "房间 '1-2-300'：房间 300 超出 0-255"))
      << chinese.err << "\n(is the zh_CN.UTF-8 locale generated? scripts/setup does it)";
  EXPECT_TRUE(Contains(chinese.err, "没有写入任何内容。"));
  // LC_ALL outranks LANG, so the zh_CN text must win over zh_TW. No card lies on the encoder here,
  // which gives code 1, and the library's own words stand in the brackets.
  const ToolRun noCard = Tool("read", "LANG=zh_TW.UTF-8 LC_ALL=zh_CN.UTF-8");
  EXPECT_TRUE(Contains(noCard.err, "[无卡] (代码 1)")) << noCard.err;
  EXPECT_TRUE(Contains(noCard.err, "请把卡放到发卡器上再试。"));
  EXPECT_TRUE(Contains(Tool("--help", "LC_ALL=zh_CN.UTF-8").out, "  65  拒绝"));

  const ToolRun english = Tool("read", "LC_ALL=C.UTF-8");
  EXPECT_TRUE(Contains(english.err, "no card on the encoder [no card] (code 1)")) << english.err;
  EXPECT_TRUE(Contains(english.err, "Lay a card on the encoder and try again."));
  // A locale that is not generated falls back to English.
  EXPECT_TRUE(Contains(Tool("read", "LC_ALL=fr_FR.UTF-8").err, "Lay a card"));
}

// Bash completion and the man page are made from the tool's own help at
// build time.
TEST_F(ZomvaraTool, CompletionAndManPageComeFromTheHelp) {
  const std::filesystem::path built = std::filesystem::path(ZV_CLI_PATH).parent_path();
  const std::string script = (built / "zomvara.bash").string();
  ASSERT_TRUE(zvtest::FileExists(script));
  auto complete = [&](const std::string &words) {
    // Bash's completion state is set by hand: COMP_WORDS holds the words typed, COMP_CWORD the
    // index of the last, 2 for `zomvara help d`, and the function leaves its offers in COMPREPLY.
    // `words` stands inside single quotes, so a row must not contain one.
    const std::string command = "bash -c 'source " + script + "; COMP_WORDS=(" + words +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zomvara; echo "
                                "\"${COMPREPLY[*]}\"' > complete.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return zvtest::ReadFile("complete.txt");
  };
  ASSERT_TRUE(std::filesystem::create_directory("desk-folder"));
  // Both names start with `desk-f`, so the rows for `init desk-f` and `-C desk-f` show that just
  // the folder is offered there; `desk-fi` picks out the file.
  zvtest::WriteFile("desk-file.db", "");
  const std::pair<const char *, const char *> completions[] = {
      {"zomvara iss", "issue issue-data issue-json\n"},
      {"zomvara --json db r", "rooms\n"},
      {"zomvara read --as s", "summary serial\n"},
      {"zomvara help d", "db\n"},
      {"zomvara help db a", "add-room\n"},
      {"zomvara init desk-f", "desk-folder\n"},
      {"zomvara db create desk-fi", "desk-file.db\n"},
      {"zomvara db rooms -f desk-fi", "desk-file.db\n"},
      {"zomvara -C desk-f", "desk-folder\n"},
      {"zomvara --device desk-fi", "desk-file.db\n"},
  };
  // echo joins the offers with spaces and ends the line, so the expected texts fix the order of
  // the offers and close with a newline.
  for (const auto &[words, expected] : completions) EXPECT_EQ(complete(words), expected) << words;
  EXPECT_TRUE(Contains(complete("zomvara issue --"), "--allow-past"))
      << complete("zomvara issue --");

  const std::string man = zvtest::ReadFile(built / "zomvara.1");
  // roff writes a plain hyphen as `\-`, so the texts searched for carry the backslash.
  for (const char *part :
       {".TH ZOMVARA \"1\"", "batch\\-card", "ZOMVARA_SYSTEM_DIR", "64", "Exit status",
        ".SH COMMANDS", ".SS \"zomvara issue [OPTIONS] room check\\-in check\\-out\"",
        ".SS \"zomvara db rooms [OPTIONS]\"", "\\-\\-allow\\-past"}) {
    EXPECT_TRUE(Contains(man, part)) << part;
  }
  // The version is the title's; the library's does not stray into the text.
  EXPECT_FALSE(Contains(man, "KV\\-ALL")) << man;
}

}  // namespace

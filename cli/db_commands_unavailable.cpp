// The register commands where the tool is built without SQLite (Windows):
// `db` is there, and says why it cannot work; `init` makes no register.
#include "commands.h"

namespace zvcli {

void AddDbCommands(CLI::App &app, const Output &out, RoomOptions & /*o*/, int &exitCode) {
  auto *db = app.add_subcommand("db", Tr("The card register (not in this build)"));
  db->allow_extras();
  db->callback([&] {
    Failure f;
    f.code = kExitUnavailable;
    f.error = Tr("this build of zomvara has no SQLite: the register commands are not available");
    f.hint = Tr("Make and fill the register with the Linux build of zomvara.");
    exitCode = Fail(out, "db", f);
  });
}

int MakeRegister(const std::string & /*file*/, std::string &error) {
  error = Tr("this build of zomvara has no SQLite: make the register with the Linux build");
  return kExitUnavailable;
}

}  // namespace zvcli

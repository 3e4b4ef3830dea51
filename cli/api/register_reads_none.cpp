#include "api/register_reads.h"

namespace zvapi {

void LoadRegisterSettings() {}

std::string RegisterBackend() { return "none"; }

namespace {
Reply NoRegister() {
  Problem p;
  p.status = 501;
  p.slug = "no-register";
  p.title = "This build has no register";
  p.detail = "The rooms are read by the Linux build; on Windows the register is the host's.";
  return ProblemReply(p);
}
}  // namespace

Reply ReadRooms(const std::string &, const std::string &) { return NoRegister(); }

bool MissingRooms(const std::vector<std::string> &, std::string &, Reply &refusal) {
  refusal = NoRegister();
  return false;
}

}  // namespace zvapi

#include "api/register_reads.h"

namespace zvapi {

void LoadRegisterSettings() {}

std::string RegisterBackend() { return "none"; }

Reply ReadRooms(const std::string &, const std::string &) {
  Problem p;
  p.status = 501;
  p.slug = "no-register";
  p.title = "This build has no register";
  p.detail = "The rooms are read by the Linux build; on Windows the register is the host's.";
  return ProblemReply(p);
}

}  // namespace zvapi

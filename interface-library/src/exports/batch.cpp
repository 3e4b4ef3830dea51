// The batch exports: MoreCard, MoreRoom, and a host's statements on the
// register, Sql_link and Sql_Exec.
#include "library/batch.h"
#include "core/failure.h"
#include "library/state.h"
#include "zomvara.h"

using namespace zv;

extern "C" {

// Passes the hosts' batch calls and SQL statements on, unchanged, to the functions that do the
// work, each inside Export under its own name. The lambdas capture the arguments by reference,
// which holds because Export returns the result before the call ends. The value given beside the
// name is 0 for MoreCard but rcException for MoreRoom.
ZV_API int32_t MoreCard(const unsigned char *roomNo, const unsigned char *ownName,
                        const unsigned char *operatorName, int32_t loss, uint8_t cardCount,
                        double checkIn, double checkOut) {
  return Export<int32_t>("MoreCard", 0, [&] {
    return MoreCardLocked(roomNo, ownName, operatorName, loss, cardCount, checkIn, checkOut);
  });
}

ZV_API int32_t MoreRoom(const unsigned char *roomList, const unsigned char *ownName,
                        const unsigned char *operatorName, int32_t loss, double checkIn,
                        double checkOut) {
  return Export<int32_t>("MoreRoom", rcException, [&] {
    return MoreRoomLocked(roomList, ownName, operatorName, loss, checkIn, checkOut);
  });
}

ZV_API uint8_t Sql_link(const char *statement, int32_t *rows) {
  // Shares RunHostStatement with Sql_Exec; the last argument, true here and false there, is all
  // that tells them apart.
  return Export<uint8_t>("Sql_link", 0, [&] { return RunHostStatement(statement, rows, true); });
}

ZV_API uint8_t Sql_Exec(const char *statement, int32_t *rows) {
  return Export<uint8_t>("Sql_Exec", 0, [&] { return RunHostStatement(statement, rows, false); });
}

}  // extern "C"

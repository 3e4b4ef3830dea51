/* A host without a C runtime, linked by lld-link against ZOMVARA.lib (the
 * import library of Microsoft's linker): its only imports are the DLL's.
 * The entry point returns the process's exit code: 0 when all holds. */
#include <stdint.h>

#include "zomvara.h"

/* zomvara.h leaves _beep undeclared on Windows (the C library owns the
 * name); a host that does not include the C library may import it. */
ZV_API uint8_t _beep(void);

int start(void) {
  static const char expected[] = "KV-ALL-Ver2.0";
  char info[32];
  if (GetDLLInfo(info) != 0) return 1;
  for (int i = 0; i < (int)sizeof expected; ++i) {
    if (info[i] != expected[i]) return 2;
  }
  if (GetCardMsg(2) != 0 || GetCardMsg(0) == 0) return 3;
  /* No link is open: both buzzer exports answer 0 and touch nothing. */
  if (beep() != 0 || _beep() != 0) return 4;
  if (zv_GetSocketPort() != -1) return 5;
  return 0;
}

// Exports that only the POSIX build defines in code. On Windows the C
// library owns the name _beep, and the .def file exports it as an alias of
// beep instead.
#include "zomvara.h"

extern "C" ZV_API uint8_t _beep(void) { return beep(); }

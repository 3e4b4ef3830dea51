// A libTelvoro.so with one function only, for the loader's refusal.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t initializeUSB(uint8_t) { return 0; }

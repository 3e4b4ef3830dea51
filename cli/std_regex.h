// <regex> for the tool. GCC 12.2 with AddressSanitizer at -O2 takes the
// std::function inside the regex compiler's NFA states for maybe
// uninitialized, a false positive in libstdc++'s own code (fixed in later
// GCC releases); the warning is silenced for that header's code alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif

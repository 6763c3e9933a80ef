// What a fuzz target asserts: a broken invariant ends the run with a report libFuzzer keeps.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KW_FUZZ_CHECK(cond)                                                             \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// The fuzz targets' one way to report a broken invariant: a line on the error
// stream and an abort, which the fuzzer records as a finding together with
// the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

/// Aborts with `what` and the source position unless `condition` holds.
#define FUZZ_CHECK(condition, what)                                                           \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "fuzz invariant broken at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)

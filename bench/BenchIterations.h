// The iteration count of a benchmark that fixes its own: one when
// BRENVO_BENCH_SMOKE is set (scripts/bench.sh --smoke, the test command's
// check that every benchmark still runs), else the count given.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool Smoke() { return std::getenv("BRENVO_BENCH_SMOKE") != nullptr; }
inline int64_t FixedIterations(int64_t count) { return Smoke() ? 1 : count; }

}  // namespace bench

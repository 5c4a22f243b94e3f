// The iteration count of a benchmark that fixes its own: one when
// BRENVO_BENCH_SMOKE is set (scripts/bench.sh --smoke, the test command's
// check that every benchmark still runs), else the count given.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace bench {

inline int64_t FixedIterations(int64_t count) { return std::getenv("BRENVO_BENCH_SMOKE") ? 1 : count; }

// The size a case measures, or a small one under BRENVO_BENCH_SMOKE for a
// case whose full size takes minutes in a sanitized debug tree.
inline int64_t SmokeSize(int64_t size, int64_t smoke) { return std::getenv("BRENVO_BENCH_SMOKE") ? smoke : size; }

}  // namespace bench

// A benchmark under the brief pass: BRENVO_BENCH_SMOKE set (scripts/bench.sh
// --smoke, the test command's check that every benchmark still runs, whose
// figures nobody reads). Every case still runs, with one iteration and small
// sizes where the benchmark asks for them below; a normal run keeps its
// counts and sizes.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool Smoke() { return std::getenv("BRENVO_BENCH_SMOKE") != nullptr; }
// The iteration count of a benchmark that fixes its own: one under the brief
// pass, else the count given.
inline int64_t FixedIterations(int64_t count) { return Smoke() ? 1 : count; }

// `size` for a normal run, `brief` under the brief pass: for a size that
// only matters for the figure (a site-sized configuration, thousands of
// connections), which the brief pass does not read.
template <class T>
T SmokeSize(T size, T brief)
{
    return Smoke() ? brief : size;
}

// `BENCHMARK(BM_X)->Apply(bench::OnceWhenSmoke)`: under the brief pass the
// case runs one iteration, so its setup is made once; otherwise the library
// calls the case again and again with growing counts until it has run the
// minimum time, making the setup anew each time. A normal run is unchanged.
template <class TBenchmark>
void OnceWhenSmoke(TBenchmark* b)
{
    if (Smoke()) b->Iterations(1);
}

}  // namespace bench

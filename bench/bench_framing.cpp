// Throughput of the receive reassembler: a stream of mftDWORD frames of one
// payload size, fed in reads of one block size, as a socket would return them.
#include "bench/BenchIterations.h"
#include "common/TReceiveReassembler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Args: payload size of each frame, bytes per read.
void BM_ReassembleDword(benchmark::State& state)
{
    const auto payloadSize = static_cast<std::uint32_t>(state.range(0));
    const auto readSize = static_cast<std::size_t>(state.range(1));
    const std::vector<std::uint8_t> payload(payloadSize, 0x5A);
    std::vector<std::uint8_t> stream;
    while (stream.size() < 4 * 1024 * 1024)
        common::AppendMsgData({common::mftDWORD, 4}, payload.data(), payloadSize, stream);

    common::TReceiveReassembler reassembler({common::mftDWORD, 4});
    std::uint64_t delivered = 0;
    reassembler.OnReceiveEvent = [&delivered](const std::uint8_t* buffer, std::uint32_t size) {
        benchmark::DoNotOptimize(buffer);
        delivered += size;
    };
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += readSize)
            reassembler.Receive(stream.data() + pos, std::min(readSize, stream.size() - pos));
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * (stream.size() / (payloadSize + 4))), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReassembleDword)->Args({64, 65536})->Args({4096, 65536})->Args({4096, 1460})->Args({64, 1460})->Apply(bench::OnceWhenSmoke);

}  // namespace

BENCHMARK_MAIN();

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>

int32_t getTerm(int32_t n);

namespace {

// The same cost at every index shows that the term is computed in closed form.
void termAt(benchmark::State &state)
{
    auto n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        // Hiding the index from the optimiser keeps it from folding the call into a constant.
        benchmark::DoNotOptimize(n);
        int32_t term = getTerm(n);
        benchmark::DoNotOptimize(term);
    }
}

BENCHMARK(termAt)
    ->Arg(1)
    ->Arg(5)
    ->Arg(1000)
    ->Arg(300000000)
    ->Arg(std::numeric_limits<int32_t>::max())
    ->Arg(std::numeric_limits<int32_t>::min());

} // namespace

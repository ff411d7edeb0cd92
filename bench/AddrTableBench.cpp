// Insert and lookup speed of the paged address table in the patterns the
// analysis produces: ascending addresses (a loader filing symbols), random
// addresses (labels found by the code walker) and nearby lookups.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/AddrTable.h"

static Address addr(uint64_t v)
{
    Address a;
    a.setValue(v);
    return a;
}

static std::vector<uint64_t> randomAddresses(int n)
{
    std::mt19937 rng(7);
    std::vector<uint64_t> v(n);
    for (auto &a : v)
        a = 0x08048000 + (rng() % (n * 16));
    return v;
}

static void BM_InsertAscending(benchmark::State &state)
{
    int n = state.range(0);
    for (auto _ : state) {
        PagedAddrTable t;
        for (int i = 0; i < n; i++)
            t.insert(addr(0x08048000 + i * 4), &t);
        benchmark::DoNotOptimize(t.count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertAscending)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);

static void BM_InsertRandom(benchmark::State &state)
{
    int n = state.range(0);
    std::vector<uint64_t> keys = randomAddresses(n);
    for (auto _ : state) {
        PagedAddrTable t;
        for (uint64_t k : keys)
            t.insert(addr(k), &t);
        benchmark::DoNotOptimize(t.count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertRandom)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);

static void BM_FindRandom(benchmark::State &state)
{
    int n = state.range(0);
    std::vector<uint64_t> keys = randomAddresses(n);
    PagedAddrTable t;
    for (uint64_t k : keys)
        t.insert(addr(k), &t);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.find(addr(keys[i])));
        i = (i + 1) % keys.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindRandom)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);

// Successive lookups a few bytes apart, as when a listing walks instructions:
// the remembered page answers most of them.
static void BM_FindNearby(benchmark::State &state)
{
    int n = state.range(0);
    PagedAddrTable t;
    for (int i = 0; i < n; i++)
        t.insert(addr(0x08048000 + i * 4), &t);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.lastBelow(addr(0x08048000 + i * 4 + 2)));
        i = (i + 1) % n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindNearby)->Arg(1 << 14)->Arg(1 << 17);

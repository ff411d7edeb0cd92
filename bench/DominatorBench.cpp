// Time of the dominator analysis (dominators, post-dominators, their trees,
// loops and intervals) that the open runs for every procedure, over control
// flow shaped like compiled code: a chain of blocks with forward branches
// around short stretches and loops back over longer ones.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/BasicBlock.h"
#include "engine/Dominators.h"

struct BenchGraph {
    std::vector<std::unique_ptr<BasicBlock>> owned;
    PtrArray<BasicBlock> list;

    explicit BenchGraph(int n)
    {
        for (int i = 0; i < n; i++) {
            owned.emplace_back(new BasicBlock);
            owned.back()->number = i;
            list.append(owned.back().get());
        }
        for (int i = 0; i + 1 < n; i++) {
            edge(i, i + 1);
            if (i % 3 == 0 && i + 3 < n)
                edge(i, i + 3);
            if (i % 16 == 15)
                edge(i, i - 8);
        }
    }
    void edge(int from, int to)
    {
        owned[from]->successors.append(owned[to].get());
        owned[to]->predecessors.append(owned[from].get());
    }
};

static void BM_DominatorAnalysis(benchmark::State &state)
{
    int n = state.range(0);
    BenchGraph graph(n);
    for (auto _ : state) {
        DominatorAnalysis analysis;
        analysis.run(graph.list, graph.owned.back().get());
        benchmark::DoNotOptimize(graph.owned.back()->immediateDominator);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DominatorAnalysis)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

// Time of decoding and printing x86 instructions afresh (no decode kept from
// before), over the code of the static 32-bit fixture read front to back:
// with the common instructions read straight from their bytes, and with
// capstone decoding every one of them.
#include <benchmark/benchmark.h>

#include "processors/x86/X86Disassembler.h"
#include "tests/processors/FixtureText.h"

static void decodeAll(benchmark::State &state, bool quick)
{
    static const TextSection code = readText("elf32_static");
    if (code.bytes.empty()) {
        state.SkipWithError("no elf32_static fixture");
        return;
    }
    int64_t decoded = 0;
    for (auto _ : state) {
        char text[256];
        for (size_t at = 0; at < code.bytes.size();) {
            int count = code.bytes.size() - at < 16 ? (int)(code.bytes.size() - at) : 16;
            int length = disassembleX86Afresh(&code.bytes[at], text, sizeof text, 32,
                                              code.address + at, count, quick);
            benchmark::DoNotOptimize(text[0]);
            at += length > 0 ? (size_t)length : 1;
            decoded++;
        }
    }
    state.SetItemsProcessed(decoded);
}

static void BM_X86DecodeCommonWithoutCapstone(benchmark::State &state) { decodeAll(state, true); }
BENCHMARK(BM_X86DecodeCommonWithoutCapstone)->Unit(benchmark::kMillisecond);

static void BM_X86DecodeAllWithCapstone(benchmark::State &state) { decodeAll(state, false); }
BENCHMARK(BM_X86DecodeAllWithCapstone)->Unit(benchmark::kMillisecond);

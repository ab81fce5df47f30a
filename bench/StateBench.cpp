// Restoring a state block as its size grows: the markup check, the framework's parser and the restore must
// stay linear, so the time per child element should not grow with the number of children. Blocks hold the
// 134 real parameters plus the given number of extra "PARAM" children with ids no parameter has; 20000 of
// them make about 800 KB, near the largest block that is read at all (StateBlock::maxBlockBytes), of which
// only the first StateBlock::maxUnknownChildren are kept.
#include <engine/AmberBowProcessor.h>
#include <params/StateBlock.h>

#include <benchmark/benchmark.h>

#include <string>

namespace
{
juce::MemoryBlock blockWithExtraChildren (int extra)
{
    AmberBowProcessor source;
    auto tree = source.getParameterStore().copyState();
    for (int i = 0; i < extra; ++i)
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", "extra" + juce::String (i) }, { "value", i } }), nullptr);
    juce::MemoryBlock block;
    qm::StateBlock::write (tree, block);
    return block;
}

void restoreState (benchmark::State& state)
{
    const auto block = blockWithExtraChildren ((int) state.range (0));
    AmberBowProcessor processor;
    for (auto _ : state)
        processor.setStateInformation (block.getData(), (int) block.getSize());
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) block.getSize());
    state.counters["children"] = (double) (state.range (0) + 134);
}
} // namespace

BENCHMARK (restoreState)->Arg (0)->Arg (1000)->Arg (10000)->Arg (20000)->Unit (benchmark::kMillisecond);

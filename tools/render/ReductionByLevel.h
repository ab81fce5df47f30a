#pragma once

#include <memory>
#include <vector>

namespace qm
{

/** The suppressor's per-bin reduction summed over blocks, kept apart by the input level of the block (in
    steps of a quarter dB from -70 dB up) for the blocks with a tracked pitch, so that the mean over the
    blocks where notes play can be taken once the render is over and the notes' level gate is known.
    Memory depends on the spread of levels, not on the length of the input (at most some 2.6 MB). */
class ReductionByLevel
{
public:
    static constexpr float lowestDb = -70.0f, highestDb = 10.0f, stepDb = 0.25f;

    /** Adds one block's reduction (bins values in dB). */
    void add (const float* reductionDb, int bins, float inputRmsDb, float pitchHz);

    /** The mean reduction per bin over the pitched blocks whose level is above gateDb (empty bins are 0),
        and the number of those blocks. */
    std::vector<double> meanAbove (float gateDb, int& blocks) const;

    /** The mean over every block added. */
    std::vector<double> meanOfAll() const;

private:
    struct Sums
    {
        std::vector<double> perBin;
        int blocks = 0;
    };
    static void accumulate (Sums& sums, const float* reductionDb, int bins);

    std::vector<std::unique_ptr<Sums>> byLevel; // made when a level first occurs
    Sums all;
};

} // namespace qm

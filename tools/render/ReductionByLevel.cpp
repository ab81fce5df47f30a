/*
 * Sums the suppressor's per-bin reduction twice: once over every block, and again in a bucket per
 * quarter-dB step of input level for blocks whose pitch lies strictly between 40 Hz and 5 kHz.
 * Buckets are allocated only when their level first occurs. meanAbove adds the buckets whose step
 * lies above a gate known only after the render.
 */
#include "ReductionByLevel.h"

#include <cmath>

namespace qm
{

namespace
{
// the pitches the report makes notes of
constexpr float lowestPitchHz = 40.0f, highestPitchHz = 5000.0f;
// (10 - (-70)) / 0.25 + 1 = 321 steps.
constexpr int levels =
    (int) ((ReductionByLevel::highestDb - ReductionByLevel::lowestDb) / ReductionByLevel::stepDb) + 1;
} // namespace

void ReductionByLevel::accumulate (Sums& sums, const float* reductionDb, int bins)
{
    // A change in the bin count discards what was summed before in this Sums.
    if ((int) sums.perBin.size() != bins)
    {
        // the suppressor's resolution follows the rate, fixed for a render
        sums.perBin.assign ((size_t) bins, 0.0);
        sums.blocks = 0;
    }
    for (int b = 0; b < bins; ++b)
        sums.perBin[(size_t) b] += reductionDb[b];
    ++sums.blocks;
}

void ReductionByLevel::add (const float* reductionDb, int bins, float inputRmsDb, float pitchHz)
{
    accumulate (all, reductionDb, bins);
    // The negated tests also reject a NaN pitch or level, as well as levels under -70 dB.
    if (!(pitchHz > lowestPitchHz && pitchHz < highestPitchHz) || !(inputRmsDb >= lowestDb))
        return;
    // E.g. -20.1 dB gives 49.9 / 0.25 = 199.6, step 199; levels at or above 10 dB clamp into the
    // top step, 320.
    const int level = std::min (levels - 1, (int) ((inputRmsDb - lowestDb) / stepDb));
    if (byLevel.empty())
        byLevel.resize ((size_t) levels);
    auto& sums = byLevel[(size_t) level];
    if (sums == nullptr)
        sums = std::make_unique<Sums>();
    accumulate (*sums, reductionDb, bins);
}

std::vector<double> ReductionByLevel::meanAbove (float gateDb, int& blocks) const
{
    std::vector<double> mean (all.perBin.size(), 0.0);
    blocks = 0;
    for (size_t level = 0; level < byLevel.size(); ++level)
    {
        const auto& sums = byLevel[level];
        // a step counts when most of it lies above the gate
        if (sums == nullptr || lowestDb + ((float) level + 0.5f) * stepDb <= gateDb
            || sums->perBin.size() != mean.size())
            continue;
        for (size_t b = 0; b < mean.size(); ++b)
            mean[b] += sums->perBin[b];
        blocks += sums->blocks;
    }
    for (auto& m : mean)
        m = blocks > 0 ? m / blocks : 0.0;
    return mean;
}

std::vector<double> ReductionByLevel::meanOfAll() const
{
    std::vector<double> mean (all.perBin.size(), 0.0);
    for (size_t b = 0; b < mean.size() && all.blocks > 0; ++b)
        mean[b] = all.perBin[b] / all.blocks;
    return mean;
}

} // namespace qm

#pragma once

// The constants of the enhancer's gain laws and its level tracker, shared by its per-sample paths
// (Enhancer.cpp) and its block path (EnhancerBlock.cpp), which must compute the same bits.
#include "Enhancer.h"

namespace qm::EnhancerLaws
{
// Per band: low, middle (the rest of the signal), upper, air.
constexpr float bandOffsetDb[4] = { 28.3434f, 27.2779f, 27.0795f, 39.0864f };
constexpr float bandWeight[4] = { 1.0f, 1.0f, 1.0f, 0.5673f };
constexpr float levelEpsilon = 1.0e-9f;
constexpr float minimumGain = 0.031622775f; // -30 dB
} // namespace qm::EnhancerLaws

namespace qm
{

inline float Enhancer::trackLevel (float levelDb, float& average, bool& isStarted, int& count) const noexcept
{
    if (levelDb > -60.0f)
    {
        if (!isStarted)
        {
            average = levelDb;
            isStarted = true;
            count = 0;
        }
        if (count < startPeriod)
        {
            // during the first 0.3 s the average only rises, and fast
            ++count;
            if (levelDb > average)
                average += (levelDb - average) * fastRise;
        }
        else
        {
            average += (levelDb - average) * (levelDb > average ? slowRise : slowFall);
        }
    }
    return targetLevelDb - average;
}

} // namespace qm

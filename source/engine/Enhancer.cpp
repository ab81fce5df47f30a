#include "Enhancer.h"

#include <algorithm>

namespace qm
{

float Enhancer::wetFromPercent (float percent) noexcept
{
    return std::clamp (percent, 0.0f, 100.0f) / 100.0f;
}

void Enhancer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

float Enhancer::process (float x, float) noexcept
{
    return x;
}

} // namespace qm

#include "Suppressor.h"

namespace qm
{

void Suppressor::prepare (double sampleRate)
{
    N = frameSizeFor (sampleRate);
    for (auto& r : ring)
        r.assign ((size_t) N, 0.0f);
    position = 0;
    reductionDb.store (0.0f);
    onsetDb.store (0.0f);
}

void Suppressor::prepareMeter (double) {}
void Suppressor::update (const Settings&) noexcept {}
void Suppressor::meter (float, float, float) noexcept {}

void Suppressor::process (float* samples, int numChannels) noexcept
{
    // until the spectral stage lands this is a plain N-sample delay
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float delayed = ring[ch][(size_t) position];
        ring[ch][(size_t) position] = samples[ch];
        samples[ch] = delayed;
    }
    if (++position == N)
        position = 0;
}

} // namespace qm

#pragma once

#include <atomic>
#include <vector>

namespace qm
{

/** The spectral harshness suppressor and its harsh-band power meter. Delays its input by exactly
    frameSize() samples. prepare allocates; everything else is audio-thread safe. */
class Suppressor
{
public:
    /** Frame size N for a sample rate: 2048 up to 50 kHz, 4096 above. This is the plug-in's latency. */
    static int frameSizeFor (double sampleRate) noexcept { return sampleRate <= 50000.0 ? 2048 : 4096; }

    /** Sets up N, hop, window, buffers and coefficients and clears all state. prepareToPlay only. */
    void prepare (double sampleRate);
    /** Sets up the harsh-band power meter. prepareToPlay only. */
    void prepareMeter (double sampleRate);

    struct Settings
    {
        float thresholdDb = 0.0f;
        bool active = true;
        float rangeDb = 9.0f;
        float softDb = 5.0f;
        float loHz = 2400.0f;
        float hiHz = 8000.0f;
        int ratioIndex = 1;
        float widthHz = 165.0f;
        bool makeup = true;
    };
    /** Block-rate settings (audio thread): redesigns the harsh-band filters only when the band changed. */
    void update (const Settings& settings) noexcept;

    /** Harsh-band power meter: sums of the enhancer inputs and outputs, and the Lush wet value. */
    void meter (float inputSum, float outputSum, float wet) noexcept;
    /** Pushes one sample per channel in and replaces it with the suppressed sample N samples old. */
    void process (float* samples, int numChannels) noexcept;

    int frameSize() const noexcept { return N; }

    /** Largest smoothed per-bin reduction of the last frame, dB (0 or more). Any thread. */
    std::atomic<float> reductionDb { 0.0f };
    /** Attack softener amount of the last frame, dB. Any thread. */
    std::atomic<float> onsetDb { 0.0f };

private:
    int N = 2048;
    int position = 0;
    std::vector<float> ring[2];
};

} // namespace qm

#include <dsp/RealFft.h>

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
}

// The suppressor relies on these sizes, this bin layout and this scaling: prove them against the
// framework's own real-only transform and against analytic spectra.
TEST (RealFft, SizesLayoutAndScalingMatchTheFrameworkTransform)
{
    for (int order : { 11, 12 })
    {
        SCOPED_TRACE (order);
        const int N = 1 << order;
        qm::RealFft fft;
        fft.prepare (order);
        ASSERT_EQ (fft.size(), N);
        ASSERT_EQ (fft.numBins(), N / 2 + 1);

        auto time = qm::RealFft::allocate ((size_t) N);
        auto bins = qm::RealFft::allocate ((size_t) (2 * fft.numBins()));
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (time.get()) % 16, 0u);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (bins.get()) % 16, 0u);

        juce::Random random (order);
        std::vector<float> input ((size_t) N);
        for (auto& x : input)
            x = random.nextFloat() * 2.0f - 1.0f;
        std::copy (input.begin(), input.end(), time.get());
        fft.forward (time.get(), bins.get());
        for (int i = 0; i < N; ++i)
            ASSERT_EQ (time[(size_t) i], input[(size_t) i]) << "the forward transform keeps its input";

        // the framework's engine: N interleaved complex bins, 0 to N - 1, in place on 2N floats
        juce::dsp::FFT reference (order);
        std::vector<float> juceBuffer ((size_t) (2 * N), 0.0f);
        std::copy (input.begin(), input.end(), juceBuffer.begin());
        reference.performRealOnlyForwardTransform (juceBuffer.data());
        float largest = 0.0f, worst = 0.0f;
        for (int k = 0; k < 2 * fft.numBins(); ++k)
        {
            largest = std::max (largest, std::abs (juceBuffer[(size_t) k]));
            worst = std::max (worst, std::abs (juceBuffer[(size_t) k] - bins[(size_t) k]));
        }
        EXPECT_LT (worst, 2.0e-6f * largest);

        // forward then inverse gives N times the input
        fft.inverse (bins.get(), time.get());
        for (int i = 0; i < N; ++i)
            ASSERT_NEAR (time[(size_t) i] / (float) N, input[(size_t) i], 2.0e-6f) << i;

        // analytic spectra: DC reads A N, a cosine centred on bin k reads A N / 2, Nyquist reads A N
        struct Case
        {
            int bin;
            float expected;
        };
        for (const auto& c :
             { Case { 0, 0.3f * (float) N }, Case { 37, 0.3f * (float) N / 2 }, Case { N / 2, 0.3f * (float) N } })
        {
            SCOPED_TRACE (c.bin);
            for (int i = 0; i < N; ++i)
                time[(size_t) i] = (float) (0.3 * std::cos (twoPi * c.bin * i / N));
            fft.forward (time.get(), bins.get());
            EXPECT_NEAR (bins[(size_t) (2 * c.bin)], c.expected, 1.0e-3f);
            EXPECT_NEAR (bins[(size_t) (2 * c.bin + 1)], 0.0f, 1.0e-3f);
            for (int k = 0; k < fft.numBins(); ++k)
                if (k != c.bin)
                    ASSERT_LT (std::hypot (bins[(size_t) (2 * k)], bins[(size_t) (2 * k + 1)]), 1.0e-3f) << k;
        }
    }
}

/*
 * Checks the scope's ring buffers: how writeSample scales the three summed traces and stores them
 * at block start plus offset, how advance moves the write index around the ring, and how snapshot
 * unrolls the ring so the newest block ends the copy.
 */
#include <dsp/Scope.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST (Scope, RingValuesFollowTheOutputMix)
{
    struct Case
    {
        const char* name;
        float outputSum, lushSum, bodySum, perChannel, gain, bypass, listen;
        float output, lush, body;
    };
    // The expected values fit output as outputSum times perChannel, and lush and body as their
    // sums times perChannel times gain times one minus bypass, with body also zero while
    // listening: halfway through the fade, lush is 0.4 × 0.5 × 1 × 0.5 = 0.1.
    const Case cases[] = {
        { "stereo, processed path", 1.0f, 0.4f, 0.2f, 0.5f, 2.0f, 0.0f, 0.0f, 0.5f, 0.4f, 0.2f },
        { "mono divides by one", 0.3f, 0.1f, -0.2f, 1.0f, 1.0f, 0.0f, 0.0f, 0.3f, 0.1f, -0.2f },
        { "bypassed: Lush and body silent", 0.8f, 0.4f, 0.2f, 0.5f, 2.0f, 1.0f, 0.0f, 0.4f, 0.0f, 0.0f },
        { "half way through the bypass fade", 0.8f, 0.4f, 0.2f, 0.5f, 1.0f, 0.5f, 0.0f, 0.4f, 0.1f, 0.05f },
        { "listening: body silent, Lush shown", 0.8f, 0.4f, 0.2f, 0.5f, 0.5f, 0.0f, 1.0f, 0.4f, 0.1f, 0.0f },
        { "output muted", 0.0f, 0.4f, 0.2f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    };

    auto scope = std::make_unique<qm::Scope>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Block start 100 plus offset 3 lands in slot 103.
        scope->writeSample (100, 3, c.outputSum, c.lushSum, c.bodySum, c.perChannel, c.gain, c.bypass, c.listen);
        EXPECT_FLOAT_EQ (scope->output[103], c.output);
        EXPECT_FLOAT_EQ (scope->lush[103], c.lush);
        EXPECT_FLOAT_EQ (scope->body[103], c.body);
    }
}

TEST (Scope, WriteIndexAndSnapshotOrder)
{
    auto scope = std::make_unique<qm::Scope>();
    EXPECT_EQ (scope->writeIndex.load(), 0);

    // The index moves modulo 8192: 8100 + 300 gives 208, and whole multiples of 8192 leave it
    // where it was.
    const std::pair<int, int> steps[] = { { 100, 100 },   { 8192, 100 }, { 0, 100 },
                                          { 8000, 8100 }, { 300, 208 },  { 16384, 208 } };
    for (const auto& [block, expected] : steps)
    {
        scope->advance (block);
        EXPECT_EQ (scope->writeIndex.load(), expected) << "after a block of " << block;
    }

    // a block of 10 that starts at 8190 wraps; the snapshot shows it last, oldest first
    scope->writeIndex = 8190;
    // Offsets past slot 8191 wrap to the start, so offset 2 lands in slot 0 and 8190 + 10 advances
    // to 8.
    for (int s = 0; s < 10; ++s)
        scope->writeSample (8190, s, (float) (s + 1), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ (scope->output[8191], 2.0f);
    EXPECT_EQ (scope->output[0], 3.0f);
    scope->advance (10);
    EXPECT_EQ (scope->writeIndex.load(), 8);

    std::vector<float> snapshot (qm::Scope::size);
    scope->snapshot (scope->output, snapshot.data());
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ (snapshot[(size_t) (qm::Scope::size - 10 + s)], (float) (s + 1)) << s;
}

// A host may destroy the processor on its own thread while the framework's message thread runs the
// processor's timers (the parameter store's, the shared file's). Destruction must wait until that thread
// is between callbacks and keep it there until every member is gone.
#include <engine/AmberBowProcessor.h>
#include <support/MessagePump.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

TEST (ProcessorLifetime, DestroyedOnAHostThreadWaitsForTheMessageThreadToStandStill)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto processor = std::make_unique<AmberBowProcessor>();
        processor->prepareToPlay (48000.0, 256);
        // the timers have run at least once, so they are live when the host lets go
        qm::test::pumpUntil ([] { return false; }, 120);

        std::atomic<bool> pumping { false }, destroyed { false }, destroyedWhileStill { false };
        std::thread host (
            [&]
            {
                processor.reset();
                destroyedWhileStill = !pumping.load();
                destroyed = true;
            });
        // the message thread is busy elsewhere: destruction cannot finish meanwhile
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        EXPECT_FALSE (destroyed.load());
        pumping = true;
        EXPECT_TRUE (qm::test::pumpUntil ([&] { return destroyed.load(); }, 10000));
        host.join();
        EXPECT_FALSE (destroyedWhileStill.load());
    }
}

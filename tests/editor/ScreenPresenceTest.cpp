// Whether a window on the test's X server can be seen: windows of another client over it, beside it and
// below it, the window moved off the screen, and windows vanishing while the check walks the stacking order.
#include <editor/ScreenPresence.h>
#include <support/MessagePump.h>
#include <support/WindowMapping.h>

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

/** An opaque window on the screen, its presence and a covering window of another client. */
struct ScreenPresenceTest : ::testing::Test
{
    void SetUp() override
    {
        qm::test::ignoreXErrors();
        window.setOpaque (true);
        window.setBounds (home);
        window.addToDesktop (0);
        window.setVisible (true);
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return window.isShowing(); }));
        ASSERT_NE (window.getPeer(), nullptr);
        ASSERT_TRUE (cover.isOpen());
        // the tests' virtual screen has no window manager and no scaling: the window sits where it was put
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return window.getPeer()->getBounds() == home; }));
        ASSERT_TRUE (sameArea (*presence.findUncoveredArea(), { Rect (300, 200) }));
    }

    void TearDown() override
    {
        qm::ScreenPresence::setBatchedRequests (true);
        window.removeFromDesktop();
    }

    /** The windows above are asked about all at once (where the libraries are there, as on the test
        machine) and one at a time; a test runs its cases both ways. */
    static std::vector<bool> askingWays()
    {
        EXPECT_TRUE (qm::ScreenPresence::canBatchRequests());
        return { true, false };
    }

    static const char* describeWay (bool batched) { return batched ? "all at once" : "one at a time"; }

    /** Places the window and waits until the server has it there. */
    void moveTo (juce::Point<int> topLeft)
    {
        window.setTopLeftPosition (topLeft);
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return window.getPeer()->getBounds().getPosition() == topLeft; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    static bool sameArea (juce::RectangleList<int> a, const juce::RectangleList<int>& b)
    {
        auto rest = b;
        rest.subtract (a);
        a.subtract (b);
        return a.isEmpty() && rest.isEmpty();
    }

    static juce::String describe (const juce::RectangleList<int>& area)
    {
        juce::StringArray parts;
        for (const auto& r : area)
            parts.add (r.toString());
        return "{" + parts.joinIntoString ("; ") + "}";
    }

    struct Window : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkred); }
    };

    const Rect home { 100, 100, 300, 200 };
    Window window;
    qm::ScreenPresence presence { window };
    qm::test::OtherClientWindow cover;
};
} // namespace

TEST_F (ScreenPresenceTest, WindowsOfAnotherClientTakeAwayWhatTheyCover)
{
    struct Case
    {
        const char* name;
        std::vector<Rect> covers;           // screen pixels, each one stacked above the ones before
        juce::RectangleList<int> uncovered; // the window's own pixels
    };
    const auto whole = juce::RectangleList<int> (Rect (300, 200));
    auto holed = whole;
    holed.subtract (Rect (50, 50, 100, 100));
    auto cornered = whole;
    cornered.subtract (Rect (200, 150, 100, 50));
    const Case cases[] = {
        { "exactly over it", { home }, {} },
        { "over it and more", { { 0, 0, 1280, 1024 } }, {} },
        { "its left half", { { 100, 100, 150, 200 } }, { Rect (150, 0, 150, 200) } },
        { "a corner from outside", { { 300, 250, 400, 400 } }, cornered },
        { "a hole in the middle", { { 150, 150, 100, 100 } }, holed },
        { "beside it", { { 400, 100, 200, 200 } }, whole },
        { "one pixel short", { { 100, 100, 300, 199 } }, { Rect (0, 199, 300, 1) } },
        { "two halves together", { { 100, 100, 150, 200 }, { 250, 100, 150, 200 } }, {} },
        { "two overlapping bands", { { 90, 90, 320, 120 }, { 90, 180, 320, 130 } }, {} },
    };
    std::vector<std::unique_ptr<qm::test::OtherClientWindow>> extra;
    for (const bool batched : askingWays())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + describeWay (batched));
            qm::ScreenPresence::setBatchedRequests (batched);
            extra.clear();
            cover.place (c.covers.front());
            for (size_t i = 1; i < c.covers.size(); ++i)
                extra.emplace_back (std::make_unique<qm::test::OtherClientWindow>())->place (c.covers[i]);
            const auto area = presence.findUncoveredArea();
            ASSERT_TRUE (area.has_value());
            EXPECT_TRUE (sameArea (*area, c.uncovered)) << describe (*area) << " for " << describe (c.uncovered);
            EXPECT_EQ (presence.isSeen(), !c.uncovered.isEmpty());
        }

    // uncovered again: the covering window unmapped, then raised once more and the window brought above it
    qm::ScreenPresence::setBatchedRequests (true);
    extra.clear();
    cover.hide();
    EXPECT_TRUE (sameArea (*presence.findUncoveredArea(), whole)) << "cover hidden";
    cover.place ({ 0, 0, 1280, 1024 });
    EXPECT_FALSE (presence.isSeen());
    ASSERT_TRUE (qm::test::raiseWindow (window));
    EXPECT_TRUE (sameArea (*presence.findUncoveredArea(), whole)) << "window above the cover";
}

TEST_F (ScreenPresenceTest, OnlyThePartOnTheScreenCounts)
{
    struct Case
    {
        const char* name;
        juce::Point<int> topLeft;
        juce::RectangleList<int> uncovered;
    };
    const Case cases[] = {
        { "on the screen", { 100, 100 }, { Rect (300, 200) } },
        { "off the left edge", { -2000, 100 }, {} },
        { "off the right edge", { 1280, 100 }, {} },
        { "off the bottom", { 100, 1024 }, {} },
        { "just off the top", { 100, -200 }, {} },
        { "half off the right", { 1130, 100 }, { Rect (150, 200) } },
        { "all but a row off the top", { 100, -199 }, { Rect (0, 199, 300, 1) } },
        { "across the top left corner", { -100, -50 }, { Rect (100, 50, 200, 150) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        moveTo (c.topLeft);
        const auto area = presence.findUncoveredArea();
        ASSERT_TRUE (area.has_value());
        EXPECT_TRUE (sameArea (*area, c.uncovered)) << describe (*area) << " for " << describe (c.uncovered);
        EXPECT_EQ (presence.isSeen(), !c.uncovered.isEmpty());
    }

    // what stays on the screen can still be covered
    moveTo ({ 1130, 100 });
    cover.place ({ 1130, 100, 150, 200 });
    EXPECT_FALSE (presence.isSeen()) << "the part on the screen covered";
}

TEST_F (ScreenPresenceTest, HiddenOrUnmappedIsUnseenWhateverCoversIt)
{
    cover.place ({ 600, 600, 10, 10 });
    window.setVisible (false);
    EXPECT_TRUE (presence.findUncoveredArea()->isEmpty()) << "hidden";
    window.setVisible (true);
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return presence.isSeen(); }));
    ASSERT_TRUE (qm::test::setWindowMapped (window, false));
    EXPECT_TRUE (presence.findUncoveredArea()->isEmpty()) << "unmapped";
    ASSERT_TRUE (qm::test::setWindowMapped (window, true));
    EXPECT_TRUE (presence.isSeen()) << "mapped again";
}

TEST_F (ScreenPresenceTest, WindowsVanishingDuringTheWalkNeverReachTheHostsErrorHandler)
{
    // Another client creates and destroys windows as fast as it can, stacked above this one but beside it
    // (the walk asks about every window above; beside, they flood the window with no exposures), so
    // windows the walk found in the stacking order are often gone when it asks for their rectangles. A
    // host's error handler (Xlib's own ends the process) must see none of those errors, and the answers
    // stay sound: the window stays seen.
    for (const bool batched : askingWays())
    {
        SCOPED_TRACE (describeWay (batched));
        qm::ScreenPresence::setBatchedRequests (batched);
        const qm::test::WindowErrorCounter hostHandler;
        qm::test::WindowChurn churn (home.withX (home.getRight() + 10).withSize (200, 150));
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return churn.windowsMade() > 100; }, 5000));
        int checks = 0, unseen = 0;
        const auto start = juce::Time::getMillisecondCounter();
        while (checks < 400 && juce::Time::getMillisecondCounter() - start < 3000)
        {
            ++checks;
            unseen += presence.isSeen() ? 0 : 1;
            // the window's events (an exposure for every window that comes and goes) are handled between
            // checks, as the message loop handles them between two ticks of the window's watch
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        EXPECT_GT (churn.windowsMade(), 200);
        EXPECT_EQ (hostHandler.count(), 0) << "after " << checks << " checks";
        EXPECT_EQ (unseen, 0);
    }
}

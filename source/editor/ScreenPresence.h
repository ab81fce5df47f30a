#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qm
{

/** Whether a component can be seen on the screen now: it is showing (which includes the framework's own
    minimised check), its window and every window above it are mapped (a window manager unmaps a minimised
    window, and with it any editor a host embeds in one), and some part of its window lies on the screen with
    no other window over it. The X server cannot be asked the last: the framework's windows have an alpha
    channel, which the server composites, and it reports such windows as never covered. So the check walks
    the stacking order itself: at every level from the component's window up to the root, the mapped windows
    stacked above it (other programs' windows and the frames the window manager puts round them) are taken
    away from the window's rectangle, which the ancestors and the screen clip. A window above counts with its
    whole rectangle, even where a shape or an alpha channel lets what lies below show through.
    Elsewhere than X11 only showing counts. Message thread only. */
class ScreenPresence
{
public:
    explicit ScreenPresence (juce::Component& componentToWatch) : component (componentToWatch) {}

    /** Asks the window system; a few round trips to it, so callers ask a few times a second at most. */
    bool isSeen() const;

    /** The part of the component's window that lies on the screen with no other window over it, in the
        window's own physical pixels; empty when it is not showing. Nothing when the window system cannot
        tell (no X window, or the window's own line of ancestors went away during the walk): callers take
        the window as seen. */
    std::optional<juce::RectangleList<int>> findUncoveredArea() const;

    /** Whether the component sits in a window of its own or a host's (not only painted into images). */
    bool hasWindow() const { return component.getPeer() != nullptr; }

    /** Whether the windows above are asked about all at once (XCB, where its libraries are; the default)
        or one round trip each (Xlib, the fallback). For tests and measurements of both. */
    static void setBatchedRequests (bool batched);
    /** Whether the libraries for asking all at once are there. */
    static bool canBatchRequests();

    /** At most this many windows stacked above are looked at in one check, the topmost first; any further
        ones count as covering nothing, so a crowded screen costs a bounded walk. */
    static constexpr int maxWindowsLookedAt = 64;

private:
    juce::Component& component;

    JUCE_DECLARE_NON_COPYABLE (ScreenPresence)
};

} // namespace qm

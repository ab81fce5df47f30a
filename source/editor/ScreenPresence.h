#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm
{

/** Whether a component can be seen on the screen now: it is showing (which includes the framework's own
    minimised check) and its window and every window above it are mapped: a window manager unmaps a
    minimised window, and with it any editor a host embeds in one. A window covered by others is not told
    apart: the framework's windows have an alpha channel, which the X server composites, and it reports such
    windows as never covered. Elsewhere than X11 only showing counts. Message thread only. */
class ScreenPresence
{
public:
    explicit ScreenPresence (juce::Component& componentToWatch) : component (componentToWatch) {}

    /** Asks the window system; a round trip to it, so callers ask a few times a second at most. */
    bool isSeen() const;

    /** Whether the component sits in a window of its own or a host's (not only painted into images). */
    bool hasWindow() const { return component.getPeer() != nullptr; }

private:
    juce::Component& component;

    JUCE_DECLARE_NON_COPYABLE (ScreenPresence)
};

} // namespace qm

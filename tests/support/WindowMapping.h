#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm::test
{

/** Unmaps (or maps again) the X window of a component on the desktop behind the framework's back, as a
    window manager does when it minimises a window. False without a window. */
bool setWindowMapped (juce::Component& onDesktop, bool mapped);

/** Installs an X error handler that ignores errors, as a host application (or the framework's own
    application) does: without one, Xlib ends the process on the first error, and the framework asks for the
    window manager's WM_STATE property, which a bare virtual server without a window manager does not know. */
void ignoreXErrors();

} // namespace qm::test

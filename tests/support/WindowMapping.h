#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

namespace qm::test
{

/** Unmaps (or maps again) the X window of a component on the desktop behind the framework's back, as a
    window manager does when it minimises a window. False without a window. */
bool setWindowMapped (juce::Component& onDesktop, bool mapped);

/** Raises the X window of a component on the desktop above every other window, as a window manager does
    when the window is brought to the front; returns once the server has done it. False without a window. */
bool raiseWindow (juce::Component& onDesktop);

/** Installs an X error handler that ignores errors, as a host application (or the framework's own
    application) does: without one, Xlib ends the process on the first error, and the framework asks for the
    window manager's WM_STATE property, which a bare virtual server without a window manager does not know. */
void ignoreXErrors();

/** A plain opaque window of another X client (a connection of its own), stacked above every other window when
    placed, as another program's window over the product's. Needs the framework's window system running. */
class OtherClientWindow
{
public:
    OtherClientWindow();
    ~OtherClientWindow();

    /** False when no X server could be reached. */
    bool isOpen() const { return display != nullptr; }

    /** Moves the window to bounds (in the screen's physical pixels), maps it and raises it above all others;
        returns once the server has done it. */
    void place (juce::Rectangle<int> bounds);
    /** Unmaps the window; returns once the server has done it. */
    void hide();

private:
    void* display = nullptr;
    unsigned long window = 0;

    JUCE_DECLARE_NON_COPYABLE (OtherClientWindow)
};

/** Another X client that keeps creating mapped windows over a part of the screen and destroying them again,
    on a thread of its own, so that windows vanish while others walk the stacking order. */
class WindowChurn
{
public:
    explicit WindowChurn (juce::Rectangle<int> over);
    ~WindowChurn();

    /** How many windows it has created and destroyed so far. */
    int windowsMade() const { return made.load(); }

private:
    void* display = nullptr;
    std::atomic<bool> stop { false };
    std::atomic<int> made { 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (WindowChurn)
};

/** While it lives, the process's X error handler counts the errors of requests about windows (their
    attributes, geometry and tree), as a host's handler would see them, and ignores the others (the
    framework's questions to a window manager that is not there). Puts the previous handler back. */
class WindowErrorCounter
{
public:
    WindowErrorCounter();
    ~WindowErrorCounter();

    int count() const;

private:
    void* previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (WindowErrorCounter)
};

} // namespace qm::test

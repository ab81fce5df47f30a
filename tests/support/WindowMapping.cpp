// the framework's X11 declarations, kept to this file: the X headers' macros clash with other names
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowMapping.h"

namespace qm::test
{

// Issues the map or unmap on the framework's own display connection. It returns false, without
// creating anything, when the component has no peer or the framework's window system does not
// exist yet. It flushes the request to the server but, unlike raiseWindow, does not wait for the
// server to act on it.
bool setWindowMapped (juce::Component& onDesktop, bool mapped)
{
    auto* peer = onDesktop.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    const auto window = (::Window) peer->getNativeHandle();
    // Holds the framework's X lock while requests go out on the display connection the framework
    // shares.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        x->xMapWindow (windowSystem->getDisplay(), window);
    else
        x->xUnmapWindow (windowSystem->getDisplay(), window);
    x->xFlush (windowSystem->getDisplay());
    return true;
}

// xMapRaised also maps a window that is unmapped. xSync with False then waits until the server has
// handled every queued request, and keeps pending events.
bool raiseWindow (juce::Component& onDesktop)
{
    auto* peer = onDesktop.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xMapRaised (windowSystem->getDisplay(), (::Window) peer->getNativeHandle());
    x->xSync (windowSystem->getDisplay(), False);
    return true;
}

// getInstance creates the framework's window system if needed. The handler is installed only when
// that system has a display. The captureless lambda converts to the plain function pointer Xlib
// takes, and its 0 return makes every error harmless.
void ignoreXErrors()
{
    if (juce::XWindowSystem::getInstance()->getDisplay() != nullptr)
        juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}

// Creates the framework's window system first and uses its symbol table, as the header requires.
OtherClientWindow::OtherClientWindow()
{
    juce::XWindowSystem::getInstance();
    auto* x = juce::X11Symbols::getInstance();
    // Opens a connection of its own, so the server sees a separate client. On failure display
    // stays null, isOpen is false, and the other methods return at once.
    auto* d = x->xOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    const auto root = x->xDefaultRootWindow (d);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True; // placed where asked even under a window manager
    attributes.background_pixel = 0x404040;
    // The window starts 1x1 at the root's origin with the parent's depth and visual, and stays
    // unmapped until place.
    window = x->xCreateWindow (d, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, nullptr,
                               CWOverrideRedirect | CWBackPixel, &attributes);
    x->xSync (d, False);
}

// Destroys the window and syncs before closing the connection that owns it.
OtherClientWindow::~OtherClientWindow()
{
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    auto* d = static_cast<::Display*> (display);
    x->xDestroyWindow (d, (::Window) window);
    x->xSync (d, False);
    x->xCloseDisplay (d);
}

// Width and height are clamped to at least 1 because X rejects zero-sized windows, so an empty
// rectangle gives a 1x1 window at its position.
void OtherClientWindow::place (juce::Rectangle<int> bounds)
{
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    auto* d = static_cast<::Display*> (display);
    x->xMoveResizeWindow (d, (::Window) window, bounds.getX(), bounds.getY(),
                          (unsigned int) std::max (1, bounds.getWidth()),
                          (unsigned int) std::max (1, bounds.getHeight()));
    x->xMapRaised (d, (::Window) window);
    x->xSync (d, False);
}

void OtherClientWindow::hide()
{
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    auto* d = static_cast<::Display*> (display);
    x->xUnmapWindow (d, (::Window) window);
    x->xSync (d, False);
}

// Only the worker thread uses the display the constructor opened, until the destructor joins it.
// Each round creates eight windows, each offset 7 px right and 5 px down from the previous one and
// half the area's size. For over = (100, 100, 400, 300) that is 200x150 windows from (100, 100) to
// (149, 135). It maps them, flushes, destroys them, syncs, and adds 8 to made.
WindowChurn::WindowChurn (juce::Rectangle<int> over)
{
    juce::XWindowSystem::getInstance();
    display = juce::X11Symbols::getInstance()->xOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    thread = std::thread (
        [this, over]
        {
            auto* x = juce::X11Symbols::getInstance();
            auto* d = static_cast<::Display*> (display);
            const auto root = x->xDefaultRootWindow (d);
            XSetWindowAttributes attributes {};
            attributes.override_redirect = True;
            std::vector<::Window> windows;
            // stop is checked once per round, so the destructor waits at most one round.
            while (!stop)
            {
                for (int i = 0; i < 8; ++i)
                {
                    const auto w =
                        x->xCreateWindow (d, root, over.getX() + 7 * i, over.getY() + 5 * i,
                                          (unsigned int) over.getWidth() / 2, (unsigned int) over.getHeight() / 2, 0,
                                          CopyFromParent, InputOutput, nullptr, CWOverrideRedirect, &attributes);
                    x->xMapWindow (d, w);
                    windows.push_back (w);
                }
                // The flush sends the creates and maps to the server before the destroys, so the
                // windows really appear for a moment.
                x->xFlush (d);
                for (auto w : windows)
                    x->xDestroyWindow (d, w);
                // made is counted only after the server has handled the destroys.
                x->xSync (d, False);
                made += (int) windows.size();
                windows.clear();
            }
        });
}

// Joins the worker before closing the display, because the worker is still using it until stop is
// seen.
WindowChurn::~WindowChurn()
{
    if (display == nullptr)
        return;
    stop = true;
    thread.join();
    juce::X11Symbols::getInstance()->xCloseDisplay (static_cast<::Display*> (display));
}

namespace
{
// A file-level atomic, because an Xlib error handler is a bare function pointer with no user data.
// Every WindowErrorCounter shares this one count.
std::atomic<int> windowErrors { 0 };

// Returns 0 for every error, counted or not, so no error ends the process.
int countWindowErrors (::Display*, XErrorEvent* event)
{
    // the core protocol's request codes
    constexpr unsigned char getWindowAttributes = 3, getGeometry = 14, queryTree = 15;
    if (event->request_code == getWindowAttributes || event->request_code == getGeometry
        || event->request_code == queryTree)
        ++windowErrors;
    return 0;
}
} // namespace

// Resets the shared count and keeps the handler that xSetErrorHandler returns, so the destructor
// can reinstall it.
WindowErrorCounter::WindowErrorCounter()
{
    juce::XWindowSystem::getInstance();
    windowErrors = 0;
    previous = (void*) juce::X11Symbols::getInstance()->xSetErrorHandler (countWindowErrors);
}

WindowErrorCounter::~WindowErrorCounter()
{
    juce::X11Symbols::getInstance()->xSetErrorHandler ((XErrorHandler) previous);
}

int WindowErrorCounter::count() const
{
    return windowErrors.load();
}

} // namespace qm::test

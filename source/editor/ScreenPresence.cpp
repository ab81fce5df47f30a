#if defined(__linux__) || defined(__FreeBSD__)
// the framework's X11 declarations, which it shares only with code that asks for them
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "ScreenPresence.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#endif

namespace qm
{

#if JUCE_LINUX || JUCE_BSD
namespace
{
/** Keeps the errors of the requests made while it lives from the process's error handler: other programs'
    windows can vanish between two requests, and a host's handler may end the process on the first error
    (Xlib's own does). Xlib hands the error of a request that waits for its reply to the handler before the
    request returns, so no extra round trip is needed to catch them. The handler is the process's, so it is
    set and put back while the display is locked and only round the walk. */
class XErrorTrap
{
public:
    XErrorTrap() : previous (juce::X11Symbols::getInstance()->xSetErrorHandler (ignore)) {}
    ~XErrorTrap() { juce::X11Symbols::getInstance()->xSetErrorHandler (previous); }

private:
    static int ignore (::Display*, XErrorEvent*) { return 0; }

    XErrorHandler previous;

    JUCE_DECLARE_NON_COPYABLE (XErrorTrap)
};

/** A window's children, bottom to top, and its parent; empty when the window went away. */
struct WindowTree
{
    WindowTree (::Display* display, ::Window window)
    {
        ::Window root = 0;
        unsigned int count = 0;
        valid = juce::X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) != 0;
        size = valid ? (int) count : 0;
    }

    ~WindowTree()
    {
        if (children != nullptr)
            juce::X11Symbols::getInstance()->xFree (children);
    }

    bool valid = false;
    ::Window parent = 0;
    ::Window* children = nullptr;
    int size = 0;

    JUCE_DECLARE_NON_COPYABLE (WindowTree)
};

/** The rectangle a window takes in its parent, border included. */
juce::Rectangle<int> outerBounds (const XWindowAttributes& a)
{
    return { a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width };
}

/** The XCB requests that ask about many windows in one round trip (Xlib asks one window per round trip),
    loaded at run time as the framework loads Xlib; absent where the libraries are. An XCB request's error
    comes back with its reply and never reaches the process's error handler. */
struct Xcb
{
    xcb_connection_t* (*connectionOf) (::Display*) = nullptr;
    xcb_get_window_attributes_cookie_t (*getWindowAttributes) (xcb_connection_t*, xcb_window_t) = nullptr;
    xcb_get_window_attributes_reply_t* (*getWindowAttributesReply) (xcb_connection_t*,
                                                                    xcb_get_window_attributes_cookie_t,
                                                                    xcb_generic_error_t**) = nullptr;
    xcb_get_geometry_cookie_t (*getGeometry) (xcb_connection_t*, xcb_drawable_t) = nullptr;
    xcb_get_geometry_reply_t* (*getGeometryReply) (xcb_connection_t*, xcb_get_geometry_cookie_t,
                                                   xcb_generic_error_t**) = nullptr;

    /** Null where the libraries or their functions are missing. Loaded once; kept for the process. */
    static const Xcb* get()
    {
        static const auto loaded = []() -> std::optional<Xcb>
        {
            void* bridge = dlopen ("libX11-xcb.so.1", RTLD_LAZY | RTLD_LOCAL);
            void* xcb = dlopen ("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
            Xcb f;
            if (bridge != nullptr && xcb != nullptr)
            {
                f.connectionOf = (decltype (f.connectionOf)) dlsym (bridge, "XGetXCBConnection");
                f.getWindowAttributes = (decltype (f.getWindowAttributes)) dlsym (xcb, "xcb_get_window_attributes");
                f.getWindowAttributesReply =
                    (decltype (f.getWindowAttributesReply)) dlsym (xcb, "xcb_get_window_attributes_reply");
                f.getGeometry = (decltype (f.getGeometry)) dlsym (xcb, "xcb_get_geometry");
                f.getGeometryReply = (decltype (f.getGeometryReply)) dlsym (xcb, "xcb_get_geometry_reply");
                if (f.connectionOf != nullptr && f.getWindowAttributes != nullptr
                    && f.getWindowAttributesReply != nullptr && f.getGeometry != nullptr
                    && f.getGeometryReply != nullptr)
                    return f;
            }
            if (bridge != nullptr)
                dlclose (bridge);
            if (xcb != nullptr)
                dlclose (xcb);
            return std::nullopt;
        }();
        return loaded.has_value() ? &*loaded : nullptr;
    }
};

std::atomic<bool> batchedRequests { true };

/** Takes away from `visible` the windows `windows[0..count)` (the topmost first) that are mapped and drawn,
    each where it lies in a parent whose inside starts at `parentOrigin`. */
void takeAwayWindows (::Display* display, const ::Window* windows, int count, juce::Point<int> parentOrigin,
                      juce::RectangleList<int>& visible)
{
    const auto* xcb = batchedRequests ? Xcb::get() : nullptr;
    xcb_connection_t* connection = xcb != nullptr ? xcb->connectionOf (display) : nullptr;
    if (connection == nullptr)
    {
        auto* x = juce::X11Symbols::getInstance();
        for (int i = 0; i < count && !visible.isEmpty(); ++i)
        {
            XWindowAttributes sibling {};
            // a window that went away since the tree was read covers nothing
            if (x->xGetWindowAttributes (display, windows[i], &sibling) == 0)
                continue;
            if (sibling.map_state != IsViewable || sibling.c_class != InputOutput)
                continue;
            visible.subtract (outerBounds (sibling) + parentOrigin);
        }
        return;
    }

    // every question sent before the first answer is read: two round trips for any number of windows
    std::array<xcb_get_window_attributes_cookie_t, ScreenPresence::maxWindowsLookedAt> attributeCookies {};
    std::array<xcb_get_geometry_cookie_t, ScreenPresence::maxWindowsLookedAt> geometryCookies {};
    std::array<bool, ScreenPresence::maxWindowsLookedAt> drawn {};
    count = std::min (count, ScreenPresence::maxWindowsLookedAt);
    for (int i = 0; i < count; ++i)
        attributeCookies[(size_t) i] = xcb->getWindowAttributes (connection, (xcb_window_t) windows[i]);
    for (int i = 0; i < count; ++i)
    {
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb->getWindowAttributesReply (connection, attributeCookies[(size_t) i], &error);
        // a window that went away since the tree was read covers nothing
        drawn[(size_t) i] = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE
                            && reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        std::free (reply);
        std::free (error);
        if (drawn[(size_t) i])
            geometryCookies[(size_t) i] = xcb->getGeometry (connection, (xcb_drawable_t) windows[i]);
    }
    for (int i = 0; i < count; ++i)
    {
        if (!drawn[(size_t) i])
            continue;
        xcb_generic_error_t* error = nullptr;
        if (auto* g = xcb->getGeometryReply (connection, geometryCookies[(size_t) i], &error))
        {
            visible.subtract (
                juce::Rectangle<int> (g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width)
                + parentOrigin);
            std::free (g);
        }
        std::free (error);
    }
}

std::optional<juce::RectangleList<int>> uncoveredArea (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    XWindowAttributes current {};
    if (x->xGetWindowAttributes (display, window, &current) == 0)
        return std::nullopt;
    // IsViewable: this window and all its ancestors are mapped
    if (current.map_state != IsViewable)
        return juce::RectangleList<int> {};

    juce::RectangleList<int> visible (juce::Rectangle<int> (current.width, current.height));
    const juce::Rectangle<int> screen (WidthOfScreen (current.screen), HeightOfScreen (current.screen));
    const ::Window root = current.root;

    // everything in the coordinates of the window's own inside; `origin` is where the current window's
    // inside lies in them
    juce::Point<int> origin;
    ::Window below = window;
    WindowTree own (display, window);
    if (!own.valid)
        return std::nullopt;
    ::Window parent = own.parent;
    int lookedAt = 0;

    for (int depth = 0; depth < 64 && parent != 0; ++depth)
    {
        const auto parentOrigin =
            origin - juce::Point<int> (current.x + current.border_width, current.y + current.border_width);
        WindowTree level (display, parent);
        if (!level.valid)
            return std::nullopt;

        int at = level.size;
        while (--at >= 0 && level.children[at] != below)
        {
        }
        if (at < 0)
            return std::nullopt; // moved to another parent since its own tree was read

        // the siblings stacked above, the topmost first
        const int above = std::min (level.size - 1 - at, ScreenPresence::maxWindowsLookedAt - lookedAt);
        if (above > 0)
        {
            std::array<::Window, ScreenPresence::maxWindowsLookedAt> topmostFirst {};
            for (int i = 0; i < above; ++i)
                topmostFirst[(size_t) i] = level.children[level.size - 1 - i];
            lookedAt += above;
            takeAwayWindows (display, topmostFirst.data(), above, parentOrigin, visible);
            if (visible.isEmpty())
                return visible;
        }

        if (parent == root)
        {
            visible.clipTo (screen + parentOrigin);
            return visible;
        }

        XWindowAttributes parentAttributes {};
        if (x->xGetWindowAttributes (display, parent, &parentAttributes) == 0)
            return std::nullopt;
        // a host's view clips the window embedded in it (scrolled away, say)
        visible.clipTo (juce::Rectangle<int> (parentAttributes.width, parentAttributes.height) + parentOrigin);
        if (visible.isEmpty())
            return visible;

        current = parentAttributes;
        origin = parentOrigin;
        below = parent;
        parent = level.parent;
    }
    return visible;
}
} // namespace
#endif

void ScreenPresence::setBatchedRequests (bool batched)
{
#if JUCE_LINUX || JUCE_BSD
    batchedRequests = batched;
#else
    juce::ignoreUnused (batched);
#endif
}

bool ScreenPresence::canBatchRequests()
{
#if JUCE_LINUX || JUCE_BSD
    return Xcb::get() != nullptr;
#else
    return false;
#endif
}

std::optional<juce::RectangleList<int>> ScreenPresence::findUncoveredArea() const
{
    if (!component.isShowing())
        return juce::RectangleList<int> {};
#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const XErrorTrap trap;
    return uncoveredArea (windowSystem->getDisplay(), (::Window) peer->getNativeHandle());
#else
    return std::nullopt;
#endif
}

bool ScreenPresence::isSeen() const
{
    const auto area = findUncoveredArea();
    return !area.has_value() || !area->isEmpty();
}

} // namespace qm

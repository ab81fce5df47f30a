#if defined(__linux__) || defined(__FreeBSD__)
 // the framework's X11 declarations, which it shares only with code that asks for them
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "ScreenPresence.h"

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
    return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

std::optional<juce::RectangleList<int>> uncoveredArea (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    XWindowAttributes current{};
    if (x->xGetWindowAttributes (display, window, &current) == 0)
        return std::nullopt;
    // IsViewable: this window and all its ancestors are mapped
    if (current.map_state != IsViewable)
        return juce::RectangleList<int>{};

    juce::RectangleList<int> visible (juce::Rectangle<int> (current.width, current.height));
    const juce::Rectangle<int> screen (WidthOfScreen (current.screen), HeightOfScreen (current.screen));
    const ::Window root = current.root;

    // everything in the coordinates of the window's own inside; `origin` is where the current window's
    // inside lies in them
    juce::Point<int> origin;
    ::Window below = window;
    WindowTree own (display, window);
    if (! own.valid)
        return std::nullopt;
    ::Window parent = own.parent;
    int lookedAt = 0;

    for (int depth = 0; depth < 64 && parent != 0; ++depth)
    {
        const auto parentOrigin = origin - juce::Point<int> (current.x + current.border_width,
                                                             current.y + current.border_width);
        WindowTree level (display, parent);
        if (! level.valid)
            return std::nullopt;

        int at = level.size;
        while (--at >= 0 && level.children[at] != below)
        {
        }
        if (at < 0)
            return std::nullopt; // moved to another parent since its own tree was read

        // the siblings stacked above, the topmost first
        for (int i = level.size - 1; i > at && lookedAt < ScreenPresence::maxWindowsLookedAt; --i)
        {
            ++lookedAt;
            XWindowAttributes sibling{};
            // a window that went away since the tree was read covers nothing
            if (x->xGetWindowAttributes (display, level.children[i], &sibling) == 0)
                continue;
            if (sibling.map_state != IsViewable || sibling.c_class != InputOutput)
                continue;
            visible.subtract (outerBounds (sibling) + parentOrigin);
            if (visible.isEmpty())
                return visible;
        }

        if (parent == root)
        {
            visible.clipTo (screen + parentOrigin);
            return visible;
        }

        XWindowAttributes parentAttributes{};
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

std::optional<juce::RectangleList<int>> ScreenPresence::findUncoveredArea() const
{
    if (! component.isShowing())
        return juce::RectangleList<int>{};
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
    return ! area.has_value() || ! area->isEmpty();
}

} // namespace qm

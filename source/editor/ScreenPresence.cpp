#if defined(__linux__) || defined(__FreeBSD__)
 // the framework's X11 declarations, which it shares only with code that asks for them
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "ScreenPresence.h"

namespace qm
{

bool ScreenPresence::isSeen() const
{
    if (! component.isShowing())
        return false;
#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return true;

    // IsViewable: this window and all its ancestors are mapped
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (windowSystem->getDisplay(),
                                                                  (::Window) peer->getNativeHandle(), &attributes) == 0
           || attributes.map_state == IsViewable;
#else
    return true;
#endif
}

} // namespace qm

// the framework's X11 declarations, kept to this file: the X headers' macros clash with other names
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowMapping.h"

namespace qm::test
{

bool setWindowMapped (juce::Component& onDesktop, bool mapped)
{
    auto* peer = onDesktop.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    const auto window = (::Window) peer->getNativeHandle();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        x->xMapWindow (windowSystem->getDisplay(), window);
    else
        x->xUnmapWindow (windowSystem->getDisplay(), window);
    x->xFlush (windowSystem->getDisplay());
    return true;
}

void ignoreXErrors()
{
    if (juce::XWindowSystem::getInstance()->getDisplay() != nullptr)
        juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}

} // namespace qm::test

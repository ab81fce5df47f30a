/*
 * Pumps the JUCE message loop in slices of up to 5 ms, checking done() between slices, until it
 * holds or the deadline passes.
 */
#include "MessagePump.h"

#include <juce_events/juce_events.h>

namespace qm::test
{

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

} // namespace qm::test

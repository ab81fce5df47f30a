#pragma once

#include <functional>

namespace qm::test
{

/** Runs the JUCE message loop (timers included) until done() holds or timeoutMs pass; true when done.
    For waiting on events with a generous deadline instead of sleeping a fixed time. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 15000);

} // namespace qm::test

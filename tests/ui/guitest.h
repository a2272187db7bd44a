// Helpers of the Qt tests.
#pragma once

#include <functional>

namespace lumora::test {

// Runs the Qt event loop until done() holds (checked between events), or gives up after a bound
// far beyond any expected delivery time so that a lost event fails the test instead of hanging it.
void RunEventsUntil(const std::function<bool()>& done);

}  // namespace lumora::test

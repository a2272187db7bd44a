// Helpers of the Qt tests.
#include "tests/ui/guitest.h"

#include <QEventLoop>
#include <QTimer>

namespace lumora::test {

// Spins a local event loop that a 1 ms poll ends once done() holds; callers check the outcome,
// since a timeout returns silently.
void RunEventsUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace lumora::test

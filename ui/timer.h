// A timer of the main thread: while Enabled and Interval > 0 it calls OnTimer every Interval
// milliseconds from the event loop. A handler that wants a single tick disables the timer.
// Changing Interval or Enabled restarts the count.
#pragma once

#include <QTimer>
#include <functional>

namespace lumora {

class TTimer {
public:
  TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  int Interval() const { return FInterval; }
  void SetInterval(int milliseconds);

  std::function<void(TTimer& sender)> OnTimer;

private:
  void Update();

  QTimer FTimer;
  bool FEnabled = true;
  int FInterval = 1000;
};

}  // namespace lumora

// The timer over QTimer.
#include "ui/timer.h"

namespace lumora {

// Relays QTimer timeouts to OnTimer, if one is set; the constructor and both setters go through
// Update.
TTimer::TTimer() {
  QObject::connect(&FTimer, &QTimer::timeout, [this] {
    if (OnTimer) OnTimer(*this);
  });
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  FEnabled = enabled;
  Update();
}

void TTimer::SetInterval(int milliseconds) {
  FInterval = milliseconds;
  Update();
}

void TTimer::Update() {
  // Stopping first means a disabled timer or an interval of zero or less simply stays stopped.
  FTimer.stop();
  if (FEnabled && FInterval > 0) FTimer.start(FInterval);
}

}  // namespace lumora

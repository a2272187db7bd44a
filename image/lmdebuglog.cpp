// The debug log's sink, guarded by one lock.
#include "image/lmdebuglog.h"

#include <mutex>
#include <string>
#include <utility>

#include "image/lmsettings.h"

namespace lumora {

namespace {

// Passes each log line to one process-wide sink; setting, testing and calling it all take the same
// mutex.
struct debug_log {
  std::mutex Mutex;
  TLMDebugLogSink Sink;
};

debug_log& log_state() {
  // Created on first use, so logging works even during static initialization elsewhere.
  static debug_log state;
  return state;
}

}  // namespace

void SetDebugLogSink(TLMDebugLogSink sink) {
  std::lock_guard lock(log_state().Mutex);
  log_state().Sink = std::move(sink);
}

bool DebugLogEnabled() {
  std::lock_guard lock(log_state().Mutex);
  return static_cast<bool>(log_state().Sink);
}

void DebugLog(std::string_view line) {
  std::lock_guard lock(log_state().Mutex);
  // The sink runs under the lock and must not call these functions itself.
  if (log_state().Sink) log_state().Sink(line);
}

TLMDebugLogSink DebugTextSink() {
  return [](std::string_view line) {
    std::string& text = GlobalSettings().DebugText;
    text.append(line);
    text.append("\r\n");
  };
}

}  // namespace lumora

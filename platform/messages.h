// Window messages that background work posts to a view, and the thread-safe registry that delivers
// them. A view registers a poster (the user-interface layer's queue into its event loop) and gets a
// handle; worker threads post through the handle. A post to a handle that was unregistered (the
// view is gone) is dropped and reports false, so a late worker never touches a destroyed window.
// Registration, unregistration and posts are serialised: once UnregisterMessageTarget returns, the
// poster is never called again.
#pragma once

#include <cstdint>
#include <functional>

namespace lumora {

// Messages of the library (the numbers are the system's own).
inline constexpr std::uint32_t LM_REFRESH = 8024;     // the bound image changed: repaint
inline constexpr std::uint32_t LM_PROGRESS = 8027;    // WParam = percentage done
inline constexpr std::uint32_t LM_FINISHWORK = 8028;  // a background operation ended

struct TLMMessage {
  std::uint32_t Msg = 0;
  std::intptr_t WParam = 0;
  std::intptr_t LParam = 0;
};

// Identifies a registered message target; 0 is "no target".
using TLMMessageHandle = std::uint64_t;

// Queues a message for the target's thread; called with the registry locked, so it must not post
// or register itself. It may be called from any thread.
using TLMMessagePoster = std::function<void(const TLMMessage& message)>;

TLMMessageHandle RegisterMessageTarget(TLMMessagePoster poster);
// Unknown or zero handles are ignored.
void UnregisterMessageTarget(TLMMessageHandle handle);
// Thread-safe; false when the handle names no registered target.
bool PostLMMessage(TLMMessageHandle handle, const TLMMessage& message);

}  // namespace lumora

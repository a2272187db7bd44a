// The message-target registry: handles count up from 1 and are never reused, so a stale handle
// held by a worker cannot reach a newer target that happens to take its place.
#include "platform/messages.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace lumora {

namespace {

struct message_registry {
  std::mutex Mutex;
  std::unordered_map<TLMMessageHandle, TLMMessagePoster> Posters;
  TLMMessageHandle LastHandle = 0;
};

message_registry& registry() {
  static message_registry instance;
  return instance;
}

}  // namespace

TLMMessageHandle RegisterMessageTarget(TLMMessagePoster poster) {
  auto& reg = registry();
  std::lock_guard lock(reg.Mutex);
  const TLMMessageHandle handle = ++reg.LastHandle;
  reg.Posters.emplace(handle, std::move(poster));
  return handle;
}

void UnregisterMessageTarget(TLMMessageHandle handle) {
  auto& reg = registry();
  std::lock_guard lock(reg.Mutex);
  reg.Posters.erase(handle);
}

bool PostLMMessage(TLMMessageHandle handle, const TLMMessage& message) {
  auto& reg = registry();
  std::lock_guard lock(reg.Mutex);
  const auto found = reg.Posters.find(handle);
  if (found == reg.Posters.end() || !found->second) return false;
  found->second(message);
  return true;
}

}  // namespace lumora

// The message-target registry: posts reach the registered poster, stale and unknown handles are
// refused, and posts from many threads all arrive.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumora {
namespace {

TEST(Messages, PostsReachTheirTargetUntilItIsUnregistered) {
  std::vector<TLMMessage> received;
  const TLMMessageHandle handle = RegisterMessageTarget([&](const TLMMessage& m) { received.push_back(m); });
  const TLMMessageHandle other = RegisterMessageTarget([](const TLMMessage&) {});
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, other);

  EXPECT_TRUE(PostLMMessage(handle, {LM_PROGRESS, 42, 7}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Msg, LM_PROGRESS);
  EXPECT_EQ(received[0].WParam, 42);
  EXPECT_EQ(received[0].LParam, 7);

  UnregisterMessageTarget(handle);
  EXPECT_FALSE(PostLMMessage(handle, {LM_REFRESH}));
  EXPECT_FALSE(PostLMMessage(0, {LM_REFRESH}));
  EXPECT_EQ(received.size(), 1u);
  UnregisterMessageTarget(handle);  // twice, and unknown handles: ignored
  UnregisterMessageTarget(0);

  // A new target never takes over an old handle.
  const TLMMessageHandle next = RegisterMessageTarget([](const TLMMessage&) {});
  EXPECT_NE(next, handle);
  UnregisterMessageTarget(next);
  UnregisterMessageTarget(other);
}

TEST(Messages, PostsFromManyThreadsAllArrive) {
  std::atomic<int> count{0};
  const TLMMessageHandle handle = RegisterMessageTarget([&](const TLMMessage&) { ++count; });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([handle] {
      for (int i = 0; i < 250; ++i) PostLMMessage(handle, {LM_PROGRESS, i});
    });
  for (auto& worker : workers) worker.join();
  UnregisterMessageTarget(handle);
  EXPECT_EQ(count.load(), 1000);
}

}  // namespace
}  // namespace lumora

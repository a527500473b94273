// Starting detached threads with a chosen stack: a size the system refuses
// falls back to its default stack when that is large enough, and a stack the
// system cannot give makes the start fail instead of running without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/platform.h"

namespace {

std::atomic<int> ran{0};
void countRun(void*) { ran.fetch_add(1); }

bool waitForRuns(int wanted) {
    for (int k = 0; k < 5000 && ran.load() < wanted; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ran.load() >= wanted;
}

TEST(PlatformThreads, StackSizesTheSystemRefusesOrCannotGive) {
    ran.store(0);
    // 1 byte is below every system's minimum: the default stack is larger.
    ASSERT_TRUE(platformStartThread(countRun, nullptr, 1));
    // The usual request of the sound thread.
    ASSERT_TRUE(platformStartThread(countRun, nullptr, size_t{1} << 20));
    EXPECT_TRUE(waitForRuns(2));
    // Half the address space cannot be had: a clean refusal.
    EXPECT_FALSE(platformStartThread(countRun, nullptr, SIZE_MAX / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace

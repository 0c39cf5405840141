// A failed invariant: the registered clean-up runs first, then the message,
// then the abort.
#include "util/vm_assert.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

// Stands in for the terminal's restore: says on stderr that it ran.
void marking_cleanup() { std::fputs("cleanup ran\n", stderr); }

// A clean-up that fails an invariant itself.
void failing_cleanup() { VM_ASSERT(1 == 2); }

} // namespace

TEST(VmAssert, CleanupRunsBeforeTheMessageAndTheAbort)
{
    vm_assert_set_cleanup(marking_cleanup);
    EXPECT_EXIT(VM_ASSERT(2 + 2 == 5), testing::KilledBySignal(SIGABRT),
                "cleanup ran\nAssertion failed: 2 \\+ 2 == 5, file .*vm_assert_test.cpp, line [0-9]+");
    vm_assert_set_cleanup(nullptr);
    EXPECT_EXIT(VM_ASSERT(2 + 2 == 5), testing::KilledBySignal(SIGABRT), "Assertion failed: 2 \\+ 2 == 5");
}

// The clean-up runs once: its own failure reports and aborts instead of
// running it again without end.
TEST(VmAssert, ACleanupThatFailsStillEndsInTheAbort)
{
    vm_assert_set_cleanup(failing_cleanup);
    EXPECT_EXIT(VM_ASSERT(false), testing::KilledBySignal(SIGABRT), "Assertion failed: 1 == 2");
}

// Programming-invariant checks.
#include "util/vm_assert.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*assert_cleanup)() = nullptr;

} // namespace

void vm_assert_set_cleanup(void (*cleanup)()) { assert_cleanup = cleanup; }

void vm_assert_fail(const char *condition, const char *file, int line)
{
    // Taken before it runs: a check that fails inside the clean-up must
    // still end in the message and the abort, not run it again.
    void (*cleanup)() = assert_cleanup;
    assert_cleanup = nullptr;
    if (cleanup)
        cleanup();
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

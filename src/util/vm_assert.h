// Programming-invariant checks.
//
// VM_ASSERT guards conditions that only a programming error can break (never
// operator or radio input): it prints the condition text with the source file
// and line on standard error and stops the program with abort().
#pragma once
#include <cstdio>
#include <cstdlib>

// Reports a failed invariant and stops the program.
[[noreturn]] inline void vm_assert_fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

#define VM_ASSERT(cond) ((cond) ? (void)0 : vm_assert_fail(#cond, __FILE__, __LINE__))

// Programming-invariant checks.
//
// VM_ASSERT guards conditions that only a programming error can break (never
// operator or radio input): it prints the condition text with the source file
// and line on standard error and stops the program with abort(). abort()
// runs no exit handler, so whoever takes over the terminal registers a
// clean-up here (core: the terminal given back): it runs first, so the
// message lands on a terminal in its normal mode and stays readable. This
// floor knows nothing of terminals; it only calls what was registered.
#pragma once

// Registers the clean-up a failed check runs before its message (null: none).
void vm_assert_set_cleanup(void (*cleanup)());

// Runs the clean-up, reports a failed invariant and stops the program.
[[noreturn]] void vm_assert_fail(const char *condition, const char *file, int line);

#define VM_ASSERT(cond) ((cond) ? (void)0 : vm_assert_fail(#cond, __FILE__, __LINE__))

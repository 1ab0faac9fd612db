/*
 * A capability number outside the set is a kernel bug for every test of
 * another task's credentials, as for capable(): the bit would be read
 * past the set.
 */
#include <qarno/cred.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include "tests/arch/cpu/die_fixture.h"

namespace {
bool answer;
void has_cap_high(void *) { answer = has_capability(get_current(), CAP_LAST_CAP + 1); }
void has_cap_negative(void *) { answer = has_capability_noaudit(get_current(), -1); }
} // namespace

KTEST(kernel_cred, another_tasks_test_of_an_invalid_capability_is_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	static void (*const calls[])(void *) = { has_cap_high, has_cap_negative };
	for (auto fn : calls) {
		size_t mark = log_mark();
		ends_in_kernel_bug(fn, nullptr, "/kernel/capability.cpp");
		KT_EXPECT_TRUE(logged_since(mark, "capable() called with invalid cap="));
	}
}

/*
 * Futex calls of a task without user memory, on both builds: the start-up
 * probe of the user-word exchange, and the keys such a task makes.
 */
#include <qarno/errno.h>
#include <qarno/futex.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include "tests/ktest/log_text.h"

KTEST(futex, start_up_finds_the_user_word_exchange)
{
	/* The probe at address 0 faulted rather than finding no exchange. */
	KT_EXPECT_EQ(futex_cmpxchg_enabled, 1);
}

KTEST(futex, a_private_key_without_an_address_space_warns_once_when_dropped)
{
	kt_expect_warning("kernel/futex");
	static u32 word;
	KT_ASSERT_NULL(get_current()->mm);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(do_futex(&word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0, 0), 0l);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/futex:204 "));
	mark = ring_mark();
	KT_EXPECT_EQ(do_futex(&word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0, 0), 0l);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));
	/* Refused before any key is made. */
	KT_EXPECT_EQ(do_futex((u32 *)((char *)&word + 2), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0, 0),
		     (long)-EINVAL);
}

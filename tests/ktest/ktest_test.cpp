/* The harness checks itself: an expectation that fails must mark the test, and so must a warning no one expected. */
#include <qarno/bug.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "console_text.h"
#include "signals.h"

KTEST(ktest, failing_expectation_marks_the_test)
{
	KT_EXPECT_EQ(1, 2);
	bool marked = ktest_current.failed;
	ktest_current.failed = false;
	KT_EXPECT_TRUE(marked);
}

KTEST(ktest, comparison_is_exact_across_signedness)
{
	KT_EXPECT_LT(-1, 0u);
	KT_EXPECT_NE(-1, 0xffffffffu);
	KT_EXPECT_EQ(0xffffffffu, 0xffffffffull);
	KT_EXPECT_GT(0x100000000ll, 0xffffffffu);
}

/*
 * The watch on warnings and taints: fn runs as a test of its own inside
 * this one, and the verdict and report of the watch are kept.
 */
namespace {

struct watched {
	bool failed;
	bool named; /* the report holds what */
};

watched watch_of(void (*fn)(), const char *what)
{
	kt_test_end();
	ktest_state outer = ktest_current;
	ktest_current = {};
	size_t mark = log_mark();
	kt_test_begin();
	fn();
	kt_test_end();
	watched w = { ktest_current.failed, logged_since(mark, what) };
	ktest_current = outer;
	kt_test_begin();
	return w;
}

__noinline void warn_here() { WARN_ON(1); }
__noinline bool warn_here_once() { return WARN_ON_ONCE(1); }

} // namespace

KTEST(ktest, a_warning_the_test_did_not_declare_fails_it_naming_its_site)
{
	watched w = watch_of([] { warn_here(); }, "ktest: unexpected warning at ");
	KT_EXPECT_TRUE(w.failed);
	KT_EXPECT_TRUE(w.named);
	KT_EXPECT_TRUE(watch_of([] { warn_here(); }, " warn_here() (1)").named);
}

KTEST(ktest, a_declared_warning_passes_and_one_that_never_came_fails)
{
	KT_EXPECT_FALSE(watch_of([] { kt_expect_warning("warn_here"); warn_here(); warn_here(); }, "ktest:").failed);
	KT_EXPECT_FALSE(watch_of([] { kt_expect_warning("tests/ktest/ktest_test.cpp"); warn_here(); }, "ktest:").failed);
	/* One warning serves every declaration it answers: the function's and its file's. */
	KT_EXPECT_FALSE(watch_of([] {
		kt_expect_warning("warn_here");
		kt_expect_warning("tests/ktest/ktest_test.cpp");
		warn_here();
	}, "ktest:").failed);
	watched w = watch_of([] { kt_expect_warning("warn_here"); }, "ktest: the warning expected from warn_here did not come");
	KT_EXPECT_TRUE(w.failed);
	KT_EXPECT_TRUE(w.named);
	/* Another site's warning fails a test that expects one. */
	KT_EXPECT_TRUE(watch_of([] { kt_expect_warning("kobject_add_internal"); warn_here(); }, "warn_here()").failed);
	/* A path matches whole names only. */
	KT_EXPECT_TRUE(watch_of([] { kt_expect_warning("t/ktest_test.cpp"); warn_here(); }, "warn_here()").failed);
}

namespace {
bool passed_the_assertion;
} // namespace

/* A string assertion that fails ends the test there and names both strings; one that holds goes on. */
KTEST(ktest, string_assertions_end_the_test_only_when_they_fail)
{
	struct {
		void (*fn)();
		bool fails;
	} cases[] = {
		{ [] { KT_ASSERT_STRNE("tuner", "tuner"); passed_the_assertion = true; }, true },
		{ [] { KT_ASSERT_STRNE("tuner", "demux"); passed_the_assertion = true; }, false },
		{ [] { KT_ASSERT_STREQ("tuner", "demux"); passed_the_assertion = true; }, true },
		{ [] { KT_ASSERT_STREQ("tuner", "tuner"); passed_the_assertion = true; }, false },
	};
	for (auto &c : cases) {
		passed_the_assertion = false;
		watched w = watch_of(c.fn, c.fails ? "  right: \"" : "ktest:");
		KT_EXPECT_EQ(w.failed, c.fails);
		KT_EXPECT_EQ(w.named, c.fails);
		KT_EXPECT_EQ(passed_the_assertion, !c.fails);
	}
}

KTEST(ktest, a_taint_the_test_did_not_declare_fails_it)
{
	unsigned long taints = tainted_mask;
	watched w = watch_of([] { add_taint(TAINT_USER, LOCKDEP_STILL_OK); }, "ktest: unexpected taint 6 from ");
	KT_EXPECT_TRUE(w.failed);
	KT_EXPECT_TRUE(w.named);
	KT_EXPECT_FALSE(watch_of([] { kt_expect_taint(TAINT_USER); add_taint(TAINT_USER, LOCKDEP_STILL_OK); }, "ktest:").failed);
	tainted_mask = taints;
}

KTEST(ktest, each_test_sees_its_own_first_once_warning)
{
	auto twice = [] {
		kt_expect_warning("warn_here_once");
		KT_EXPECT_TRUE(warn_here_once());
		KT_EXPECT_TRUE(warn_here_once());
	};
	KT_EXPECT_FALSE(watch_of(twice, "ktest:").failed);
	KT_EXPECT_FALSE(watch_of(twice, "ktest:").failed);
	KT_EXPECT_TRUE(watch_of(twice, "WARNING: at ").named);
}

/* The signal fixture empties the test task's state but must not make process 1 killable. */
KTEST(ktest, the_signal_reset_keeps_process_1_unkillable)
{
	auto *sig = get_current()->signal;
	KT_ASSERT_EQ(sig->flags & SIGNAL_UNKILLABLE, SIGNAL_UNKILLABLE);
	sig->flags |= SIGNAL_STOP_CONTINUED | SIGNAL_CLD_CONTINUED;
	ktsig::reset();
	KT_EXPECT_EQ(sig->flags, SIGNAL_UNKILLABLE);
}

/* The harness checks itself: an expectation that fails must mark the test. */
#include <qarno/ktest.h>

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

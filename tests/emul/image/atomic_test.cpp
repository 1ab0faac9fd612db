/*
 * The load-linked/store-conditional forms of the atomic word operations,
 * which only the emulated processor runs (the hosted build has the masked
 * forms only): the same results and old values, neighbours untouched.
 */
#include <qarno/ktest.h>
#include <asm/atomic.h>
#include <asm/cpu-features.h>

KTEST(emul_atomic, llsc_word_ops_return_new_or_old_value)
{
	KT_ASSERT_TRUE(cpu_has_llsc());

	int v[3] = { 0x11111111, 10, 0x22222222 };
	KT_EXPECT_EQ(atomic_add_return(5, &v[1]), 15);
	KT_EXPECT_EQ(atomic_sub_return(20, &v[1]), -5);
	KT_EXPECT_EQ(v[1], -5);
	v[1] = 0x7fffffff;
	KT_EXPECT_EQ(atomic_add_return(1, &v[1]), (int)0x80000000u);
	KT_EXPECT_EQ(atomic_sub_return(1, &v[1]), 0x7fffffff);

	KT_EXPECT_EQ(xchg(&v[1], 42), 0x7fffffff);
	KT_EXPECT_EQ(cmpxchg(&v[1], 41, 7), 42);
	KT_EXPECT_EQ(v[1], 42);
	KT_EXPECT_EQ(cmpxchg(&v[1], 42, -7), 42);
	KT_EXPECT_EQ(v[1], -7);
	KT_EXPECT_EQ(v[0], 0x11111111);
	KT_EXPECT_EQ(v[2], 0x22222222);

	unsigned long w = 0xdeadbeeful;
	KT_EXPECT_EQ(xchg(&w, 0x80000001ul), 0xdeadbeeful);
	KT_EXPECT_EQ(cmpxchg(&w, 0x80000001ul, 0ul), 0x80000001ul);
	KT_EXPECT_EQ(w, 0ul);
}

/* FIFOs: sizes, wrapping counters, records and their headers, user copies. */
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/kfifo.h>
#include <qarno/ktest.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

KTEST(lib_kfifo, allocation_rounds_up_to_a_power_of_two)
{
	const struct {
		unsigned size, esize;
		int result;
		unsigned mask;
	} cases[] = { { 5, 4, 0, 7 }, { 8, 1, 0, 7 }, { 6144, 1, 0, 8191 }, { 2, 2, 0, 1 }, { 1, 4, -EINVAL, 0 }, { 0, 4, -EINVAL, 0 },
		/* No power of two of 32 bits holds them, or their bytes pass 32 bits. */
		{ 0x80000001u, 1, -ENOMEM, 0 }, { 0xffffffffu, 1, -ENOMEM, 0 }, { 0x40000001u, 4, -ENOMEM, 0 } };
	for (const auto &c : cases) {
		__kfifo f = { 9, 9, 9, 9, nullptr };
		KT_EXPECT_EQ(__kfifo_alloc(&f, c.size, c.esize, GFP_KERNEL), c.result);
		KT_EXPECT_EQ(f.mask, c.mask);
		KT_EXPECT_EQ(f.in, 0u);
		KT_EXPECT_EQ(f.out, 0u);
		KT_EXPECT_EQ(f.data != nullptr, c.result == 0);
		if (f.data)
			KT_EXPECT_EQ(ksize(f.data) >= (c.mask + 1) * c.esize, true);
		__kfifo_free(&f);
		KT_EXPECT_EQ(f.esize, 0u);
		KT_EXPECT_NULL(f.data);
	}
	/* Over a buffer of its own: never more elements than fit. */
	u32 buf[6];
	__kfifo f;
	KT_EXPECT_EQ(__kfifo_init(&f, buf, sizeof(buf), 4), 0);
	KT_EXPECT_EQ(f.mask, 3u);
	KT_EXPECT_EQ(__kfifo_init(&f, buf, 7, 4), -EINVAL);
}

KTEST(lib_kfifo, counters_wrap_and_copies_split_at_the_buffer_end)
{
	u32 buf[8];
	__kfifo f;
	KT_ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 4), 0);
	f.in = 0xfffffffe;
	f.out = 0xfffffffa;
	KT_EXPECT_EQ(kfifo_used(&f), 4u);
	const u32 six[6] = { 10, 11, 12, 13, 14, 15 };
	KT_EXPECT_EQ(__kfifo_in(&f, six, 6), 4u);
	KT_EXPECT_EQ(f.in, 2u);
	KT_EXPECT_EQ(buf[6], 10u); /* at 0xfffffffe & 7 */
	KT_EXPECT_EQ(buf[7], 11u);
	KT_EXPECT_EQ(buf[0], 12u);
	KT_EXPECT_EQ(buf[1], 13u);
	KT_EXPECT_EQ(__kfifo_in(&f, six, 1), 0u);
	u32 out[8];
	KT_EXPECT_EQ(__kfifo_out_peek(&f, out, 3), 3u);
	KT_EXPECT_EQ(f.out, 0xfffffffau);
	f.out = 0xfffffffe;
	KT_EXPECT_EQ(__kfifo_out(&f, out, 8), 4u);
	KT_EXPECT_EQ(out[0], 10u);
	KT_EXPECT_EQ(out[3], 13u);
	KT_EXPECT_TRUE(kfifo_is_empty(&f));
}

KTEST(lib_kfifo, records_carry_their_length_in_a_header_that_may_wrap)
{
	u8 buf[16];
	__kfifo f;
	KT_ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	u8 rec[12];
	for (int i = 0; i < 12; i++)
		rec[i] = (u8)(0xa0 + i);
	f.in = 4;
	f.out = 0; /* 12 bytes free */
	KT_EXPECT_EQ(kfifo_unused(&f), 12u);
	KT_EXPECT_EQ(__kfifo_in_r(&f, rec, 12, 1), 0u);
	f.out = 1; /* 13 free */
	KT_EXPECT_EQ(__kfifo_in_r(&f, rec, 12, 1), 12u);
	KT_EXPECT_EQ(buf[4], 12);
	KT_EXPECT_EQ(f.in, 4u + 13);
	f.out = 4;
	KT_EXPECT_EQ(__kfifo_len_r(&f, 1), 12u);
	u8 five[5];
	KT_EXPECT_EQ(__kfifo_out_peek_r(&f, five, 5, 1), 5u);
	KT_EXPECT_EQ(f.out, 4u);
	KT_EXPECT_EQ(__kfifo_out_r(&f, five, 5, 1), 5u); /* the other 7 are dropped */
	KT_EXPECT_EQ(five[4], 0xa4);
	KT_EXPECT_TRUE(kfifo_is_empty(&f));
	KT_EXPECT_EQ(__kfifo_out_r(&f, five, 5, 1), 0u);

	/* A 2-byte header at the last byte: its high byte goes to the first. */
	u8 big[3] = {};
	u8 wide[64];
	__kfifo g;
	KT_ASSERT_EQ(__kfifo_init(&g, wide, sizeof(wide), 1), 0);
	g.in = g.out = 63;
	KT_EXPECT_EQ(__kfifo_in_r(&g, big, 3, 2), 3u);
	KT_EXPECT_EQ(wide[63], 3);
	KT_EXPECT_EQ(wide[0], 0);
	KT_EXPECT_EQ(__kfifo_len_r(&g, 2), 3u);
	__kfifo_skip_r(&g, 2);
	KT_EXPECT_TRUE(kfifo_is_empty(&g));
	KT_EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	KT_EXPECT_EQ(__kfifo_max_r(300, 2), 300u);
	KT_EXPECT_EQ(__kfifo_max_r(70000, 2), 65535u);
}

KTEST(lib_kfifo, user_copies_and_scatter_lists_describe_the_same_bytes)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	__kfifo f;
	KT_ASSERT_EQ(__kfifo_alloc(&f, 16, 1, GFP_KERNEL), 0);
	f.in = f.out = 12;
	const char src[] = "abcdefgh";
	unsigned copied = 0;
	KT_EXPECT_EQ(__kfifo_from_user(&f, src, 8, &copied), 0);
	KT_EXPECT_EQ(copied, 8u);
	char dst[9] = {};
	KT_EXPECT_EQ(__kfifo_to_user(&f, dst, 20, &copied), 0);
	KT_EXPECT_EQ(copied, 8u);
	KT_EXPECT_STREQ(dst, "abcdefgh");

	KT_EXPECT_EQ(__kfifo_from_user_r(&f, src, 5, &copied, 1), 0);
	KT_EXPECT_EQ(copied, 5u);
	memset(dst, 0, sizeof(dst));
	KT_EXPECT_EQ(__kfifo_to_user_r(&f, dst, 3, &copied, 1), 0);
	KT_EXPECT_EQ(copied, 3u);
	KT_EXPECT_STREQ(dst, "abc");
	KT_EXPECT_TRUE(kfifo_is_empty(&f));

	/* The free part from in = 20 (position 4): 12 bytes in one run, then nothing wraps. */
	scatterlist sg[2];
	sg_init_table(sg, 2);
	f.in = f.out = 20;
	KT_EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 2, 12), 1u);
	KT_EXPECT_EQ(sg[0].length, 12u);
	KT_EXPECT_EQ(sg[0].offset, (unsigned)(((unsigned long)f.data + 4) & (PAGE_SIZE - 1)));
	sg_init_table(sg, 2);
	KT_EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 2, 16), 2u); /* 12 to the end, 4 from the start */
	KT_EXPECT_EQ(sg[0].length, 12u);
	KT_EXPECT_EQ(sg[1].length, 4u);
	KT_EXPECT_EQ(__kfifo_dma_out_prepare(&f, sg, 2, 16), 0u);
	sg_init_table(sg, 2);
	KT_EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sg, 2, 5, 1), 1u);
	__kfifo_dma_in_finish_r(&f, 5, 1);
	KT_EXPECT_EQ(kfifo_used(&f), 6u);
	KT_EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 2, 5, 1), 1u);
	__kfifo_dma_out_finish_r(&f, 1);
	KT_EXPECT_TRUE(kfifo_is_empty(&f));
	__kfifo_free(&f);
	set_addr_limit(old);
}

/* User memory that cannot be reached: nothing is counted as stored or taken, and a record stays whole. */
KTEST(lib_kfifo, a_fault_in_user_memory_moves_no_counter_and_keeps_the_record)
{
	unsigned long old = get_addr_limit();
	/* Under the user limit a kernel address is refused like unmapped user memory. */
	set_addr_limit(USER_ADDR_LIMIT);
	char bad[8] = "kernel!";
	__kfifo f;
	KT_ASSERT_EQ(__kfifo_alloc(&f, 16, 1, GFP_KERNEL), 0);
	f.in = f.out = 12;
	unsigned copied = 99;
	KT_EXPECT_EQ(__kfifo_from_user(&f, bad, 8, &copied), -EFAULT);
	KT_EXPECT_EQ(f.in, 12u);
	KT_EXPECT_EQ(copied, 0u);
	copied = 99;
	KT_EXPECT_EQ(__kfifo_from_user_r(&f, bad, 5, &copied, 1), -EFAULT);
	KT_EXPECT_EQ(f.in, 12u);
	KT_EXPECT_EQ(copied, 0u);

	KT_EXPECT_EQ(__kfifo_in_r(&f, "abc", 3, 1), 3u);
	copied = 99;
	KT_EXPECT_EQ(__kfifo_to_user_r(&f, bad, 3, &copied, 1), -EFAULT);
	KT_EXPECT_EQ(copied, 0u);
	KT_EXPECT_EQ(kfifo_used(&f), 4u);
	KT_EXPECT_STREQ(bad, "kernel!");
	char dst[4] = {};
	KT_EXPECT_EQ(__kfifo_out_r(&f, dst, 3, 1), 3u);
	KT_EXPECT_STREQ(dst, "abc");

	KT_EXPECT_EQ(__kfifo_in(&f, "wxyz", 4), 4u);
	KT_EXPECT_EQ(__kfifo_to_user(&f, bad, 4, &copied), -EFAULT);
	KT_EXPECT_EQ(kfifo_used(&f), 4u);
	__kfifo_free(&f);
	set_addr_limit(old);
}

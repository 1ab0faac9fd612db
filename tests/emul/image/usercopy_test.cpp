/*
 * The user copies, clears and string routines of arch/mips/lib on the
 * emulated processor, against a real page boundary: user_page is mapped at
 * USER_VA and the page from USER_END is not, so the first user access at or
 * past USER_END takes a TLB exception, do_page_fault finds no mapping (the
 * boot task has no address space) and resumes at the access's fix-up.
 * Each block routine is run from every start address around the boundary,
 * which puts the fault at every position of the block and gives the user
 * side every alignment; the kernel side takes every alignment too.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/thread_info.h>
#include "user_mode.h"

namespace {

/* Every length up to SMALL_MAX (blocks, words and tails of each path), then a copy of many blocks. */
constexpr size_t SMALL_MAX = 70;
constexpr size_t LARGE = 293;
constexpr size_t GUARD = 8;
constexpr u8 UNTOUCHED = 0xee;

u8 *const upage = reinterpret_cast<u8 *>(user_page);
alignas(8) u8 pattern[LARGE + 4];
alignas(8) u8 kbuf[GUARD + LARGE + 4 + GUARD];

/* The user page mapped and the user address limit, for the test's length. */
struct user_window : user_mapping {
	unsigned long old_limit = get_addr_limit();
	user_window() { set_addr_limit(USER_ADDR_LIMIT); }
	~user_window() { set_addr_limit(old_limit); }
};

/* 37 is odd, so the bytes are all distinct: a byte from the wrong offset shows. */
void fill(u8 *p, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (u8)((i + seed) * 37 + 11);
}

/* Bytes of the user range [u, u + n) before the unmapped page. */
size_t mapped_part(u32 u, size_t n) { return u >= USER_END ? 0 : min(n, size_t(USER_END - u)); }

/* Page offset of the first byte of user_page a sweep of length n may touch, less a guard. */
size_t window_start(size_t n) { return USER_END - USER_VA - n - 4 - GUARD; }

/*
 * First index of buf in [from, to) that breaks: [at, at + done) as want
 * (NULL: zeros), [at + done, at + n) all tail, every other byte UNTOUCHED;
 * -1 if none.
 */
long first_wrong(const u8 *buf, size_t from, size_t to, size_t at, const u8 *want, size_t done, size_t n,
		 u8 tail)
{
	for (size_t i = from; i < to; i++) {
		u8 expect = UNTOUCHED;
		if (i >= at && i < at + done)
			expect = want ? want[i - at] : 0;
		else if (i >= at + done && i < at + n)
			expect = tail;
		if (buf[i] != expect)
			return (long)i;
	}
	return -1;
}

/* The user start addresses of a sweep of length n: the whole block before the boundary to 3 bytes past it. */
#define for_each_start(u, n) for (u32 u = USER_END - (n) - 4; u <= USER_END + 3; u++)

bool report(const char *what, u32 u, size_t koff, size_t n, size_t left, size_t want_left, long bad)
{
	if (left == want_left && bad < 0)
		return true;
	printk(KERN_ERR "%s: user 0x%08x (%d before the boundary), kernel +%u, length %u\n", what, u,
	       (int)(USER_END - u), (unsigned)koff, (unsigned)n);
	KT_EXPECT_EQ(left, want_left);
	KT_EXPECT_EQ(bad, -1);
	return false;
}

/* user_write_block at every start: the bytes before the boundary arrive, the count left is the rest. */
bool write_sweep(size_t n)
{
	for (size_t koff = 0; koff < 4; koff++)
		for_each_start(u, n) {
			size_t from = window_start(n), done = mapped_part(u, n);
			memset(upage + from, UNTOUCHED, USER_END - USER_VA - from);
			size_t left = user_write_block((void *)u, pattern + koff, n);
			long bad = first_wrong(upage, from, USER_END - USER_VA, u - USER_VA, pattern + koff, done,
					       done, 0);
			if (!report("write", u, koff, n, left, n - done, bad))
				return false;
		}
	return true;
}

/*
 * user_read_block (or its in-atomic form) at every start: the bytes before
 * the boundary arrive, the rest of the destination is zeroed (or left), no
 * byte past the destination is touched.
 */
bool read_sweep(size_t n, bool inatomic)
{
	fill(upage, sizeof(user_page), 0);
	for (size_t koff = 0; koff < 4; koff++)
		for_each_start(u, n) {
			size_t done = mapped_part(u, n);
			memset(kbuf, UNTOUCHED, sizeof(kbuf));
			u8 *to = kbuf + GUARD + koff;
			size_t left = inatomic ? user_read_block_inatomic(to, (const void *)u, n)
					       : user_read_block(to, (const void *)u, n);
			long bad = first_wrong(kbuf, 0, sizeof(kbuf), GUARD + koff, upage + (u - USER_VA), done,
					       inatomic ? done : n, 0);
			if (!report(inatomic ? "read in atomic" : "read", u, koff, n, left, n - done, bad))
				return false;
		}
	return true;
}

/* user_clear_block at every start: zeros up to the boundary, the count left is the rest. */
bool clear_sweep(size_t n)
{
	for_each_start(u, n) {
		size_t from = window_start(n), done = mapped_part(u, n);
		memset(upage + from, UNTOUCHED, USER_END - USER_VA - from);
		size_t left = user_clear_block((void *)u, n);
		long bad = first_wrong(upage, from, USER_END - USER_VA, u - USER_VA, nullptr, done, done, 0);
		if (!report("clear", u, 0, n, left, n - done, bad))
			return false;
	}
	return true;
}

} // namespace

KTEST(emul_usercopy, write_block_leaves_the_bytes_past_the_fault)
{
	user_window w;
	fill(pattern, sizeof(pattern), 5);
	for (size_t n = 0; n <= SMALL_MAX; n++)
		if (!write_sweep(n))
			return;
	write_sweep(LARGE);
}

KTEST(emul_usercopy, read_block_zeroes_the_bytes_past_the_fault)
{
	user_window w;
	for (size_t n = 0; n <= SMALL_MAX; n++)
		if (!read_sweep(n, false))
			return;
	if (!read_sweep(LARGE, false))
		return;
	/* The fix-up learnt how far the copy got from the faulting address the fault handler kept. */
	KT_EXPECT_EQ(user_read_block(kbuf, (const void *)(USER_END - 3), 8), 5u);
	KT_EXPECT_EQ(current_bad_uaddr(), (unsigned long)USER_END);
}

KTEST(emul_usercopy, read_block_inatomic_leaves_the_tail_as_it_was)
{
	user_window w;
	for (size_t n = 0; n <= SMALL_MAX; n++)
		if (!read_sweep(n, true))
			return;
	read_sweep(LARGE, true);
}

/* Beyond 128 bytes two 64-byte blocks come before the word sequence and the tail. */
KTEST(emul_usercopy, clear_block_leaves_the_bytes_past_the_fault)
{
	user_window w;
	for (size_t n = 0; n <= 2 * SMALL_MAX; n++)
		if (!clear_sweep(n))
			return;
	clear_sweep(LARGE);
}

/* A range failing the limit test is not touched at all. */
KTEST(emul_usercopy, kernel_addresses_fail_the_range_test)
{
	user_window w;
	fill(pattern, sizeof(pattern), 9);
	memset(kbuf, UNTOUCHED, sizeof(kbuf));
	KT_EXPECT_EQ(user_read_block(kbuf, pattern, 16), 16u);
	KT_EXPECT_EQ(user_read_block(kbuf, (const void *)(USER_END - 8), 0x80000000u), 0x80000000u);
	KT_EXPECT_EQ(user_write_block(kbuf, pattern, 16), 16u);
	KT_EXPECT_EQ(user_clear_block(kbuf, 16), 16u);
	KT_EXPECT_EQ(first_wrong(kbuf, 0, sizeof(kbuf), 0, nullptr, 0, 0, 0), -1);

	/* The kernel setting lets kernel memory through. */
	set_addr_limit(KERNEL_ADDR_LIMIT);
	KT_EXPECT_EQ(user_read_block(kbuf + 1, pattern + 2, 33), 0u);
	KT_EXPECT_MEMEQ(kbuf + 1, pattern + 2, 33);
	memset(kbuf, UNTOUCHED, sizeof(kbuf));
	KT_EXPECT_EQ(user_clear_block(kbuf + 3, 9), 0u);
	KT_EXPECT_EQ(first_wrong(kbuf, 0, sizeof(kbuf), 3, nullptr, 9, 9, 0), -1);
}

/* Single values: the last ones that fit before the boundary, and the first that reach past it. */
KTEST(emul_usercopy, single_values_fail_with_efault_at_the_boundary)
{
	user_window w;
	static const u8 bytes[8] = { 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88 };
	memcpy(upage + 4088, bytes, 8);
	u64 q = 1;
	KT_EXPECT_EQ(user_read_value(q, (const u64 *)(USER_END - 8)), 0);
	KT_EXPECT_EQ(q, 0x8887868584838281ull);
	KT_EXPECT_EQ(user_read_value(q, (const u64 *)(USER_END - 4)), -EFAULT); /* its second word faults */
	KT_EXPECT_EQ(q, 0u);
	int i = 1;
	KT_EXPECT_EQ(user_read_value(i, (const s32 *)(USER_END - 4)), 0);
	KT_EXPECT_EQ(i, (int)0x88878685);
	KT_EXPECT_EQ(user_read_value(i, (const s16 *)(USER_END - 2)), 0);
	KT_EXPECT_EQ(i, (int)(s16)0x8887);
	KT_EXPECT_EQ(user_read_value(i, (const u8 *)(USER_END - 1)), 0);
	KT_EXPECT_EQ(i, 0x88);
	i = 1;
	KT_EXPECT_EQ(user_read_value(i, (const u32 *)USER_END), -EFAULT);
	KT_EXPECT_EQ(i, 0);
	KT_EXPECT_EQ(user_read_value(i, (const u8 *)USER_END), -EFAULT);

	KT_EXPECT_EQ(user_write_value(0x0102030405060708ull, (u64 *)(USER_END - 8)), 0);
	KT_EXPECT_EQ(upage[4088], 0x08);
	KT_EXPECT_EQ(upage[4095], 0x01);
	KT_EXPECT_EQ(user_write_value(1ull, (u64 *)(USER_END - 4)), -EFAULT);
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)USER_END), -EFAULT);
	KT_EXPECT_EQ(user_write_value((u8)1, (u8 *)USER_END), -EFAULT);
	KT_EXPECT_EQ(user_write_value((u16)0x1234, (u16 *)(USER_END - 2)), 0);
	KT_EXPECT_EQ(upage[4094], 0x34);
}

namespace {

/*
 * A string at USER_END - k: k bytes of 'a' before the boundary, with a NUL
 * at nul (or none when nul >= k).
 */
void place(size_t k, size_t nul)
{
	memset(upage + (USER_END - USER_VA) - k, 'a', k);
	if (nul < k)
		upage[USER_END - USER_VA - k + nul] = 0;
}

} // namespace

/*
 * The lengths, with and without a bound, of strings that end before the
 * boundary or run into it: the length with the NUL, the bound when no NUL
 * lies within it, 0 when the scan reaches the unmapped page.
 */
KTEST(emul_usercopy, string_lengths_at_the_boundary)
{
	user_window w;
	for (size_t k = 1; k <= 8; k++)
		for (size_t nul = 0; nul <= k; nul++) {
			place(k, nul);
			const char *s = (const char *)(USER_END - k);
			bool has_nul = nul < k;
			long whole = __strlen_user_asm(s);
			KT_EXPECT_EQ(whole, has_nul ? (long)nul + 1 : 0);
			for (long n = 0; n <= (long)k + 2; n++) {
				long want = has_nul && (long)nul < n ? (long)nul + 1 : n <= (long)k ? n : 0;
				long got = user_string_length(s, n);
				if (got != want) {
					printk(KERN_ERR "%u bytes before the boundary, NUL at %u, bound %ld\n", (unsigned)k,
					       (unsigned)nul, n);
					KT_EXPECT_EQ(got, want);
					return;
				}
			}
		}
	KT_EXPECT_EQ(user_string_length("kernel", 10), 0);
	KT_EXPECT_EQ(__strlen_user_asm("kernel"), 0);
	KT_EXPECT_EQ(__strnlen_user_nocheck_asm("kernel", 10), 7);
	KT_EXPECT_EQ(__strlen_user_nocheck_asm("kernel"), 7);
}

/*
 * String copies that end before the boundary or run into it: the length
 * without the NUL, the count when no NUL lies within it (nothing
 * terminated), -EFAULT when a read faults; the bytes read arrive and no
 * byte after them is written.
 */
KTEST(emul_usercopy, string_copy_at_the_boundary)
{
	user_window w;
	char dst[16];
	for (size_t k = 1; k <= 8; k++)
		for (size_t nul = 0; nul <= k; nul++)
			for (long count = 1; count <= (long)k + 2; count++) {
				place(k, nul);
				memset(dst, UNTOUCHED, sizeof(dst));
				long want, copied;
				if (nul < k && (long)nul < count)
					want = (long)nul, copied = (long)nul + 1;
				else if (count <= (long)k)
					want = count, copied = count;
				else
					want = -EFAULT, copied = (long)k;
				long got = user_string_copy(dst, (const char *)(USER_END - k), count);
				long bad = first_wrong((const u8 *)dst, 0, sizeof(dst), 0,
						       upage + (USER_END - USER_VA) - k, copied, copied, 0);
				if (got != want || bad >= 0) {
					printk(KERN_ERR "%u bytes before the boundary, NUL at %u, count %ld\n",
					       (unsigned)k, (unsigned)nul, count);
					KT_EXPECT_EQ(got, want);
					KT_EXPECT_EQ(bad, -1);
					return;
				}
			}
	/* A kernel source under the user setting reads nothing. */
	memset(dst, UNTOUCHED, sizeof(dst));
	KT_EXPECT_EQ(user_string_copy(dst, "kernel", 10), -EFAULT);
	KT_EXPECT_EQ((u8)dst[0], UNTOUCHED);
	KT_EXPECT_EQ(__strncpy_from_user_nocheck_asm(dst, "kernel", 10), 6);
	KT_EXPECT_STREQ(dst, "kernel");
}

/* The top user word, then kernel memory: bytes were read, the result is still -EFAULT. */
KTEST(emul_usercopy, string_copy_into_the_kernel_half_fails)
{
	user_window w;
	user_mapping top(0x7ffff000);
	memcpy(upage + 4092, "abcd", 4);
	char dst[16];
	memset(dst, UNTOUCHED, sizeof(dst));
	KT_EXPECT_EQ(user_string_copy(dst, (const char *)0x7ffffffc, 8), -EFAULT);
	KT_EXPECT_EQ(dst[3], 'd');
	KT_EXPECT_EQ(user_string_copy(dst, (const char *)0x7ffffffc, 4), 4);
}

/*
 * User-space access and exception tables. User memory is the hosted
 * model's window at USER_BASE, backed by user_mem; its first faulting
 * address stands for the page boundary where the mapping ends.
 */
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "sim/usermem.h"
#include "tests/ktest/exported.h"

namespace {

constexpr unsigned long USER_BASE = 0x00400000;
constexpr size_t USER_SIZE = 256;
constexpr unsigned long NO_FAULT = ~0ul;

alignas(8) u8 user_mem[USER_SIZE];
alignas(8) u8 kbuf[USER_SIZE];
alignas(8) u8 pattern[USER_SIZE];

/* The user setting for the test's length; the window mapped with its first fault at fault. */
struct user_space {
	unsigned long old_limit;
	explicit user_space(unsigned long fault = NO_FAULT)
	{
		old_limit = get_addr_limit();
		set_addr_limit(USER_ADDR_LIMIT);
		usermem_reset();
		usermem_map(USER_BASE, user_mem, USER_SIZE, fault);
	}
	~user_space()
	{
		usermem_reset();
		set_addr_limit(old_limit);
	}
};

template <typename T> T *uptr(unsigned long offset) { return reinterpret_cast<T *>(USER_BASE + offset); }

void fill_pattern()
{
	/* 37 is odd, so the bytes are all distinct: a byte from the wrong offset shows. */
	for (size_t i = 0; i < USER_SIZE; i++)
		pattern[i] = (u8)(i * 37 + 11);
}

/* Bytes a transfer of n at user offset off must have done before the fault at fault. */
size_t done_before(unsigned long fault, size_t off, size_t n)
{
	unsigned long u = USER_BASE + off;
	if (fault <= u)
		return 0;
	return fault - u < n ? fault - u : n;
}

/* First index of buf[0..USER_SIZE) that breaks: [at, at + n) as want (NULL: all c), outside 0xee. */
long first_wrong(const u8 *buf, size_t at, size_t n, const u8 *want, u8 c)
{
	for (size_t i = 0; i < USER_SIZE; i++) {
		u8 expect = 0xee;
		if (i >= at && i < at + n)
			expect = want ? want[i - at] : c;
		if (buf[i] != expect)
			return (long)i;
	}
	return -1;
}

} // namespace

KTEST(lib_uaccess, range_test_edges)
{
	static const struct {
		unsigned long addr, size;
		bool user_ok;
	} cases[] = {
		{ 0, 0, true },
		{ 0x7ffffff0, 0xf, true },
		{ 0x7ffffff0, 0x10, false },      /* ends at 0x80000000: the end term has the top bit */
		{ 0x7fffffff, 0, true },
		{ 0x80000000, 0, false },
		{ 0xfffffff0, 4, false },
		{ 0x10, 0xfffffff8, false },      /* wraps to 0x8 */
		{ 0x10, 0x80000000, false },
		{ 0xffffffff, 2, false },         /* wraps to 1 */
	};
	unsigned long old = get_addr_limit();
	for (const auto &c : cases) {
		/* volatile: the run-time form, with the size term. */
		volatile unsigned long size = c.size;
		set_addr_limit(USER_ADDR_LIMIT);
		bool user = user_range_ok((const void *)c.addr, size);
		set_addr_limit(KERNEL_ADDR_LIMIT);
		bool kernel = user_range_ok((const void *)c.addr, size);
		if (user != c.user_ok || !kernel)
			printk(KERN_ERR "address 0x%lx, size 0x%lx\n", c.addr, c.size);
		KT_EXPECT_EQ(user, c.user_ok);
		KT_EXPECT_TRUE(kernel);
	}
	/* Constant sizes: the size term goes only when the size is below 2 GB. */
	set_addr_limit(USER_ADDR_LIMIT);
	KT_EXPECT_TRUE(user_range_ok((const void *)0x1000, 8));
	KT_EXPECT_FALSE(user_range_ok((const void *)0x7ffffffc, 8));
	KT_EXPECT_FALSE(user_range_ok((const void *)0x10, 0xfffffff8ul));
	set_addr_limit(old);
}

KTEST(lib_uaccess, copies_stop_exactly_at_the_fault)
{
	fill_pattern();
	{
		/* To user space: 40 bytes, unmapped after 20. */
		user_space us(USER_BASE + 20);
		memset(user_mem, 0xee, USER_SIZE);
		KT_EXPECT_EQ(user_write_block(uptr<u8>(0), pattern, 40), 20u);
		KT_EXPECT_EQ(first_wrong(user_mem, 0, 20, pattern, 0), -1);
		KT_EXPECT_EQ(usermem_faults(), 1u);
	}
	{
		/* From user space: unmapped after 13 bytes of the source. */
		user_space us(USER_BASE + 16);
		memcpy(user_mem, pattern, USER_SIZE);
		memset(kbuf, 0xee, USER_SIZE);
		KT_EXPECT_EQ(user_read_block(kbuf, uptr<u8>(3), 40), 27u);
		KT_EXPECT_MEMEQ(kbuf, pattern + 3, 13);
		u8 zeros[27] = {};
		KT_EXPECT_MEMEQ(kbuf + 13, zeros, 27);
		KT_EXPECT_EQ(kbuf[40], 0xee);

		memset(kbuf, 0xee, USER_SIZE);
		KT_EXPECT_EQ(user_read_block_inatomic(kbuf, uptr<u8>(3), 40), 27u);
		KT_EXPECT_EQ(first_wrong(kbuf, 0, 13, pattern + 3, 0), -1);
	}
}

/*
 * The first load of a block from an unaligned source is a partial-load pair;
 * when its second half faults, the address it reports lies past the first
 * unreadable byte. The bytes before that byte must still count as copied
 * and arrive, and none after it: no stale destination bytes.
 */
KTEST(lib_uaccess, unaligned_first_load_fault_counts_no_unread_byte)
{
	fill_pattern();
	user_space us(USER_BASE + 8);
	memcpy(user_mem, pattern, USER_SIZE);
	memset(kbuf, 0xee, USER_SIZE);
	KT_EXPECT_EQ(user_read_block(kbuf, uptr<u8>(6), 20), 18u);
	u8 want[20] = { pattern[6], pattern[7] };
	KT_EXPECT_EQ(first_wrong(kbuf, 0, 20, want, 0), -1);
	KT_EXPECT_EQ(current_bad_uaddr(), USER_BASE + 8);
}

KTEST(lib_uaccess, write_block_leftover_at_every_fault_position)
{
	fill_pattern();
	user_space us;
	for (size_t doff = 4; doff < 8; doff++)
		for (size_t soff = 0; soff < 4; soff++)
			for (size_t n = 0; n <= 70; n++)
				for (unsigned long f = USER_BASE; f <= USER_BASE + doff + n + 4; f += 4) {
					usermem_set_fault(USER_BASE, f);
					memset(user_mem, 0xee, USER_SIZE);
					size_t want = n - done_before(f, doff, n);
					size_t left = user_write_block(uptr<u8>(doff), pattern + soff, n);
					long bad = first_wrong(user_mem, doff, n - want, pattern + soff, 0);
					if (left != want || bad >= 0) {
						printk(KERN_ERR "destination +%u, source +%u, length %u, fault at +%lu\n",
						       (unsigned)doff, (unsigned)soff, (unsigned)n, f - USER_BASE);
						KT_EXPECT_EQ(left, want);
						KT_EXPECT_EQ(bad, -1);
						return;
					}
				}
}

/* Reads at every fault position; the in-atomic form leaves the tail as it was. */
static void read_sweep(bool inatomic)
{
	fill_pattern();
	user_space us;
	memcpy(user_mem, pattern, USER_SIZE);
	for (size_t soff = 4; soff < 8; soff++)
		for (size_t doff = 0; doff < 4; doff++)
			for (size_t n = 0; n <= 70; n++)
				for (unsigned long f = USER_BASE; f <= USER_BASE + soff + n + 4; f += 4) {
					usermem_set_fault(USER_BASE, f);
					memset(kbuf, 0xee, USER_SIZE);
					size_t done = done_before(f, soff, n);
					size_t left = inatomic ? user_read_block_inatomic(kbuf + doff, uptr<u8>(soff), n)
							       : user_read_block(kbuf + doff, uptr<u8>(soff), n);
					/* What the destination must hold: the bytes read, then zeros (or nothing). */
					u8 want[USER_SIZE];
					memcpy(want, pattern + soff, done);
					memset(want + done, 0, n - done);
					long bad = first_wrong(kbuf, doff, inatomic ? done : n, want, 0);
					if (left != n - done || bad >= 0) {
						printk(KERN_ERR "source +%u, destination +%u, length %u, fault at +%lu\n",
						       (unsigned)soff, (unsigned)doff, (unsigned)n, f - USER_BASE);
						KT_EXPECT_EQ(left, n - done);
						KT_EXPECT_EQ(bad, -1);
						return;
					}
				}
}

KTEST(lib_uaccess, read_block_leftover_and_zeroed_tail_at_every_fault_position)
{
	read_sweep(false);
}

KTEST(lib_uaccess, read_block_inatomic_leaves_the_tail_untouched)
{
	read_sweep(true);
}

KTEST(lib_uaccess, clear_block_leftover_at_every_fault_position)
{
	user_space us;
	/* Beyond 128 bytes: two 64-byte blocks before the word sequence and the tail. */
	for (size_t doff = 4; doff < 8; doff++)
		for (size_t n = 0; n <= 140; n++)
			for (unsigned long f = USER_BASE; f <= USER_BASE + doff + n + 4; f += 4) {
				usermem_set_fault(USER_BASE, f);
				memset(user_mem, 0xee, USER_SIZE);
				size_t want = n - done_before(f, doff, n);
				size_t left = user_clear_block(uptr<u8>(doff), n);
				long bad = first_wrong(user_mem, doff, n - want, nullptr, 0);
				if (left != want || bad >= 0) {
					printk(KERN_ERR "destination +%u, length %u, fault at +%lu\n", (unsigned)doff,
					       (unsigned)n, f - USER_BASE);
					KT_EXPECT_EQ(left, want);
					KT_EXPECT_EQ(bad, -1);
					return;
				}
			}
}

KTEST(lib_uaccess, blocks_failing_the_range_test_touch_nothing)
{
	fill_pattern();
	user_space us;
	memset(kbuf, 0xee, USER_SIZE);
	memcpy(user_mem, pattern, USER_SIZE);
	/* A kernel address as the user side, and a user range that reaches the top half. */
	KT_EXPECT_EQ(user_read_block(kbuf, pattern, 16), 16u);
	KT_EXPECT_EQ(user_read_block(kbuf, (const void *)0x7ffffff8, 16), 16u);
	KT_EXPECT_EQ(first_wrong(kbuf, 0, 0, nullptr, 0), -1);
	KT_EXPECT_EQ(user_write_block(kbuf, pattern, 16), 16u);
	KT_EXPECT_EQ(user_clear_block(kbuf, 16), 16u);
	KT_EXPECT_EQ(first_wrong(kbuf, 0, 0, nullptr, 0), -1);
	KT_EXPECT_EQ(usermem_faults(), 0u);

	/* The kernel setting lets kernel memory through the same operations. */
	set_addr_limit(KERNEL_ADDR_LIMIT);
	KT_EXPECT_EQ(user_read_block(kbuf, pattern, 16), 0u);
	KT_EXPECT_MEMEQ(kbuf, pattern, 16);
	KT_EXPECT_EQ(user_clear_block(kbuf, 8), 0u);
	KT_EXPECT_EQ(kbuf[7], 0);
	KT_EXPECT_EQ(kbuf[8], pattern[8]);
	/* An unmapped kernel address then faults into the same fix-ups. */
	u32 w = 1;
	KT_EXPECT_EQ(user_read_value(w, (const u32 *)0xc0001000), -EFAULT);
	KT_EXPECT_EQ(user_read_block(kbuf, (const void *)0xc0001000, 16), 16u);
	KT_EXPECT_EQ(kbuf[0], 0);
	KT_EXPECT_EQ(usermem_faults(), 2u);
}

KTEST(lib_uaccess, single_values_extend_by_type_and_fail_with_efault)
{
	user_space us(USER_BASE + 16);
	static const u8 bytes[16] = { 0xff, 0x80, 0xfe, 0xff, 0x78, 0x56, 0x34, 0x92,
				      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88 };
	memcpy(user_mem, bytes, 16);

	int i = 7;
	KT_EXPECT_EQ(user_read_value(i, uptr<s8>(0)), 0);
	KT_EXPECT_EQ(i, -1);
	KT_EXPECT_EQ(user_read_value(i, uptr<u8>(0)), 0);
	KT_EXPECT_EQ(i, 255);
	KT_EXPECT_EQ(user_read_value(i, uptr<s16>(2)), 0);
	KT_EXPECT_EQ(i, -2);
	long l = 0;
	KT_EXPECT_EQ(user_read_value(l, uptr<s32>(4)), 0);
	KT_EXPECT_EQ(l, (long)0x92345678);
	u64 q = 0;
	KT_EXPECT_EQ(user_read_value(q, uptr<u64>(8)), 0);
	KT_EXPECT_EQ(q, 0x8807060504030201ull);

	/* An 8-byte value whose second word lies past the fault; an unmapped and a kernel address. */
	usermem_set_fault(USER_BASE, USER_BASE + 12);
	q = 1;
	KT_EXPECT_EQ(user_read_value(q, uptr<u64>(8)), -EFAULT);
	KT_EXPECT_EQ(q, 0u);
	u32 w = 1;
	KT_EXPECT_EQ(user_read_value(w, uptr<u32>(12)), -EFAULT);
	KT_EXPECT_EQ(w, 0u);
	KT_EXPECT_EQ(usermem_faults(), 2u);
	w = 1;
	KT_EXPECT_EQ(user_read_value(w, reinterpret_cast<const u32 *>(bytes)), -EFAULT);
	KT_EXPECT_EQ(usermem_faults(), 2u);

	KT_EXPECT_EQ(user_write_value(-2, uptr<s16>(0)), 0);
	KT_EXPECT_EQ(user_write_value(0x11223344u, uptr<u32>(4)), 0);
	static const u8 written[8] = { 0xfe, 0xff, 0xfe, 0xff, 0x44, 0x33, 0x22, 0x11 };
	KT_EXPECT_MEMEQ(user_mem, written, 8);
	KT_EXPECT_EQ(user_write_value(0x55, uptr<u8>(12)), -EFAULT);
	KT_EXPECT_EQ(user_write_value(1ull, uptr<u64>(8)), -EFAULT); /* its second word faults */
	KT_EXPECT_EQ(user_write_value(1u, reinterpret_cast<u32 *>(kbuf)), -EFAULT);

	usermem_set_fault(USER_BASE, NO_FAULT);
	KT_EXPECT_EQ(user_write_value(0x0102030405060708ull, uptr<u64>(8)), 0);
	KT_EXPECT_EQ(user_mem[8], 0x08);
	KT_EXPECT_EQ(user_mem[15], 0x01);
}

KTEST(lib_uaccess, string_copy_edges)
{
	user_space us(USER_BASE + 16);
	char dst[32];
	memcpy(user_mem, "hello\0xyz", 9);

	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(user_string_copy(dst, uptr<char>(0), 5), 5);
	KT_EXPECT_EQ(dst[4], 'o');
	KT_EXPECT_EQ(dst[5], 'x'); /* exactly count characters: no NUL written */

	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(user_string_copy(dst, uptr<char>(0), 20), 5);
	KT_EXPECT_STREQ(dst, "hello");
	KT_EXPECT_EQ(dst[6], 'x');

	KT_EXPECT_EQ(user_string_copy(dst, uptr<char>(5), 20), 0);
	KT_EXPECT_EQ(dst[0], 0);

	/* No NUL before the unmapped page; a kernel address under the user setting. */
	memset(user_mem, 'a', 16);
	KT_EXPECT_EQ(user_string_copy(dst, uptr<char>(10), 20), -EFAULT);
	KT_EXPECT_EQ(user_string_copy(dst, "kernel", 20), -EFAULT);
	KT_EXPECT_EQ(__strncpy_from_user_nocheck_asm(dst, "kernel", 20), 6);

	/* Nothing to copy: no byte read or written. */
	dst[0] = 'x';
	KT_EXPECT_EQ(user_string_copy(dst, uptr<char>(0), 0), 0);
	KT_EXPECT_EQ(user_string_copy(dst, uptr<char>(0), -1), 0);
	KT_EXPECT_EQ(dst[0], 'x');
}

KTEST(lib_uaccess, string_copy_into_the_kernel_half_fails)
{
	/* The top user word, then kernel RAM: bytes were read, the result is still -EFAULT. */
	alignas(4) static u8 top[4] = { 'a', 'b', 'c', 'd' };
	unsigned long old = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	usermem_reset();
	usermem_map(0x7ffffffc, top, 4, NO_FAULT);
	char dst[16];
	KT_EXPECT_EQ(user_string_copy(dst, (const char *)0x7ffffffc, 8), -EFAULT);
	KT_EXPECT_EQ(dst[3], 'd');
	KT_EXPECT_EQ(user_string_copy(dst, (const char *)0x7ffffffc, 4), 4);
	usermem_reset();
	set_addr_limit(old);
}

KTEST(lib_uaccess, string_length_edges)
{
	user_space us(USER_BASE + 16);
	memcpy(user_mem, "\0abc\0", 5);
	memset(user_mem + 5, 'z', 11);

	KT_EXPECT_EQ(user_string_length(uptr<char>(0), 10), 1);
	KT_EXPECT_EQ(user_string_length(uptr<char>(1), 10), 4);
	KT_EXPECT_EQ(user_string_length(uptr<char>(1), 4), 4); /* the NUL is the 4th byte */
	KT_EXPECT_EQ(user_string_length(uptr<char>(1), 3), 3); /* no NUL within n: n */
	KT_EXPECT_EQ(user_string_length(uptr<char>(1), 0), 0);
	KT_EXPECT_EQ(user_string_length(uptr<char>(5), 11), 11);
	KT_EXPECT_EQ(user_string_length(uptr<char>(5), 12), 0); /* reads into the fault */
	KT_EXPECT_EQ(user_string_length("kernel", 10), 0);
	KT_EXPECT_EQ(__strnlen_user_nocheck_asm("kernel", 10), 7);

	KT_EXPECT_EQ(__strlen_user_asm(uptr<char>(1)), 4);
	KT_EXPECT_EQ(__strlen_user_asm(uptr<char>(5)), 0);
	KT_EXPECT_EQ(__strlen_user_asm("kernel"), 0);
	KT_EXPECT_EQ(__strlen_user_nocheck_asm("kernel"), 7);
}

namespace {

extable_entry table[6];

void set_table(const u32 (&insns)[6])
{
	for (int i = 0; i < 6; i++)
		table[i] = { insns[i], insns[i] + 0x1000 };
}

} // namespace

KTEST(lib_uaccess, search_extable_exact_match_only)
{
	extable_entry one = { 0x80001000, 0x80009000 };
	KT_EXPECT_EQ(search_extable(&one, &one, 0x80001000), &one);
	KT_EXPECT_NULL(search_extable(&one, &one, 0x80001004));

	set_table({ 0x100, 0x200, 0x300, 0x300, 0x80000000, 0xfffffff0 });
	KT_EXPECT_NULL(search_extable(table + 1, table, 0x200)); /* empty: last before first */
	for (int i = 0; i < 6; i++) {
		const extable_entry *e = search_extable(table, table + 5, table[i].insn);
		KT_ASSERT_NOT_NULL(e);
		KT_EXPECT_EQ(e->insn, table[i].insn);
	}
	KT_EXPECT_NULL(search_extable(table, table + 5, 0xfc));
	KT_EXPECT_NULL(search_extable(table, table + 5, 0x250));
	KT_EXPECT_NULL(search_extable(table, table + 5, 0xfffffff4));
	/* The range is inclusive of its last entry and excludes the rest. */
	KT_EXPECT_NULL(search_extable(table, table + 3, 0x80000000));
}

KTEST(lib_uaccess, sort_extable_unsigned_order_keeps_pairs)
{
	set_table({ 0x80000010, 0x300, 0xfffffff0, 0x100, 0x300, 0x7ffffff0 });
	sort_extable(table, table + 6);
	static const u32 want[6] = { 0x100, 0x300, 0x300, 0x7ffffff0, 0x80000010, 0xfffffff0 };
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(table[i].insn, want[i]);
		KT_EXPECT_EQ(table[i].fixup, want[i] + 0x1000);
	}
	/* [first, end): the entry at end stays where it is. */
	set_table({ 0x500, 0x400, 0x300, 0x200, 0x100, 0x50 });
	sort_extable(table, table + 5);
	KT_EXPECT_EQ(table[0].insn, 0x100u);
	KT_EXPECT_EQ(table[4].insn, 0x500u);
	KT_EXPECT_EQ(table[5].insn, 0x50u);
}

KTEST(lib_uaccess, trim_init_extable_from_both_ends_only)
{
	/* Initialisation area [0x1000, 0x2000). */
	set_table({ 0x1000, 0x1ffc, 0x3000, 0x1800, 0x1900, 0x2000 });
	sort_extable(table, table + 6);
	module m = {};
	m.module_init = (void *)0x1000;
	m.init_size = 0x1000;
	m.num_exentries = 6;
	m.extable = table;
	trim_init_extable(&m);
	/* Sorted: 0x1000 0x1800 0x1900 0x1ffc 0x2000 0x3000; 0x2000 is the first byte past the area. */
	KT_EXPECT_EQ(m.extable, table + 4);
	KT_EXPECT_EQ(m.num_exentries, 2u);

	set_table({ 0x1000, 0x5000, 0x1004, 0x6000, 0x1008, 0x100 });
	sort_extable(table, table + 6);
	m.extable = table;
	m.num_exentries = 6;
	trim_init_extable(&m);
	/* 0x100 first and 0x6000 last lie outside: the init entries between them stay. */
	KT_EXPECT_EQ(m.extable, table);
	KT_EXPECT_EQ(m.num_exentries, 6u);

	set_table({ 0x1000, 0x1004, 0x1008, 0x100c, 0x1010, 0x1014 });
	m.extable = table;
	m.num_exentries = 6;
	trim_init_extable(&m);
	KT_EXPECT_EQ(m.num_exentries, 0u);
	KT_EXPECT_EQ(m.extable, table + 6);
}

KTEST(lib_uaccess, kernel_table_sorted_after_first_fault)
{
	user_space us(USER_BASE);
	KT_EXPECT_EQ(user_clear_block(uptr<u8>(0), 4), 4u);
	long n = __stop___ex_table - __start___ex_table;
	KT_ASSERT_GT(n, 1);
	long unsorted = 0, lost = 0;
	for (long i = 0; i < n; i++) {
		if (i && __start___ex_table[i - 1].insn > __start___ex_table[i].insn)
			unsorted++;
		if (!search_extable(__start___ex_table, __start___ex_table + n - 1, __start___ex_table[i].insn))
			lost++;
	}
	KT_EXPECT_EQ(unsorted, 0);
	KT_EXPECT_EQ(lost, 0);
}

/* The wrappers expand inline in modules, so the routines behind them must link. */
KTEST(lib_uaccess, block_and_string_routines_are_exported_to_modules)
{
	static const offered_symbol exports[] = {
		OFFERED(__copy_user), OFFERED(__copy_user_inatomic), OFFERED(__bzero),
		OFFERED(__strncpy_from_user_asm), OFFERED(__strncpy_from_user_nocheck_asm),
		OFFERED(__strnlen_user_asm), OFFERED(__strnlen_user_nocheck_asm), OFFERED(__strlen_user_asm),
		OFFERED(__strlen_user_nocheck_asm)
	};
	KT_EXPECT_STREQ(not_exported(exports, ARRAY_SIZE(exports)), "");
}

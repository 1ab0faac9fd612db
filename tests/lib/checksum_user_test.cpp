/* The checksum fused with a copy from and to user memory, through the hosted build's user windows. */
#include <qarno/checksum.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "checksum_pattern.h"
#include "sim/usermem.h"

using namespace csumt;

namespace {

// Runs __csum_partial_copy_user in both directions against a simulated user window whose readable
// or writable part can end at a chosen address. Tests prepare and inspect the window through
// user_backing but hand the copy only addresses from user_ptr. Each test calls map_user first,
// with ~0ul for no fault, and then checks the data, the error slot and, where the copy succeeds,
// the sum.
constexpr unsigned long USER_BASE = 0x10000000;
constexpr size_t USER_LEN = 2048;
// Preloaded into the error slot. A successful copy must leave it there, so a stray store of 0 is
// caught as well as a false error.
constexpr int ERR_UNSET = 12345;

/* The backing of the user window: a user address and its backing byte share their alignment. */
u8 user_backing[USER_LEN] __aligned(8);

u8 *user_ptr(size_t off) { return reinterpret_cast<u8 *>(USER_BASE + off); }

// Accesses from the address fault onwards fail, while those below it work; ~0ul lies far beyond
// the window. The reset comes first so that each call starts without the previous window.
void map_user(unsigned long fault)
{
	usermem_reset();
	usermem_map(USER_BASE, user_backing, USER_LEN, fault);
}

} // namespace

KTEST(lib_checksum, copy_from_user_sums_as_csum_partial_over_the_destination)
{
	static u8 data[MAX], dst[MAX + 16];
	fill_pattern(data, MAX);
	map_user(~0ul);
	static const int lengths[] = { 1, 3, 7, 8, 9, 100, 509, 511, 512, 513, 1031, 1500 };
	int bad = 0;
	for (int len : lengths)
		for (size_t so = 0; so < 4; so++)
			for (size_t dof = 0; dof < 4; dof++) {
				memcpy(user_backing + so, data, len);
				memset(dst, 0xEE, sizeof(dst));
				u8 *d = dst + 4 + dof;
				int err = ERR_UNSET;
				u32 got = __csum_partial_copy_user(user_ptr(so), d, len, 0x0001FFFF, &err);
				// The sum is compared with csum_partial over the destination at its own alignment,
				// so the full 32 bits must agree, not just their fold.
				bool ok = err == ERR_UNSET && !memcmp(d, data, len) &&
					  memchr_inv(dst, 0xEE, 4 + dof) == nullptr &&
					  memchr_inv(d + len, 0xEE, sizeof(dst) - 4 - dof - len) == nullptr &&
					  got == csum_partial(d, len, 0x0001FFFF);
				if (!ok && !bad++)
					pr_info("len %d src+%u dst+%u: %#x err %d\n", len, (unsigned)so, (unsigned)dof, got, err);
			}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(usermem_faults(), 0ul);
}

KTEST(lib_checksum, copy_from_user_fault_keeps_the_head_and_zeroes_the_rest)
{
	static u8 data[MAX], dst[MAX + 8];
	fill_pattern(data, MAX);
	/* good: bytes readable before the fault; the source offset puts the fault on a word boundary. */
	static const struct {
		size_t off, good;
		int len;
	} cases[] = {
		{ 2, 10, 100 }, /* the case the callers are warned about */
		{ 0, 0, 20 },   /* nothing readable */
		{ 1, 3, 8 },
		{ 3, 5, 7 },    /* short copy */
		{ 0, 700, 1500 }, /* in a later piece */
		{ 1, 511, 1031 },
		{ 0, 1496, 1500 },
	};
	for (const auto &c : cases) {
		// For { 2, 10, 100 } the fault sits at USER_BASE + 12: ten bytes arrive and the other 90
		// of the destination must read as zero.
		map_user(USER_BASE + c.off + c.good);
		memcpy(user_backing + c.off, data, c.len);
		// With a nonzero filler, zeros in the tail can only come from the copy itself, and the
		// bytes on either side show whether the zeroing overran.
		memset(dst, 0xEE, sizeof(dst));
		int err = ERR_UNSET;
		__csum_partial_copy_user(user_ptr(c.off), dst + 1, c.len, 0, &err);
		KT_EXPECT_EQ(err, -14);
		KT_EXPECT_MEMEQ(dst + 1, data, c.good);
		KT_EXPECT_NULL(memchr_inv(dst + 1 + c.good, 0, c.len - c.good));
		KT_EXPECT_EQ(dst[0], 0xEE);
		KT_EXPECT_EQ(dst[1 + c.len], 0xEE);
		KT_EXPECT_GT(usermem_faults(), 0ul);
	}
}

KTEST(lib_checksum, copy_to_user_sums_as_csum_partial_over_the_destination)
{
	// Four spare bytes let a 1500-byte copy start at source offset 3.
	static u8 data[MAX + 4];
	fill_pattern(data, sizeof(data));
	map_user(~0ul);
	static const int lengths[] = { 2, 5, 8, 33, 512, 777, 1500 };
	for (int len : lengths)
		for (size_t so = 0; so < 4; so++)
			for (size_t dof = 0; dof < 4; dof++) {
				memset(user_backing, 0xEE, sizeof(user_backing));
				int err = ERR_UNSET;
				u32 got = __csum_partial_copy_user(data + so, user_ptr(dof), len, 7, &err);
				KT_EXPECT_EQ(err, ERR_UNSET);
				KT_EXPECT_MEMEQ(user_backing + dof, data + so, len);
				KT_EXPECT_EQ(user_backing[dof + len], 0xEE);
				KT_EXPECT_EQ(got, csum_partial(user_backing + dof, len, 7));
			}
}

KTEST(lib_checksum, copy_to_user_store_fault_returns_all_ones)
{
	static u8 data[64];
	fill_pattern(data, sizeof(data));
	static const struct {
		size_t off, good;
		int len;
	} cases[] = { { 0, 0, 16 }, { 1, 11, 40 }, { 0, 32, 64 }, { 3, 1, 6 } };
	for (const auto &c : cases) {
		map_user(USER_BASE + c.off + c.good);
		int err = ERR_UNSET;
		// All ones can also be a genuine sum, so the error slot is what tells a fault apart. The
		// starting sum 0x1234 must not survive in the result.
		KT_EXPECT_EQ(__csum_partial_copy_user(data, user_ptr(c.off), c.len, 0x1234, &err), 0xFFFFFFFFu);
		KT_EXPECT_EQ(err, -14);
	}
}

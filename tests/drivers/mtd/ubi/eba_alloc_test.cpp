/* The association when an allocation fails on its way; hosted only, the allocator wrappers choose it. */
#include <qarno/ktest.h>
#include "sim/sim.h"
#include "tests/drivers/mtd/ubi/wl_fixture.h"
#include "tests/kernel/alloc_fault.h"

namespace {

constexpr int DYN = 0;

/* The allocations an atomic change of lnum makes, the erasure work of the old PEB last. */
int allocations_of_change(wlfx::flash &fl, int lnum, const u8 *buf, int len)
{
	allocfault::allocations = 0;
	allocfault::fail_at = 1 << 30;
	int err = ubi_eba_atomic_leb_change(fl.ubi(), fl.vol(DYN), lnum, buf, len);
	int n = allocfault::allocations;
	allocfault::fail_at = 0;
	return err ? -1 : n;
}

} // namespace

KTEST(ubi_eba_alloc, a_change_whose_old_peb_cannot_be_given_back_keeps_the_new_one_and_stops_writes)
{
	wlfx::flash fl;
	ubi_vtbl_record rec = ubifx::record("dyn", 8);
	fl.format(&rec, 1);
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	static u8 old_data[256], new_data[256], later[100];
	memcpy(old_data, wlfx::pattern(1), sizeof(old_data));
	memcpy(new_data, wlfx::pattern(2), sizeof(new_data));
	memcpy(later, wlfx::pattern(3), sizeof(later));
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 0, old_data, 0, 256), 0);
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 1, old_data, 0, 256), 0);
	int n = allocations_of_change(fl, 1, new_data, 256);
	KT_ASSERT_GT(n, 0);
	int old_pnum = fl.vol(DYN)->eba_table[0];

	allocfault::allocations = 0;
	allocfault::fail_at = n;
	int err = ubi_eba_atomic_leb_change(ubi, fl.vol(DYN), 0, new_data, 256);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_NE(fl.vol(DYN)->eba_table[0], old_pnum);
	KT_EXPECT_TRUE(ubi->ro_mode);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);

	/* A later write either fails or is found after the next attach. */
	int later_err = ubi_eba_write_leb(ubi, fl.vol(DYN), 0, later, 256, 100);
	KT_EXPECT_EQ(later_err, -EROFS);
	KT_ASSERT_EQ(fl.reattach(), 0);
	static u8 got[356];
	KT_ASSERT_EQ(ubi_eba_read_leb(fl.ubi(), fl.vol(DYN), 0, got, 0, 356, 0), 0);
	KT_EXPECT_MEMEQ(got, new_data, 256);
	if (!later_err)
		KT_EXPECT_MEMEQ(got + 256, later, 100);
}

KTEST(ubi_eba_alloc, an_unmap_whose_peb_cannot_be_given_back_leaves_the_leb_mapped)
{
	wlfx::flash fl;
	ubi_vtbl_record rec = ubifx::record("dyn", 8);
	fl.format(&rec, 1);
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 2, wlfx::pattern(4), 0, 128), 0);
	int pnum = fl.vol(DYN)->eba_table[2];
	/* The lock entry first, then the erasure work. */
	allocfault::allocations = 0;
	allocfault::fail_at = 2;
	int err = ubi_eba_unmap_leb(ubi, fl.vol(DYN), 2);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_EQ(fl.vol(DYN)->eba_table[2], pnum);
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_USED);
	KT_EXPECT_FALSE(ubi->ro_mode);
	static u8 got[128];
	KT_ASSERT_EQ(ubi_eba_read_leb(ubi, fl.vol(DYN), 2, got, 0, 128, 0), 0);
	KT_EXPECT_MEMEQ(got, wlfx::pattern(4), 128);
}

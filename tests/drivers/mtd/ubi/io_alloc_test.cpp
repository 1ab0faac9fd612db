/* Flash I/O when an allocation fails on its way; hosted only, the allocator wrappers choose it. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/kernel/alloc_fault.h"

namespace {

int failing_write(mtd_info *, u64, size_t, size_t *retlen, const u8 *)
{
	*retlen = 0;
	return -EIO;
}

} // namespace

/* The headers stay unspoilt and unread: the PEB is not erased, and the caller sees an I/O error. */
KTEST(ubi_io_alloc, a_nor_peb_left_unprepared_for_lack_of_memory_fails_its_erasure_with_eio)
{
	ubifx::rig f(16, 16384);
	KT_ASSERT_TRUE(f.ok());
	KT_ASSERT_TRUE(f.u->nor_flash);
	ubifx::put_leb(f.f, f.l(), 4, 3, ubifx::vid());
	f.f.mtd.write = failing_write;
	f.f.seen = {};
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int err = ubi_io_sync_erase(f.u.ubi, 4, 0);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, -EIO);
	KT_EXPECT_EQ(allocfault::allocations, 1);
	KT_EXPECT_EQ(f.f.seen.erases, 0);
}

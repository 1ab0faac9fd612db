/*
 * What the version operation tables decide before any call: version 2's
 * 32-bit lock ranges and fixed path limits, the longest link targets of
 * both versions, and version 3's special-file types.
 */
#include "fs/nfs/internal.h"
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>

KTEST(nfs_proc, version_2_locks_take_signed_32_bit_ranges)
{
	KT_ASSERT_NOT_NULL(nfs_v2_clientops.lock_check_bounds);
	KT_EXPECT_NULL(nfs_v3_clientops.lock_check_bounds);
	struct {
		loff_t start, end;
		int error;
	} rows[] = {
		{ 0, OFFSET_MAX, 0 },                  /* to the end of the file */
		{ 0x7ffffffe, 0x7fffffff, 0 },
		{ 0x80000000ll, OFFSET_MAX, -EINVAL }, /* starts at 2^31 */
		{ 0, 0x80000000ll, -EINVAL },
		{ 100, 99, -EINVAL },                  /* ends before it starts */
		{ -1, 10, -EINVAL },
		{ 5, 5, 0 },
	};
	for (auto &r : rows) {
		file_lock fl = {};
		fl.fl_start = r.start;
		fl.fl_end = r.end;
		KT_EXPECT_EQ(nfs_v2_clientops.lock_check_bounds(&fl), r.error);
	}
}

KTEST(nfs_proc, limits_are_refused_before_any_call)
{
	/* version 2 answers pathconf itself */
	nfs_pathconf pc = {};
	pc.max_link = 9;
	KT_EXPECT_EQ(nfs_v2_clientops.pathconf(nullptr, nullptr, &pc), 0);
	KT_EXPECT_EQ(pc.max_link, 0u);
	KT_EXPECT_EQ(pc.max_namelen, 255u);
	/* link targets: 1,024 bytes in version 2, 4,096 in version 3 */
	attr_change attr = {};
	KT_EXPECT_EQ(nfs_v2_clientops.symlink(nullptr, nullptr, nullptr, 1025, &attr), -ENAMETOOLONG);
	KT_EXPECT_EQ(nfs_v3_clientops.symlink(nullptr, nullptr, nullptr, 4097, &attr), -ENAMETOOLONG);
	/* version 3 makes devices, FIFOs and sockets with MKNOD, nothing else */
	attr.valid = ATTR_MODE;
	attr.mode = S_IFREG | 0644;
	KT_EXPECT_EQ(nfs_v3_clientops.mknod(nullptr, nullptr, &attr, 0), -EINVAL);
	attr.mode = S_IFDIR | 0755;
	KT_EXPECT_EQ(nfs_v3_clientops.mknod(nullptr, nullptr, &attr, 0), -EINVAL);
	/* version 2 has no ACCESS and nothing ever committed */
	KT_EXPECT_NULL(nfs_v2_clientops.access);
	KT_EXPECT_NULL(nfs_v2_clientops.commit_done);
	KT_EXPECT_EQ(nfs_v2_clientops.version, 2u);
	KT_EXPECT_EQ(nfs_v3_clientops.version, 3u);
}

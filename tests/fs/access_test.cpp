/*
 * access and faccessat through the o32 entry: the check is made with the
 * real IDs, with root's permitted capabilities or none, and the caller's
 * credentials are as before afterwards.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/walk_fixture.h"

using filet::call;
using filet::ua;
using filet::umem;
using walkt::tree;

namespace {

constexpr u32 NR_ACCESS = 4033, NR_FACCESSAT = 4300, NR_OPEN = 4005;
constexpr u32 F_OK = 0, X_OK = 1, W_OK = 2, R_OK = 4;
constexpr u32 ALL_CAPS = ~0u;

u32 uname(const char *name)
{
	strcpy(reinterpret_cast<char *>(umem), name);
	return ua(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_access, the_real_ids_decide)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("d", 0711), 0);
	KT_ASSERT_EQ(t.create("d/f", 0640), 0);
	filet::files_up up;
	filet::user u;
	inode *f = t.at("d/f");
	f->i_uid = 200;
	f->i_gid = 200;
	static const struct {
		u32 uid, fsuid, permitted;
		const char *name;
		u32 mode;
		long want;
	} cases[] = {
		/* A set-user-ID caller: its file-system ID would pass, its real one does not. */
		{ 100, 0, ALL_CAPS, "d/f", R_OK, -EACCES },
		{ 100, 0, ALL_CAPS, "d/f", F_OK, 0 },
		{ 200, 0, ALL_CAPS, "d/f", R_OK | W_OK, 0 },
		{ 200, 0, ALL_CAPS, "d/f", X_OK, -EACCES },
		/* Real root: its permitted capabilities, or none. */
		{ 0, 100, ALL_CAPS, "d/f", R_OK | W_OK, 0 },
		{ 0, 100, 0, "d/f", R_OK, -EACCES },
		{ 0, 100, ALL_CAPS, "d/f", X_OK, -EACCES }, /* no x bit: refused even to root */
		{ 0, 100, ALL_CAPS, "d", X_OK | W_OK, 0 },
		{ 0, 0, ALL_CAPS, "d/g", F_OK, -ENOENT },
		{ 0, 0, ALL_CAPS, "", F_OK, -ENOENT },
		{ 0, 0, ALL_CAPS, "d/f", 8, -EINVAL },
	};
	for (const auto &k : cases) {
		cred *c = prepare_creds();
		c->uid = k.uid;
		c->fsuid = k.fsuid;
		c->gid = c->fsgid = 100;
		c->cap_permitted = kernel_cap_t{ { k.permitted, 0 } };
		c->cap_effective = kernel_cap_t{ { ALL_CAPS, 0 } };
		const cred *old = override_creds(c);
		KT_EXPECT_EQ(call(NR_ACCESS, uname(k.name), k.mode), k.want);
		/* Unchanged afterwards. */
		KT_EXPECT_EQ(current_cred(), c);
		KT_EXPECT_EQ(current_cred()->fsuid, k.fsuid);
		revert_creds(old);
		put_cred(c);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_access, faccessat_starts_from_a_descriptor_and_sees_read_only_mounts)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("d"), 0);
	KT_ASSERT_EQ(t.create("d/f"), 0);
	filet::files_up up;
	filet::user u;
	long dir = call(NR_OPEN, uname("d"), O_RDONLY, 0);
	KT_ASSERT_GE(dir, 0l);
	KT_EXPECT_EQ(call(NR_FACCESSAT, (u32)dir, uname("f"), R_OK | W_OK), 0l);
	KT_EXPECT_EQ(call(NR_FACCESSAT, (u32)AT_FDCWD, uname("d/f"), R_OK), 0l);
	KT_EXPECT_EQ(call(NR_FACCESSAT, 9, uname("f"), R_OK), (long)-EBADF);
	KT_EXPECT_EQ(call(NR_FACCESSAT, (u32)dir, 0x100, R_OK), (long)-EFAULT);
	t.mnt->mnt_flags |= MNT_READONLY;
	KT_EXPECT_EQ(call(NR_FACCESSAT, (u32)dir, uname("f"), W_OK), (long)-EROFS);
	KT_EXPECT_EQ(call(NR_FACCESSAT, (u32)dir, uname("f"), R_OK), 0l);
	t.mnt->mnt_flags &= ~MNT_READONLY;
}

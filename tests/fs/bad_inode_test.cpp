/*
 * Bad inodes: every operation through an open file fails with -EIO as
 * user space sees it, poll reports the error condition, and a failed
 * read of a new inode wakes its waiters with the bad inode while the
 * next lookup reads it afresh.
 */
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include "file_fixture.h"
#include "testfs_fixture.h"
#include "tests/kernel/sleep_fixture.h"

KTEST_AT(KT_STAGE_CMDLINE, fs_bad_inode, every_call_on_an_open_bad_inode_fails_with_eio)
{
	using namespace filet;
	files_up up;
	user u;
	make_bad_inode(&ino);
	KT_EXPECT_TRUE(is_bad_inode(&ino));
	KT_EXPECT_EQ(ino.i_mode, S_IFREG);
	KT_EXPECT_NULL(ino.i_op->follow_link);
	file *f = mem_file(RW);
	f->f_op = ino.i_fop;
	int fd = get_unused_fd_flags(0);
	fd_install(fd, f);
	KT_EXPECT_EQ(call(4003, fd, ua(0), 4), -EIO);                 /* read */
	KT_EXPECT_EQ(call(4004, fd, ua(0), 4), -EIO);                 /* write */
	KT_EXPECT_EQ(call(4019, fd, 0, SEEK_SET), -EIO);              /* lseek */
	KT_EXPECT_EQ(call(4140, fd, 0, 0, ua(200), SEEK_SET), -EIO);  /* _llseek */
	KT_EXPECT_EQ(call(4200, fd, ua(0), 4, 0, 0, 0), -EIO);        /* pread64 */
	KT_EXPECT_EQ(f->f_op->readdir(f, nullptr, nullptr), -EIO);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x8u);
	KT_EXPECT_EQ(f->f_op->get_unmapped_area(f, 0, 4096, 0, 0), (unsigned long)-EIO);
	KT_EXPECT_EQ(ino.i_op->lookup(&ino, nullptr, 0), ERR_PTR<dentry>(-EIO));
	KT_EXPECT_EQ(ino.i_op->permission(&ino, 4), -EIO);
	/* A table copied from the bad one is not the bad one. */
	static inode_operations copy;
	copy = *ino.i_op;
	inode other = {};
	other.i_op = &copy;
	KT_EXPECT_FALSE(is_bad_inode(&other));
}

namespace {

using namespace sleept;

super_block *bad_sb;
inode *seen;
long waiter(void *)
{
	seen = iget_locked(bad_sb, 91);
	long r = is_bad_inode(seen) ? 1 : 0;
	iput(seen);
	return r;
}

} // namespace

KTEST(fs_bad_inode, a_failed_read_wakes_waiters_with_the_bad_inode_and_is_read_again_later)
{
	fst::mounted m;
	bad_sb = m.sb;
	inode *i = iget_locked(m.sb, 91);
	KT_ASSERT_TRUE(i->i_state & I_NEW);
	thread *w = spawn(waiter, nullptr);
	KT_EXPECT_FALSE(w->done);
	iget_failed(i);
	settle();
	KT_ASSERT_TRUE(w->done);
	KT_EXPECT_EQ(w->result, 1L);
	KT_EXPECT_EQ(seen, i);
	/* Unhashed: a new lookup of the number starts a new inode. */
	inode *again = iget_locked(m.sb, 91);
	KT_EXPECT_TRUE(again->i_state & I_NEW);
	KT_EXPECT_FALSE(is_bad_inode(again));
	again->i_mode = S_IFREG;
	unlock_new_inode(again);
	iput(again);
}

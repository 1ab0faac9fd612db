/*
 * read, write, the vector and positional forms and the seeks, as user
 * space makes them through the o32 entry, on a 64-byte memory file.
 */
#include <qarno/fdtable.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/uio.h>
#include "file_fixture.h"
#include "tests/ktest/exported.h"

using namespace filet;

KTEST_AT(KT_STAGE_CMDLINE, fs_read_write, read_write_and_seek_move_one_position)
{
	files_up up;
	user u;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_EQ(open_mem(FMODE_READ), 1);
	KT_EXPECT_EQ(call(4003, 0, ua(0), 4), 4l);
	KT_EXPECT_MEMEQ(umem, "0123", 4);
	KT_EXPECT_EQ(call(4019, 0, 0, SEEK_CUR), 4l);
	memcpy(umem + 100, "ab", 2);
	KT_EXPECT_EQ(call(4004, 0, ua(100), 2), 2l);
	KT_EXPECT_MEMEQ(data, "0123ab6789", 10);
	KT_EXPECT_EQ(call(4019, 0, -10, SEEK_END), 54l);
	KT_EXPECT_EQ(call(4019, 0, -100, SEEK_CUR), -EINVAL);
	KT_EXPECT_EQ(call(4019, 0, 0, 5), -EINVAL);
	KT_EXPECT_EQ(call(4019, 0, 3, SEEK_SET), 3l);
	/* _llseek: the 64-bit result in user memory, 0 in v0. */
	KT_EXPECT_EQ(call(4140, 0, 0, 10, ua(200), SEEK_CUR), 0l);
	KT_EXPECT_EQ(*reinterpret_cast<s64 *>(umem + 200), 13ll);
	KT_EXPECT_EQ(call(4140, 0, 1, 0, ua(200), SEEK_SET), 0l); /* 4 GB: no maximum in default_llseek */
	KT_EXPECT_EQ(*reinterpret_cast<s64 *>(umem + 200), 0x100000000ll);
	KT_EXPECT_EQ(call(4019, 0, 0, SEEK_CUR), -EOVERFLOW); /* does not fit lseek's 32 bits */
	KT_EXPECT_EQ(call(4140, 0, 0, 0, 0x100, SEEK_SET), -EFAULT);
	/* Errors before any transfer. */
	KT_EXPECT_EQ(call(4004, 1, ua(100), 2), -EBADF); /* a read-only open */
	KT_EXPECT_EQ(call(4003, 9, ua(0), 4), -EBADF);
	KT_EXPECT_EQ(call(4003, 0, 0x7ffffff0, 0x20), -EFAULT);
	KT_EXPECT_EQ(call(4003, 0, ua(0), 0x80000000), -EFAULT);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_read_write, positional_and_vector_transfers)
{
	files_up up;
	user u;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_EQ(open_mem(FMODE_READ | FMODE_WRITE), 1); /* not seekable, no positional transfers */
	/* pread64: fd, buf, count, pad, position low, high (arguments 5 and 6 on the stack). */
	KT_EXPECT_EQ(call(4200, 0, ua(0), 3, 0, 7, 0), 3l);
	KT_EXPECT_MEMEQ(umem, "789", 3);
	KT_EXPECT_EQ(call(4019, 0, 0, SEEK_CUR), 0l); /* the file's position is not used */
	KT_EXPECT_EQ(call(4200, 1, ua(0), 3, 0, 0, 0), -ESPIPE);
	KT_EXPECT_EQ(call(4200, 9, ua(0), 3, 0, 0xffffffff, 0xffffffff), -EINVAL); /* before the descriptor */
	KT_EXPECT_EQ(call(4019, 1, 0, SEEK_SET), -ESPIPE);

	iovec *v = reinterpret_cast<iovec *>(umem + 512);
	v[0] = { (void *)ua(0), 2 };
	v[1] = { (void *)ua(10), 3 };
	KT_EXPECT_EQ(call(4145, 0, ua(512), 2), 5l);
	KT_EXPECT_MEMEQ(umem, "01", 2);
	KT_EXPECT_MEMEQ(umem + 10, "234", 3);
	KT_EXPECT_EQ(call(4145, 0, ua(512), 0), 0l);
	KT_EXPECT_EQ(call(4145, 0, ua(512), 1025), -EINVAL);
	KT_EXPECT_EQ(call(4145, 0, 0x100, 2), -EFAULT); /* the array itself */
	v[1].iov_len = 0x80000000;
	KT_EXPECT_EQ(call(4145, 0, ua(512), 2), -EINVAL); /* a negative length */
	v[1] = { (void *)0x7ffffff0, 0x20 };
	KT_EXPECT_EQ(call(4146, 0, ua(512), 2), -EFAULT);
	KT_EXPECT_EQ(call(4019, 0, 0, SEEK_CUR), 5l);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_read_write, counts_are_cut_at_0x7ffff000_and_ranges_checked)
{
	files_up up;
	file *f = mem_file(RW);
	loff_t pos = 0;
	KT_EXPECT_EQ(rw_verify_area(READ, f, &pos, 0x7ffff001), 0x7ffff000);
	KT_EXPECT_EQ(rw_verify_area(READ, f, &pos, 0x80000000), -EINVAL);
	pos = -1;
	KT_EXPECT_EQ(rw_verify_area(READ, f, &pos, 1), -EINVAL);
	f->f_mode |= FMODE_UNSIGNED_OFFSET;
	KT_EXPECT_EQ(rw_verify_area(READ, f, &pos, 1), -EOVERFLOW);
	KT_EXPECT_EQ(rw_verify_area(READ, f, &pos, 0), 0);
	pos = 0x7fffffffffffffffll;
	f->f_mode &= ~FMODE_UNSIGNED_OFFSET;
	KT_EXPECT_EQ(rw_verify_area(READ, f, &pos, 2), -EINVAL);
	/* Segments past the limit are cut to what remains. */
	iovec fast[2], *iov;
	user u;
	iovec *uv = reinterpret_cast<iovec *>(umem + 512);
	uv[0] = { (void *)ua(0), 0x7fff0000 };
	uv[1] = { (void *)ua(0), 0x10000 };
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT); /* the lengths would fail the user check */
	KT_EXPECT_EQ(rw_copy_check_uvector(-1, (const iovec *)ua(512), 2, 2, fast, &iov), (ssize_t)0x7ffff000);
	set_addr_limit(old);
	KT_EXPECT_EQ(iov[1].iov_len, 0xf000u);
	fput(f);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_read_write, the_generic_seek_moves_only_on_a_change_and_knows_one_hole_at_the_end)
{
	files_up up;
	file *f = mem_file(RW);
	/* End of file 64, maximum 100; every case starts at 10 with version 7. */
	struct {
		loff_t offset;
		int whence;
		loff_t want, pos;
		u64 version;
	} cases[] = {
		{ 0, SEEK_CUR, 10, 10, 7 },        /* asks, changes nothing */
		{ 0, SEEK_SET, 0, 0, 0 },
		{ 10, SEEK_SET, 10, 10, 7 },       /* the same position: nothing written */
		{ 5, SEEK_CUR, 15, 15, 0 },
		{ -4, SEEK_END, 60, 60, 0 },
		{ 36, SEEK_END, 100, 100, 0 },     /* at the maximum */
		{ 37, SEEK_END, -EINVAL, 10, 7 },  /* past it */
		{ -11, SEEK_CUR, -EINVAL, 10, 7 },
		{ 20, SEEK_DATA, 20, 20, 0 },      /* the whole file is data */
		{ 64, SEEK_DATA, -ENXIO, 10, 7 },
		{ 20, SEEK_HOLE, 64, 64, 0 },      /* the only hole is at the end */
		{ 64, SEEK_HOLE, -ENXIO, 10, 7 },
		{ 0x7fffffffffffffffll, SEEK_CUR, -EINVAL, 10, 7 }, /* past every offset: refused, not wrapped */
		{ 0x7fffffffffffffffll, SEEK_END, -EINVAL, 10, 7 },
	};
	for (auto &c : cases) {
		f->f_pos = 10;
		f->f_version = 7;
		KT_EXPECT_EQ(generic_file_llseek_size(f, c.offset, c.whence, 100, 64), c.want);
		KT_EXPECT_EQ(f->f_pos, c.pos);
		KT_EXPECT_EQ(f->f_version, c.version);
	}
	/* Unsigned offsets lift only the sign check. */
	f->f_mode |= FMODE_UNSIGNED_OFFSET;
	KT_EXPECT_EQ(generic_file_llseek_size(f, -2, SEEK_SET, 100, 64), -2ll);
	f->f_pos = 10;
	KT_EXPECT_EQ(noop_llseek(f, 5, SEEK_SET), 10ll);
	KT_EXPECT_EQ(no_llseek(f, 0, SEEK_CUR), -(loff_t)ESPIPE);
	fput(f);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_read_write, drivers_in_modules_reach_the_descriptors_transfers_and_seeks)
{
	static const offered_symbol calls[] = {
		OFFERED(fget),		   OFFERED(fget_raw),	     OFFERED(fget_light),	OFFERED(fget_raw_light),
		OFFERED(get_unused_fd_flags), OFFERED(put_unused_fd), OFFERED(fd_install),	OFFERED(rw_verify_area),
		OFFERED(vfs_read),	   OFFERED(vfs_write),	     OFFERED(vfs_readv),	OFFERED(vfs_writev),
		OFFERED(kernel_write),	   OFFERED(do_sync_read),    OFFERED(do_sync_write),	OFFERED(iov_shorten),
		OFFERED(vfs_llseek),	   OFFERED(no_llseek),	     OFFERED(noop_llseek),	OFFERED(default_llseek),
		OFFERED(generic_file_llseek), OFFERED(generic_file_llseek_size),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

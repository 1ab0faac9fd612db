/*
 * read, write, the vector and positional forms and the seeks, as user
 * space makes them through the o32 entry, on a 64-byte memory file.
 */
#include <qarno/ktest.h>
#include <qarno/uio.h>
#include "file_fixture.h"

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

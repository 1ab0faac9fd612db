/*
 * splice, tee, vmsplice and sendfile through the o32 entry, between the
 * 64-byte memory file and pipes, and the page-cache read into a pipe.
 */
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/splice.h>
#include <qarno/uio.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/mm/page_cache_fixture.h"

using namespace pipet;

namespace {

enum : u32 { NR_LSEEK = 4019, NR_SENDFILE = 4207, NR_SENDFILE64 = 4237, NR_SPLICE = 4304, NR_TEE = 4306, NR_VMSPLICE = 4307 };

s64 &off_at(size_t at) { return *reinterpret_cast<s64 *>(umem + at); }
long fpos(int fd) { return call(NR_LSEEK, fd, 0, SEEK_CUR); }

/* A pipe at the next two descriptors: {read, write}. */
struct upipe {
	int r = -1, w = -1;
	explicit upipe(u32 flags = 0)
	{
		KT_ASSERT_EQ(pipe2_at(3000, flags), 0l);
		r = ufd(3000, 0);
		w = ufd(3000, 1);
	}
};

long pipe_read(int fd, size_t at, size_t len) { return call(NR_READ, fd, ua(at), len); }

int take_all(pipe_info *, pipe_buffer *, splice_desc *sd) { return sd->len; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_splice, file_to_pipe_to_file_moves_the_position_or_the_offset)
{
	pipes_up up;
	user u;
	KT_ASSERT_EQ(open_mem(RW), 0);
	upipe p;
	/* No offset: the file's own position moves. */
	KT_EXPECT_EQ(call(NR_SPLICE, 0, 0, p.w, 0, 4, 0), 4l);
	KT_EXPECT_EQ(fpos(0), 4l);
	/* An offset: it moves, the position does not. */
	off_at(200) = 6;
	KT_EXPECT_EQ(call(NR_SPLICE, 0, ua(200), p.w, 0, 3, 0), 3l);
	KT_EXPECT_EQ(off_at(200), 9ll);
	KT_EXPECT_EQ(fpos(0), 4l);
	/* Out again at offset 20, then at the position. */
	off_at(208) = 20;
	KT_EXPECT_EQ(call(NR_SPLICE, p.r, 0, 0, ua(208), 5, 0), 5l);
	KT_EXPECT_EQ(off_at(208), 25ll);
	KT_EXPECT_MEMEQ(data + 20, "01236", 5);
	KT_EXPECT_EQ(call(NR_SPLICE, p.r, 0, 0, 0, 100, SPLICE_F_NONBLOCK), 2l);
	KT_EXPECT_MEMEQ(data + 4, "78", 2);
	KT_EXPECT_EQ(fpos(0), 6l);
	/* At the end of the file nothing moves. */
	off_at(200) = 64;
	KT_EXPECT_EQ(call(NR_SPLICE, 0, ua(200), p.w, 0, 8, 0), 0l);
	/* An empty pipe with a writer, non-blocking; then a full one. */
	KT_EXPECT_EQ(call(NR_SPLICE, p.r, 0, 0, 0, 8, SPLICE_F_NONBLOCK), -EAGAIN);
	for (int i = 0; i < 16; i++)
		KT_ASSERT_EQ(call(NR_SPLICE, 0, 0, p.w, 0, 1, 0), 1l); /* a buffer each: they never merge */
	KT_EXPECT_EQ(call(NR_SPLICE, 0, 0, p.w, 0, 1, SPLICE_F_NONBLOCK), -EAGAIN);
	KT_EXPECT_EQ(fpos(0), 22l);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_splice, splice_refuses_bad_pairs_before_moving_anything)
{
	pipes_up up;
	user u;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_EQ(open_mem(FMODE_READ | FMODE_WRITE), 1); /* no positional transfers */
	KT_ASSERT_EQ(open_mem(RW), 2);
	file *app = fget(2);
	app->f_flags |= O_APPEND;
	fput(app);
	KT_ASSERT_EQ(open_mem(FMODE_READ | FMODE_LSEEK), 3);
	upipe a, b; /* 4, 5 and 6, 7 */
	KT_ASSERT_EQ(a.r, 4);
	KT_ASSERT_EQ(b.r, 6);
	memcpy(umem + 100, "ab", 2);
	KT_ASSERT_EQ(call(NR_WRITE, a.w, ua(100), 2), 2l);
	off_at(200) = 0;
	struct {
		u32 in, off_in, out, off_out, len;
		long want;
	} cases[] = {
		{ 99, 0, 99, 0, 0, 0 },             /* length 0 first */
		{ 99, 0, 0, 0, 4, -EBADF },
		{ 0, 0, 99, 0, 4, -EBADF },
		{ 3, 0, 3, 0, 4, -EBADF },          /* out not writable */
		{ (u32)a.w, 0, 0, 0, 4, -EBADF },   /* in not readable */
		{ (u32)a.r, 0, (u32)b.w, ua(200), 4, -ESPIPE },
		{ (u32)a.r, ua(200), (u32)b.w, 0, 4, -ESPIPE },
		{ (u32)a.r, 0, (u32)a.w, 0, 4, -EINVAL }, /* one pipe on both sides */
		{ (u32)a.r, ua(200), 0, 0, 4, -ESPIPE },  /* an offset for the pipe side */
		{ 0, 0, (u32)a.w, ua(200), 4, -ESPIPE },
		{ 0, 0, 0, 0, 4, -EINVAL },               /* no pipe at all */
		{ (u32)a.r, 0, 1, ua(200), 4, -EINVAL },  /* offset without positional writes */
		{ 1, ua(200), (u32)a.w, 0, 4, -EINVAL },
		{ (u32)a.r, 0, 2, 0, 4, -EINVAL },        /* O_APPEND */
		{ (u32)a.r, 0, 0, 0x100, 4, -EFAULT },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(call(NR_SPLICE, c.in, c.off_in, c.out, c.off_out, c.len, 0), c.want);
	/* Nothing left the pipe. */
	KT_EXPECT_EQ(pipe_read(a.r, 300, 10), 2l);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_splice, pipe_to_pipe_splits_a_buffer_and_tee_leaves_the_input)
{
	pipes_up up;
	user u;
	upipe a, b, c; /* 0,1  2,3  4,5 */
	memcpy(umem + 100, "abcdefghij", 10);
	KT_ASSERT_EQ(call(NR_WRITE, a.w, ua(100), 10), 10l);
	/* tee: both pipes then hold the data, the input untouched. */
	KT_EXPECT_EQ(call(NR_TEE, a.r, c.w, 6, 0), 6l);
	KT_EXPECT_EQ(call(NR_TEE, a.r, c.w, 100, 0), 10l);
	KT_EXPECT_EQ(pipe_read(c.r, 300, 100), 16l);
	KT_EXPECT_MEMEQ(umem + 300, "abcdefabcdefghij", 16);
	/* splice: part of the buffer, then the rest as a whole. */
	KT_EXPECT_EQ(call(NR_SPLICE, a.r, 0, b.w, 0, 3, 0), 3l);
	KT_EXPECT_EQ(call(NR_SPLICE, a.r, 0, b.w, 0, 100, 0), 7l);
	KT_EXPECT_EQ(pipe_read(b.r, 300, 100), 10l);
	KT_EXPECT_MEMEQ(umem + 300, "abcdefghij", 10);
	/* An empty input, non-blocking, with its writer; then without it. */
	KT_EXPECT_EQ(call(NR_TEE, a.r, b.w, 4, SPLICE_F_NONBLOCK), -EAGAIN);
	KT_EXPECT_EQ(call(NR_SPLICE, a.r, 0, b.w, 0, 4, SPLICE_F_NONBLOCK), -EAGAIN);
	KT_EXPECT_EQ(call(NR_CLOSE, a.w), 0l);
	KT_EXPECT_EQ(call(NR_TEE, a.r, b.w, 4, 0), 0l);
	KT_EXPECT_EQ(call(NR_SPLICE, a.r, 0, b.w, 0, 4, 0), 0l);
	/* tee wants two different pipes. */
	KT_EXPECT_EQ(call(NR_TEE, b.r, b.w, 4, 0), -EINVAL);
	KT_EXPECT_EQ(call(NR_TEE, b.r, 99, 4, 0), -EBADF);
	KT_EXPECT_EQ(call(NR_TEE, b.r, b.w, 0, 0), 0l);
	/* A pipe without readers: SIGPIPE and -EPIPE. */
	memcpy(umem + 100, "xy", 2);
	KT_ASSERT_EQ(call(NR_WRITE, c.w, ua(100), 2), 2l);
	KT_EXPECT_EQ(call(NR_CLOSE, b.r), 0l);
	KT_EXPECT_EQ(call(NR_TEE, c.r, b.w, 2, 0), -EPIPE);
	KT_EXPECT_TRUE(pending(SIGPIPE));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_splice, vmsplice_copies_pipe_data_out_to_user_segments)
{
	pipes_up up;
	user u;
	upipe p;
	memcpy(umem + 100, "abcdefghij", 10);
	KT_ASSERT_EQ(call(NR_WRITE, p.w, ua(100), 10), 10l);
	iovec *v = reinterpret_cast<iovec *>(umem + 512);
	v[0] = { (void *)ua(300), 3 };
	v[1] = { (void *)ua(400), 4 };
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.r, ua(512), 2, 0), 7l);
	KT_EXPECT_MEMEQ(umem + 300, "abc", 3);
	KT_EXPECT_MEMEQ(umem + 400, "defg", 4);
	/* A zero-length first segment ends the list. */
	v[0] = { (void *)ua(300), 0 };
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.r, ua(512), 2, 0), 0l);
	v[0] = { nullptr, 3 };
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.r, ua(512), 1, 0), -EFAULT);
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.r, ua(512), 1025, 0), -EINVAL);
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.r, ua(512), 0, 0), 0l);
	KT_EXPECT_EQ(call(NR_VMSPLICE, 99, ua(512), 1, 0), -EBADF);
	/* The rest is still there. */
	KT_EXPECT_EQ(pipe_read(p.r, 300, 100), 3l);
	KT_EXPECT_MEMEQ(umem + 300, "hij", 3);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_splice, sendfile_moves_the_position_or_the_offset_and_cuts_at_the_limit)
{
	pipes_up up;
	user u;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_EQ(open_mem(RW), 1);
	file *in = fget(0);
	in->f_flags |= O_NOATIME; /* the memory file has no dentry whose time could be touched */
	fput(in);
	KT_ASSERT_EQ(call(NR_LSEEK, 1, 20, SEEK_SET), 20l);
	/* Without an offset: both positions move. */
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, 0, 0, 4), 4l);
	KT_EXPECT_MEMEQ(data + 20, "0123", 4);
	KT_EXPECT_EQ(fpos(0), 4l);
	KT_EXPECT_EQ(fpos(1), 24l);
	/* With one: it moves instead of the input's position. */
	*reinterpret_cast<s32 *>(umem + 200) = 6;
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, 0, ua(200), 3), 3l);
	KT_EXPECT_EQ(*reinterpret_cast<s32 *>(umem + 200), 9);
	KT_EXPECT_EQ(fpos(0), 4l);
	KT_EXPECT_MEMEQ(data + 24, "678", 3);
	off_at(208) = 2;
	KT_EXPECT_EQ(call(NR_SENDFILE64, 1, 0, ua(208), 2), 2l);
	KT_EXPECT_EQ(off_at(208), 4ll);
	/* The limit: 2^31 - 1 for the 32-bit offset, else the smaller maximum file size. */
	sb.s_maxbytes = 40;
	struct {
		u32 nr;
		s64 off;
		long want;
	} cases[] = {
		{ NR_SENDFILE64, 38, 2 },  /* cut to the maximum */
		{ NR_SENDFILE64, 40, -EOVERFLOW },
		{ NR_SENDFILE, 38, 10 },   /* 0x7fffffff is far */
		{ NR_SENDFILE, 0x7fffffff, -EOVERFLOW },
	};
	for (auto &c : cases) {
		KT_ASSERT_EQ(call(NR_LSEEK, 1, 30, SEEK_SET), 30l);
		if (c.nr == NR_SENDFILE)
			*reinterpret_cast<s32 *>(umem + 200) = (s32)c.off;
		else
			off_at(208) = c.off;
		KT_EXPECT_EQ(call(c.nr, 1, 0, c.nr == NR_SENDFILE ? ua(200) : ua(208), 10), c.want);
	}
	/* A short write leaves the input just after what was written. */
	sb.s_maxbytes = 0x7fffffff;
	KT_ASSERT_EQ(call(NR_LSEEK, 0, 0, SEEK_SET), 0l);
	KT_ASSERT_EQ(call(NR_LSEEK, 1, 60, SEEK_SET), 60l);
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, 0, 0, 10), 4l);
	KT_EXPECT_EQ(fpos(0), 4l);
	/* The six bytes read but not written left the task's pipe with it. */
	pipe_info *internal = get_current()->splice_pipe;
	KT_ASSERT_TRUE(internal);
	KT_EXPECT_EQ(internal->nrbufs, 0u);
	KT_EXPECT_TRUE(!internal->bufs[0].ops);
	/* Errors. */
	upipe p;
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, p.r, 0, 4), -EINVAL); /* not a regular file */
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, p.r, ua(200), 4), -ESPIPE);
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, 99, 0, 4), -EBADF);
	KT_EXPECT_EQ(call(NR_SENDFILE, 99, 0, 0, 4), -EBADF);
	KT_EXPECT_EQ(call(NR_SENDFILE, 1, 0, 0x100, 4), -EFAULT);
	KT_EXPECT_EQ(call(NR_SENDFILE, p.w, 0, 0, 4), 4l); /* any writable output */
	KT_EXPECT_EQ(pipe_read(p.r, 300, 10), 4l);
	KT_EXPECT_MEMEQ(umem + 300, "4567", 4);
}

KTEST(fs_splice, page_cache_read_stops_at_the_size_and_a_truncated_page_ends_quietly)
{
	pct::open_test_file f(5000);
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_TRUE(pipe);
	pipe->readers = 1;
	loff_t pos = 4000;
	KT_EXPECT_EQ(generic_file_splice_read(&f.filp, &pos, pipe, 3 * 4096, 0), 1000l);
	KT_EXPECT_EQ(pos, 5000ll);
	KT_EXPECT_EQ(pipe->nrbufs, 2u);
	KT_EXPECT_EQ(pipe->bufs[0].offset, 4000u);
	KT_EXPECT_EQ(pipe->bufs[0].len, 96u);
	KT_EXPECT_EQ(pipe->bufs[1].offset, 0u);
	KT_EXPECT_EQ(pipe->bufs[1].len, 904u);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(pipe->bufs[1].pg))[903], 1);
	KT_EXPECT_TRUE(pipe->bufs[1].ops == &page_cache_pipe_buf_ops);
	KT_EXPECT_EQ(generic_file_splice_read(&f.filp, &pos, pipe, 10, 0), 0l);

	/* Drained: a page truncated under the pipe ends the transfer quietly. */
	page *gone = pipe->bufs[1].pg;
	lock_page(gone);
	delete_from_page_cache(gone);
	clear_page_bit(gone, PG_uptodate);
	unlock_page(gone);
	pipe->writers = 1;
	KT_EXPECT_EQ(splice_from_pipe(pipe, nullptr, &pos, 4096, SPLICE_F_NONBLOCK, take_all), 96l);
	KT_EXPECT_EQ(pipe->nrbufs, 1u);
	KT_EXPECT_EQ(splice_from_pipe(pipe, nullptr, &pos, 4096, SPLICE_F_NONBLOCK, take_all), 0l);
	__free_pipe_info(pipe);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_splice, vmsplice_refuses_to_gift_part_of_a_page)
{
	pipes_up up;
	user u;
	upipe p(O_NONBLOCK);
	iovec *v = reinterpret_cast<iovec *>(umem + 512);
	struct {
		u32 base, len;
	} cases[] = { { ua(100), 4096 }, { ua(0), 100 }, { ua(0), 4097 } };
	for (auto &c : cases) {
		v[0] = { (void *)c.base, c.len };
		KT_EXPECT_EQ(call(NR_VMSPLICE, p.w, ua(512), 1, SPLICE_F_GIFT), -EINVAL);
	}
	v[0] = { (void *)0x7ffffff0, 0x20 };
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.w, ua(512), 1, 0), -EFAULT);
	v[0] = { (void *)ua(100), 0 };
	KT_EXPECT_EQ(call(NR_VMSPLICE, p.w, ua(512), 1, 0), 0l);
	KT_EXPECT_EQ(pipe_read(p.r, 300, 10), -EAGAIN); /* nothing was queued */
}

KTEST(fs_splice, page_cache_write_takes_a_buffer_across_a_page_boundary)
{
	pct::open_test_file f(0);
	f.ops.write_begin = simple_write_begin;
	f.ops.write_end = simple_write_end;
	f.filp.f_mode |= FMODE_WRITE;
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_TRUE(pipe);
	pipe->readers = pipe->writers = 1;
	page *pg = alloc_page(GFP_KERNEL);
	memcpy(static_cast<char *>(page_address(pg)) + 10, "0123456789", 10);
	pipe->bufs[0] = { pg, 10, 10, &default_pipe_buf_ops, 0, 0 };
	pipe->nrbufs = 1;
	loff_t pos = 4090;
	int updates = pct::inode_times.mtime_updates;
	KT_EXPECT_EQ(generic_file_splice_write(pipe, &f.filp, &pos, 100, SPLICE_F_NONBLOCK), 10l);
	KT_EXPECT_EQ(pos, 4100ll);
	KT_EXPECT_EQ(f.ino.i_size, 4100ll);
	KT_EXPECT_EQ(pipe->nrbufs, 0u);
	KT_EXPECT_GT(pct::inode_times.mtime_updates, updates);
	page *first = find_get_page(f.mapping(), 0), *second = find_get_page(f.mapping(), 1);
	KT_ASSERT_TRUE(first && second);
	KT_EXPECT_MEMEQ(static_cast<char *>(page_address(first)) + 4090, "012345", 6);
	KT_EXPECT_MEMEQ(page_address(second), "6789", 4);
	page_cache_release(first);
	page_cache_release(second);
	__free_pipe_info(pipe);
}

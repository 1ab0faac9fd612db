/*
 * The generic buffered write from user memory (the hosted model's window):
 * the checks of position and count, short and faulting sources, a kill
 * signal, and a direct write that falls back to the cache.
 */
#include <qarno/blkdev.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include "sim/usermem.h"
#include "tests/mm/page_cache_fixture.h"
#include <qarno/genhd.h>
#include "tests/ktest/signals.h"

using namespace pct;

namespace {

void (*after_write_end)(page *pg);

/* As simple filesystems write: the page from the cache, its untouched part zeroed, dirtied at the end. */
int write_begin(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep, void **)
{
	page *pg = grab_cache_page_write_begin(mapping, pos >> PAGE_SHIFT, flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;
	if (!PageUptodate(pg) && len != PAGE_SIZE)
		memset(page_address(pg), 0, PAGE_SIZE);
	return 0;
}

int write_end(file *, address_space *mapping, loff_t pos, unsigned, unsigned copied, page *pg, void *)
{
	set_page_bit(pg, PG_uptodate);
	if (pos + copied > i_size_read(mapping->host))
		i_size_write(mapping->host, pos + copied);
	set_page_dirty(pg);
	unlock_page(pg);
	page_cache_release(pg);
	if (after_write_end)
		after_write_end(pg);
	return copied;
}

struct write_file : open_test_file, user_window {
	super_block sb = {};
	unsigned long old_fsize;
	write_file() : open_test_file(0)
	{
		ops.write_begin = write_begin;
		ops.write_end = write_end;
		sb.s_maxbytes = 0x7fffffffffffffffll;
		init_waitqueue_head(&sb.s_writers.wait);
		init_waitqueue_head(&sb.s_writers.wait_unfrozen);
		ino.i_sb = &sb;
		filp.f_mode |= FMODE_WRITE;
		old_fsize = get_current()->signal->rlim[RLIMIT_FSIZE].rlim_cur;
		get_current()->signal->rlim[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
		for (size_t i = 0; i < USER_SIZE; i++)
			user_mem[i] = u8(i * 7);
		inode_times = {};
		after_write_end = nullptr;
	}
	~write_file() { get_current()->signal->rlim[RLIMIT_FSIZE].rlim_cur = old_fsize; }
	ssize_t write(loff_t pos, const iovec *iov, unsigned long nr)
	{
		kiocb iocb = { &filp, pos };
		return generic_file_aio_write(&iocb, iov, nr, pos);
	}
	ssize_t write(loff_t pos, size_t len)
	{
		iovec iov = { ubuf(), len };
		return write(pos, &iov, 1);
	}
	bool holds(loff_t pos, size_t len, size_t from)
	{
		bool same = true;
		for (size_t i = 0; i < len; i++) {
			page *pg = find_get_page(mapping(), (pos + i) >> PAGE_SHIFT);
			if (!pg)
				return false;
			same &= static_cast<u8 *>(page_address(pg))[(pos + i) & (PAGE_SIZE - 1)] == u8((from + i) * 7);
			page_cache_release(pg);
		}
		return same;
	}
};

} // namespace

KTEST(mm_filemap_write, the_write_checks_by_limit_and_file_kind)
{
	constexpr loff_t GB2 = 0x7fffffff;
	constexpr unsigned long INF = RLIM_INFINITY;
	static const struct {
		const char *what;
		unsigned long fsize_limit;
		unsigned flags;
		bool block_device;
		loff_t maxbytes, size, pos;
		size_t count;
		int result;
		loff_t new_pos;
		size_t new_count;
		bool sigxfsz;
	} cases[] = {
		{ "negative position", INF, O_LARGEFILE, false, GB2 * 4, 0, -1, 1, -EINVAL, -1, 1, false },
		{ "at the size limit", 1000, O_LARGEFILE, false, GB2 * 4, 0, 1000, 1, -EFBIG, 1000, 1, true },
		{ "crossing the size limit", 1000, O_LARGEFILE, false, GB2 * 4, 0, 900, 500, 0, 900, 100, false },
		{ "append moves to the end first", 1000, O_LARGEFILE | O_APPEND, false, GB2 * 4, 1200, 0, 1, -EFBIG, 1200, 1, true },
		{ "2 GB without O_LARGEFILE", INF, 0, false, GB2 * 4, 0, GB2, 1, -EFBIG, GB2, 1, false },
		{ "crossing 2 GB without it", INF, 0, false, GB2 * 4, 0, GB2 - 10, 100, 0, GB2 - 10, 10, false },
		{ "past 2 GB with it", INF, O_LARGEFILE, false, GB2 * 4, 0, GB2, 100, 0, GB2, 100, false },
		{ "nothing at the largest size", INF, O_LARGEFILE, false, 5000, 0, 5000, 0, 0, 5000, 0, false },
		{ "a byte at the largest size", INF, O_LARGEFILE, false, 5000, 0, 5000, 1, -EFBIG, 5000, 1, false },
		{ "crossing the largest size", INF, O_LARGEFILE, false, 5000, 0, 4000, 2000, 0, 4000, 1000, false },
		{ "past a block device's end", INF, O_LARGEFILE, true, 0, 8192, 8192, 1, -ENOSPC, 8192, 1, false },
		{ "nothing at its end", INF, O_LARGEFILE, true, 0, 8192, 8192, 0, 0, 8192, 0, false },
		{ "crossing its end", INF, O_LARGEFILE, true, 0, 8192, 8000, 500, 0, 8000, 192, false },
		{ "a block device ignores the size limit", 10, O_LARGEFILE, true, 0, 8192, 100, 10, 0, 100, 10, false },
	};
	for (const auto &c : cases) {
		write_file f;
		get_current()->signal->rlim[RLIMIT_FSIZE].rlim_cur = c.fsize_limit;
		f.filp.f_flags = c.flags;
		f.sb.s_maxbytes = c.maxbytes;
		f.ino.i_size = c.size;
		ktsig::reset();
		ktsig::handled xfsz(SIGXFSZ);
		loff_t pos = c.pos;
		size_t count = c.count;
		int result = generic_write_checks(&f.filp, &pos, &count, c.block_device);
		KT_EXPECT_EQ(result, c.result);
		if (result != c.result)
			printk("case: %s\n", c.what);
		KT_EXPECT_EQ(pos, c.new_pos);
		KT_EXPECT_EQ(count, c.new_count);
		KT_EXPECT_EQ(ktsig::pending_count(), c.sigxfsz ? 1 : 0);
		siginfo info;
		if (c.sigxfsz)
			KT_EXPECT_EQ(ktsig::take(&info), SIGXFSZ);
	}
	ktsig::reset();
	/* A read-only block device. */
	write_file f;
	static hd_struct part;
	static block_device bdev;
	bdev.bd_part = &part;
	set_device_ro(&bdev, 1);
	f.ino.i_bdev = &bdev;
	loff_t pos = 0;
	size_t count = 1;
	KT_EXPECT_EQ(generic_write_checks(&f.filp, &pos, &count, 1), -EPERM);
}

KTEST(mm_filemap_write, a_write_fills_pages_dirty_and_grows_the_file)
{
	write_file f;
	counter dirty(NR_FILE_DIRTY);
	KT_EXPECT_EQ(f.write(1000, 5000), 5000l);
	KT_EXPECT_EQ(f.ino.i_size, 6000ll);
	KT_EXPECT_TRUE(f.holds(1000, 5000, 0));
	KT_EXPECT_EQ(dirty.delta(), 2);
	KT_EXPECT_EQ(inode_times.mtime_updates, 1);
	KT_EXPECT_NULL(get_current()->backing_dev_info);
	/* A count of 0 writes nothing and updates no time. */
	KT_EXPECT_EQ(f.write(0, 0), 0l);
	KT_EXPECT_EQ(inode_times.mtime_updates, 1);
	/* An error of the time update ends the write before it starts. */
	inode_times.update_time_error = -EROFS;
	KT_EXPECT_EQ(f.write(0, 10), -EROFS);
}

KTEST(mm_filemap_write, a_second_segment_that_faults_leaves_the_first_written)
{
	write_file f;
	const iovec iov[] = { { ubuf(), 100 }, { reinterpret_cast<void *>(USER_BASE + USER_SIZE), 100 } };
	/* The window ends where the second segment starts: the segment checks pass, its copy faults. */
	KT_EXPECT_EQ(f.write(0, iov, 2), 100l);
	KT_EXPECT_TRUE(f.holds(0, 100, 0));
	KT_EXPECT_EQ(f.ino.i_size, 100ll);
	/* A first segment that faults: nothing, -EFAULT. */
	const iovec bad = { reinterpret_cast<void *>(USER_BASE + USER_SIZE), 100 };
	KT_EXPECT_EQ(f.write(0, &bad, 1), -EFAULT);
}

KTEST(mm_filemap_write, empty_segments_are_stepped_over_and_segments_join_across_pages)
{
	write_file f;
	const iovec iov[] = { { ubuf(), 4000 }, { ubuf(5000), 0 }, { ubuf(4000), 200 } };
	KT_EXPECT_EQ(f.write(0, iov, 3), 4200l);
	KT_EXPECT_TRUE(f.holds(0, 4200, 0));
}

KTEST(mm_filemap_write, a_kill_signal_ends_the_write_with_what_was_written)
{
	write_file f;
	after_write_end = [](page *) {
		set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		get_current()->pending.signal.sig[0] |= 1ul << (SIGKILL - 1);
	};
	KT_EXPECT_EQ(f.write(0, 3 * 4096), 4096l);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	get_current()->pending.signal.sig[0] &= ~(1ul << (SIGKILL - 1));
}

namespace {

int direct_calls;
ssize_t direct_write(int, kiocb *, const iovec *iov, loff_t, unsigned long nr_segs)
{
	direct_calls++;
	return iov_length(iov, nr_segs);
}

/* Private data that the first refusals keep, then gives up. */
int refusals;
int release_after_refusals(page *pg, gfp_t)
{
	if (refusals > 0) {
		refusals--;
		return 0;
	}
	clear_page_bit(pg, PG_private);
	return 1;
}

} // namespace

KTEST(mm_filemap_write, a_direct_write_over_pages_that_stay_is_written_through_the_cache_and_dropped)
{
	write_file f;
	f.ops.direct_IO = direct_write;
	f.ops.releasepage = release_after_refusals;
	KT_ASSERT_EQ(f.write(0, 8192), 8192l);
	lru_add_drain();
	for (pgoff_t i = 0; i < 2; i++) {
		page *pg = find_get_page(f.mapping(), i);
		set_page_bit(pg, PG_private);
		page_cache_release(pg);
	}
	refusals = 2;

	/* The cached pages cannot be invalidated: the write goes through them instead. */
	f.filp.f_flags |= O_DIRECT;
	f.nr_writes = 0;
	for (size_t i = 0; i < USER_SIZE; i++)
		user_mem[i] = u8((i + 1) * 7);
	KT_EXPECT_EQ(f.write(0, 8192), 8192l);
	KT_EXPECT_EQ(direct_calls, 0);
	/* Written back (before the direct attempt and after the buffered write), then dropped. */
	KT_EXPECT_EQ(f.nr_writes, 4);
	KT_EXPECT_EQ(f.mapping()->nrpages, 0ul);

	/* With no cached page in the way the direct write does it all. */
	KT_EXPECT_EQ(f.write(0, 8192), 8192l);
	KT_EXPECT_EQ(direct_calls, 1);
	KT_EXPECT_EQ(f.mapping()->nrpages, 0ul);
}

/*
 * The generic read into user memory (the hosted model's window) and the
 * fault path of file mappings: file size, access marking, direct reads,
 * failed reads, and the fault's readahead.
 */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include "sim/usermem.h"
#include "tests/mm/page_cache_fixture.h"

using namespace pct;

namespace {

/* A file of size bytes, read through an open file into the user window. */
struct read_file : open_test_file, user_window {
	explicit read_file(loff_t size) : open_test_file(size)
	{
		memset(user_mem, 0xee, sizeof(user_mem));
		inode_times = {};
	}
	ssize_t read(loff_t pos, size_t len, size_t at = 0)
	{
		iovec iov = { ubuf(at), len };
		kiocb iocb = { &filp, pos };
		ssize_t r = generic_file_aio_read(&iocb, &iov, 1, pos);
		filp.f_pos = iocb.ki_pos;
		return r;
	}
};

} // namespace

KTEST(mm_filemap_read, reads_stop_at_the_file_size_and_touch_the_access_time)
{
	read_file f(5000);
	KT_EXPECT_EQ(f.read(0, 100), 100l);
	KT_EXPECT_EQ(user_mem[99], 0);
	KT_EXPECT_EQ(user_mem[100], 0xee);
	/* Within the last page, up to the size only. */
	KT_EXPECT_EQ(f.read(4000, 4096), 1000l);
	KT_EXPECT_EQ(user_mem[999], 1);
	KT_EXPECT_EQ(user_mem[1000], 0xee);
	KT_EXPECT_EQ(f.filp.f_pos, 5000ll);
	/* At and past the end: nothing, but still an access. */
	int touches = inode_times.atime_touches;
	KT_EXPECT_EQ(f.read(5000, 10), 0l);
	KT_EXPECT_EQ(f.read(9000, 10), 0l);
	KT_EXPECT_EQ(inode_times.atime_touches, touches + 2);
	f.filp.f_flags |= O_NOATIME;
	KT_EXPECT_EQ(f.read(0, 10), 10l);
	KT_EXPECT_EQ(inode_times.atime_touches, touches + 2);
}

KTEST(mm_filemap_read, small_reads_in_sequence_mark_their_page_accessed_once)
{
	read_file f(3 * 4096);
	KT_EXPECT_EQ(f.read(0, 100), 100l);
	lru_add_drain();
	page *pg = find_get_page(f.mapping(), 0);
	KT_ASSERT_TRUE(pg != nullptr);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_referenced));
	/* Bytes 100 to 199 continue where the last read stopped: no second access. */
	KT_EXPECT_EQ(f.read(100, 100), 100l);
	KT_EXPECT_FALSE(PageActive(pg));
	/* Bytes 0 to 99 again are: the page is activated. */
	KT_EXPECT_EQ(f.read(0, 100), 100l);
	KT_EXPECT_TRUE(PageActive(pg));
	page_cache_release(pg);
}

KTEST(mm_filemap_read, a_failed_read_is_eio_and_quarters_the_readahead)
{
	read_file f(4 * 4096);
	f.read_leaves_stale = true;
	KT_EXPECT_EQ(f.read(0, 100), -EIO);
	KT_EXPECT_EQ(f.filp.f_ra.max_window, 8u);
}

KTEST(mm_filemap_read, bytes_already_read_win_over_a_later_error)
{
	read_file f(4 * 4096);
	f.filp.f_ra.max_window = 0;
	KT_ASSERT_TRUE(f.add(0) != nullptr);
	f.read_leaves_stale = true;
	KT_EXPECT_EQ(f.read(4000, 200), 96l);
	KT_EXPECT_EQ(f.nr_reads, 1); /* page 1, made on the miss */
}

KTEST(mm_filemap_read, a_bad_buffer_after_good_bytes_returns_the_good_bytes)
{
	read_file f(3 * 4096);
	usermem_set_fault(USER_BASE, USER_BASE + 4096);
	KT_EXPECT_EQ(f.read(0, 8192), 4096l);
	KT_EXPECT_EQ(f.read(0, 10, 4096), -EFAULT);
	/* The segment checks: a first segment outside user space, a length that overflows. */
	iovec bad[] = { { reinterpret_cast<void *>(0x90000000), 10 }, { ubuf(), 10 } };
	unsigned long nr = 2;
	size_t count;
	KT_EXPECT_EQ(generic_segment_checks(bad, &nr, &count, 1), -EFAULT);
	iovec second_bad[] = { { ubuf(), 10 }, { reinterpret_cast<void *>(0x90000000), 10 } };
	KT_EXPECT_EQ(generic_segment_checks(second_bad, &nr, &count, 1), 0);
	KT_EXPECT_EQ(nr, 1ul);
	KT_EXPECT_EQ(count, 10u);
	iovec huge[] = { { ubuf(), 10 }, { ubuf(), size_t(0x7ffffffa) } };
	nr = 2;
	KT_EXPECT_EQ(generic_segment_checks(huge, &nr, &count, 1), -EINVAL);
}

namespace {

size_t direct_asked;
ssize_t direct_half(int, kiocb *, const iovec *iov, loff_t, unsigned long nr_segs)
{
	direct_asked = iov_length(iov, nr_segs);
	return 4096;
}

} // namespace

KTEST(mm_filemap_read, direct_reads_skip_the_cache_and_the_access_time_when_empty)
{
	read_file f(3 * 4096);
	f.ops.direct_IO = direct_half;
	f.filp.f_flags |= O_DIRECT;
	KT_EXPECT_EQ(f.read(0, 0), 0l);
	KT_EXPECT_EQ(inode_times.atime_touches, 0);
	/* Reaching the end of the file: what the direct read gave, nothing buffered. */
	KT_EXPECT_EQ(f.read(8192, 8192), 4096l);
	KT_EXPECT_EQ(direct_asked, 8192u);
	KT_EXPECT_EQ(f.nr_reads, 0);
	KT_EXPECT_EQ(inode_times.atime_touches, 1);
	/* Short of the end: the rest is read through the cache, after the bytes already filled. */
	KT_EXPECT_EQ(f.read(0, 6000), 6000l);
	KT_EXPECT_EQ(user_mem[4096], 1);
	KT_EXPECT_EQ(user_mem[4095], 0xee);
	KT_EXPECT_GT(f.nr_reads, 0);
}

namespace {

/* A mapping of the file from its first page, and a fault request for page pgoff. */
struct mapped : read_file {
	vm_area_struct vma = {};
	explicit mapped(loff_t size) : read_file(size)
	{
		vma.vm_file = &filp;
		vma.vm_mm = &init_mm;
		vma.vm_flags = VM_READ;
	}
	int fault(pgoff_t pgoff, page **out)
	{
		vm_fault vmf = {};
		vmf.pgoff = pgoff;
		int r = filemap_fault(&vma, &vmf);
		*out = vmf.page;
		return r;
	}
};

} // namespace

KTEST(mm_filemap_read, a_fault_reads_around_the_page_and_past_the_end_is_a_bus_error)
{
	mapped m(100 * 4096);
	page *pg;
	KT_EXPECT_EQ(m.fault(100, &pg), VM_FAULT_SIGBUS);
	unsigned long majors = events(PGMAJFAULT);
	KT_EXPECT_EQ(m.fault(50, &pg), VM_FAULT_MAJOR | VM_FAULT_LOCKED);
	KT_ASSERT_TRUE(pg != nullptr);
	KT_EXPECT_EQ(pg->index, 50ul);
	KT_EXPECT_TRUE(PageLocked(pg));
	KT_EXPECT_EQ(events(PGMAJFAULT), majors + 1);
	/* 32 pages around the fault, a quarter of them the asynchronous tail. */
	KT_EXPECT_EQ(m.nr_reads, 32);
	KT_EXPECT_EQ(m.reads[0], 34ul);
	KT_EXPECT_EQ(m.filp.f_ra.async_tail, 8u);
	unlock_page(pg);
	page_cache_release(pg);
	/* A hit: no read, the page locked. */
	KT_EXPECT_EQ(m.fault(40, &pg), VM_FAULT_LOCKED);
	KT_EXPECT_EQ(m.nr_reads, 32);
	unlock_page(pg);
	page_cache_release(pg);
}

KTEST(mm_filemap_read, after_a_hundred_misses_a_fault_reads_only_its_page)
{
	mapped m(100 * 4096);
	m.filp.f_ra.mmap_misses = 100;
	page *pg;
	KT_EXPECT_EQ(m.fault(7, &pg), VM_FAULT_MAJOR | VM_FAULT_LOCKED);
	KT_EXPECT_EQ(m.nr_reads, 1);
	unlock_page(pg);
	page_cache_release(pg);
	/* Random advice: the same from the first fault on. */
	mapped r(100 * 4096);
	r.vma.vm_flags |= VM_RAND_READ;
	KT_EXPECT_EQ(r.fault(7, &pg), VM_FAULT_MAJOR | VM_FAULT_LOCKED);
	KT_EXPECT_EQ(r.nr_reads, 1);
	unlock_page(pg);
	page_cache_release(pg);
}

KTEST(mm_filemap_read, a_locked_page_with_retry_allowed_gives_the_fault_back)
{
	mapped m(4 * 4096);
	page *pg = m.add(2);
	KT_ASSERT_TRUE(pg && trylock_page(pg));
	vm_fault vmf = {};
	vmf.pgoff = 2;
	vmf.flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;
	KT_EXPECT_EQ(filemap_fault(&m.vma, &vmf), VM_FAULT_RETRY);
	unlock_page(pg);
	/* A shared writable read-only mapping is refused; a mapping without readpage cannot be made. */
	m.vma.vm_flags = VM_SHARED | VM_MAYWRITE;
	KT_EXPECT_EQ(generic_file_readonly_mmap(&m.filp, &m.vma), -EINVAL);
	m.vma.vm_flags = VM_SHARED;
	KT_EXPECT_EQ(generic_file_readonly_mmap(&m.filp, &m.vma), 0);
	KT_EXPECT_EQ(m.vma.vm_ops, &generic_file_vm_ops);
	m.ops.readpage = nullptr;
	KT_EXPECT_EQ(generic_file_mmap(&m.filp, &m.vma), -ENOEXEC);
}

KTEST(mm_filemap_read, page_mkwrite_dirties_a_page_still_in_its_mapping)
{
	mapped m(4 * 4096);
	/* The fault counts itself as a writer on the instance. */
	super_block sb = {};
	init_waitqueue_head(&sb.s_writers.wait);
	init_waitqueue_head(&sb.s_writers.wait_unfrozen);
	m.ino.i_sb = &sb;
	page *pg = m.add(1);
	KT_ASSERT_TRUE(pg != nullptr);
	vm_fault vmf = {};
	vmf.page = pg;
	KT_EXPECT_EQ(filemap_page_mkwrite(&m.vma, &vmf), VM_FAULT_LOCKED);
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_TRUE(PageLocked(pg));
	KT_EXPECT_EQ(inode_times.mtime_updates, 1);
	unlock_page(pg);
	/* Truncated meanwhile: no page, not dirtied. */
	page_cache_get(pg);
	lock_page(pg);
	clear_page_dirty_for_io(pg);
	delete_from_page_cache(pg);
	unlock_page(pg);
	KT_EXPECT_EQ(filemap_page_mkwrite(&m.vma, &vmf), VM_FAULT_NOPAGE);
	KT_EXPECT_FALSE(PageLocked(pg));
	KT_EXPECT_FALSE(PageDirty(pg));
	page_cache_release(pg);
}

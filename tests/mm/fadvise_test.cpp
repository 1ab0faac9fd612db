/*
 * File access advice through the fadvise64 call (the descriptors are the
 * test's), and the fault-safe kernel copies.
 */
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/pagemap.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "tests/mm/page_cache_fixture.h"
#include "tests/fs/fd_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using namespace pct;

namespace {

enum { NORMAL, RANDOM, SEQUENTIAL, WILLNEED, DONTNEED, NOREUSE };

/* The file of pages pages open at descriptor 3. */
struct advised : open_test_file {
	explicit advised(unsigned long pages) : open_test_file(loff_t(pages) * PAGE_SIZE) { fdt::install(3, &filp); }
	~advised() { fdt::uninstall(3); }
};

bool cached(test_file &f, pgoff_t index)
{
	page *pg = find_get_page(f.mapping(), index);
	if (pg)
		page_cache_release(pg);
	return pg;
}

} // namespace

KTEST(mm_fadvise, dontneed_to_the_end_writes_back_and_drops_from_the_first_whole_page)
{
	/* Dropping drains every processor's LRU vectors through the workqueues. */
	sleept::settle();
	advised f(10);
	for (pgoff_t i = 0; i < 9; i++)
		KT_ASSERT_TRUE(f.add(i) != nullptr);
	page *dirty = find_get_page(f.mapping(), 5);
	set_page_dirty(dirty);
	page_cache_release(dirty);
	lru_add_drain();
	/* Page 9 still waits in the LRU vector, which holds a reference on it. */
	KT_ASSERT_TRUE(f.add(9) != nullptr);

	KT_EXPECT_EQ(sys_fadvise64_64(3, 5000, 0, DONTNEED), 0l);
	KT_EXPECT_EQ(f.nr_writes, 1);
	KT_EXPECT_TRUE(cached(f, 0));
	KT_EXPECT_TRUE(cached(f, 1)); /* holds byte 5000: not a whole page of the range */
	for (pgoff_t i = 2; i < 10; i++)
		KT_EXPECT_FALSE(cached(f, i));
	KT_EXPECT_EQ(f.mapping()->nrpages, 2ul);
}

KTEST(mm_fadvise, willneed_reads_the_pages_the_range_touches)
{
	advised f(10);
	f.bdi.ra_pages = 0; /* no readahead of its own: only what is asked */
	KT_EXPECT_EQ(sys_fadvise64_64(3, 5000, 1, WILLNEED), 0l);
	KT_ASSERT_EQ(f.nr_reads, 1);
	KT_EXPECT_EQ(f.reads[0], 1ul);
	/* A range whose end lies past the signed offsets, beyond any page index: nothing. */
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0x7fffffffffff0000ll, 0x7fffffffffff0000ll, WILLNEED), 0l);
	KT_EXPECT_EQ(f.nr_reads, 1);
	/* Readahead that cannot happen is not reported. */
	f.ops.readpage = nullptr;
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 4096, WILLNEED), 0l);
}

KTEST(mm_fadvise, random_sequential_and_normal_set_the_readahead_state)
{
	advised f(100);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, RANDOM), 0l);
	KT_EXPECT_TRUE(f.filp.f_mode & FMODE_RANDOM);
	page_cache_sync_readahead(f.mapping(), &f.filp.f_ra, &f.filp, 10, 2);
	KT_EXPECT_EQ(f.nr_reads, 2);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, SEQUENTIAL), 0l);
	KT_EXPECT_FALSE(f.filp.f_mode & FMODE_RANDOM);
	KT_EXPECT_EQ(f.filp.f_ra.max_window, 64u);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, NORMAL), 0l);
	KT_EXPECT_EQ(f.filp.f_ra.max_window, 32u);
	/* Readahead again on a miss. */
	page_cache_sync_readahead(f.mapping(), &f.filp.f_ra, &f.filp, 0, 1);
	KT_EXPECT_EQ(f.nr_reads, 2 + 4);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, NOREUSE), 0l);
}

KTEST(mm_fadvise, refused_descriptors_files_and_advice)
{
	advised f(4);
	KT_EXPECT_EQ(sys_fadvise64_64(2, 0, 0, NORMAL), -EBADF);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, 6), -EINVAL);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, -1, NORMAL), -EINVAL);
	f.ino.i_mode = S_IFIFO | 0600;
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, NORMAL), -ESPIPE);
	f.ino.i_mode = S_IFREG | 0600;
	/* A mapping read straight from memory accepts every advice and does nothing. */
	f.ops.get_xip_mem = [](address_space *, pgoff_t, int, void **, unsigned long *) { return 0; };
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 4096, WILLNEED), 0l);
	KT_EXPECT_EQ(f.nr_reads, 0);
	KT_EXPECT_EQ(sys_fadvise64_64(3, 0, 0, 6), -EINVAL);
}

KTEST(mm_fadvise, probes_of_unmapped_kernel_memory_fail_without_an_oops)
{
	user_window w;
	u32 word = 0x12345678;
	static u32 target;
	KT_EXPECT_EQ(probe_kernel_read(&word, reinterpret_cast<const void *>(0xc0001000), 4), -EFAULT);
	KT_EXPECT_EQ(probe_kernel_write(reinterpret_cast<void *>(0xc0001000), &word, 4), -EFAULT);
	KT_EXPECT_EQ(probe_kernel_write(&target, &word, 4), 0l);
	KT_EXPECT_EQ(target, 0x12345678u);
	u32 back = 0;
	KT_EXPECT_EQ(probe_kernel_read(&back, &target, 4), 0l);
	KT_EXPECT_EQ(back, 0x12345678u);
	/* The user limit is back: user memory still copies, kernel memory through it does not. */
	KT_EXPECT_EQ(get_addr_limit(), USER_ADDR_LIMIT);
	user_mem[0] = 0x5a;
	u8 b = 0;
	KT_EXPECT_EQ(user_read_value(b, static_cast<const u8 *>(ubuf())), 0);
	KT_EXPECT_EQ(b, 0x5a);
	KT_EXPECT_EQ(user_read_value(b, reinterpret_cast<const u8 *>(&target)), -EFAULT);
}

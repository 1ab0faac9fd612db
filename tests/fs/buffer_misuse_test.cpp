/*
 * Misuse of buffer heads is a kernel bug: submitting a buffer not ready
 * for I/O, freeing one still tied, a page offset past the page, a write
 * range that does not fit its page.
 */
#include <qarno/bio.h>
#include <qarno/buffer_head.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include "tests/arch/cpu/die_fixture.h"

namespace {

enum misuse { UNLOCKED, UNMAPPED, NO_END_IO, DELAYED, UNWRITTEN, TIED, PAST_THE_PAGE };

void misuse_buffer(void *arg)
{
	misuse m = misuse(long(arg));
	buffer_head *bh = alloc_buffer_head(GFP_KERNEL);
	page *pg = alloc_page(GFP_KERNEL);
	if (m == PAST_THE_PAGE)
		set_bh_page(bh, pg, 4096);
	set_bh_page(bh, pg, 0);
	bh->b_size = 1024;
	bh->b_end_io = m == NO_END_IO ? nullptr : end_buffer_read_sync;
	if (m != UNMAPPED)
		set_buffer_mapped(bh);
	if (m != UNLOCKED)
		lock_buffer(bh);
	if (m == DELAYED)
		set_buffer_delay(bh);
	if (m == UNWRITTEN)
		set_buffer_unwritten(bh);
	if (m == TIED) {
		static LIST_HEAD(tied);
		list_add(&bh->b_assoc_buffers, &tied);
		free_buffer_head(bh);
	}
	submit_bh(READ, bh);
}

} // namespace

KTEST(fs_buffer_misuse, each_misuse_ends_in_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	for (long m = UNLOCKED; m <= PAST_THE_PAGE; m++)
		ends_in_kernel_bug(misuse_buffer, (void *)m, "/fs/buffer.cpp");
}

namespace {

/* A write of len bytes at offset 100 of a locked page: past its end, or wrapped round below its start. */
void write_past_the_page(void *arg)
{
	page *pg = alloc_page(GFP_KERNEL);
	lock_page(pg);
	__block_write_begin(pg, 100, unsigned(long(arg)), nullptr);
}

} // namespace

KTEST(fs_buffer_misuse, a_write_range_outside_its_page_ends_in_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	static const unsigned lens[] = { 3997, 0xffffffffu };
	for (unsigned len : lens)
		ends_in_kernel_bug(write_past_the_page, (void *)long(len), "/fs/buffer_write.cpp");
}

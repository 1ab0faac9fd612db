/*
 * Reaching a byte of a command's table for an adapter driver: the entry
 * that holds it, the offset inside its page, the length cut at the page's
 * end, and an offset past the table refused with its message.
 */
#include <qarno/ktest.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/scsi/scsi_cmnd.h>
#include "tests/ktest/log_text.h"

KTEST(scsi_lib_dma, kmap_finds_the_byte)
{
	kt_expect_warning("scsi_kmap_atomic_sg");
	page *pg[3] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL)};
	scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_page(&sg[0], pg[0], 1000, 100);
	sg_set_page(&sg[1], pg[1], 4096, 0);
	sg_set_page(&sg[2], pg[2], 50, 0);
	struct {
		size_t offset, len;
		page *want_page;
		size_t want_offset, want_len;
	} cases[] = {
		{500, 100, pg[0], 600, 100},
		{500, 8000, pg[0], 600, 4096 - 600},
		{1010, 9000, pg[1], 10, 4096 - 10},
		{5100, 10, pg[2], 4, 10},
	};
	unsigned long flags = local_irq_save();
	for (auto &c : cases) {
		size_t off = c.offset, len = c.len;
		char *p = static_cast<char *>(scsi_kmap_atomic_sg(sg, 3, &off, &len));
		KT_EXPECT_EQ(p, static_cast<char *>(page_address(c.want_page)) + c.want_offset);
		KT_EXPECT_EQ(off, c.want_offset);
		KT_EXPECT_EQ(len, c.want_len);
		if (p)
			scsi_kunmap_atomic_sg(p);
	}
	u64 mark = ring_mark();
	size_t off = 5156, len = 1;
	KT_EXPECT_NULL(scsi_kmap_atomic_sg(sg, 3, &off, &len));
	KT_EXPECT_TRUE(ring_logged_since(mark, "scsi_kmap_atomic_sg: Bytes in sg: 5146, requested offset 5156, elements 3\n"));
	local_irq_restore(flags);
	for (page *p : pg)
		__free_page(p);
}

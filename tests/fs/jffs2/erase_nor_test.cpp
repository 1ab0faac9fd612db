/* Erasing on the simulated NOR chip through its command set, which finishes erases inside mtd_erase. */
#include <qarno/irqflags.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

// Matches the geometry built by chip() and scales the block numbers below: block 3 starts at
// 0x60000.
constexpr u32 BLOCK = 0x20000;

/* 2 MiB of 128 KiB blocks. */
sim::cfi_flash_config chip()
{
	// A copy is edited, so the shared board description keeps its own size and regions.
	sim::cfi_flash_config cfg = sim::cfi_flash_board;
	cfg.chip_size = 0x200000;
	// A CFI region word holds the block size in 256-byte units in its high half and the block
	// count minus one in its low half. Here that is 0x200 and 15: 16 blocks of 0x20000 bytes,
	// exactly chip_size.
	cfg.region_info[0] = (BLOCK / 256) << 16 | 15;
	return cfg;
}

// Interrupts are off on return, whatever their state on entry.
int erase_with_irqs(jffs2_fs_info *c, int count)
{
	local_irq_enable();
	int ret = jffs2_erase_pending_blocks(c, count);
	local_irq_disable();
	return ret;
}

KTEST(jffs2_erase_nor, nodes_erased_and_marked_on_the_chip)
{
	cfit::window w(chip(), 0x200000);
	KT_ASSERT_NOT_NULL(w.mtd);
	// Declared after the window and so destroyed before it, while the mtd device it was given
	// still exists.
	jffs2t::boxed<jffs2t::fs> box(w.mtd);
	jffs2t::fs &f = *box;
	KT_ASSERT_TRUE(f.ok());
	KT_EXPECT_EQ(f.c.sector_size, BLOCK);

	jffs2_erase_block *jeb = f.take_nextblock(3);
	u8 data[100];
	memset(data, 0x5a, sizeof(data));
	u32 len = f.put_inode(jeb->offset, 9, 1, 0, data, sizeof(data));
	KT_ASSERT_NOT_NULL(f.link(jeb, len, JFFS2_REF_OBSOLETE));
	u8 got[12];
	f.peek(jeb->offset + 68, got, 4);
	// Proves the node's data, 68 bytes in after the inode header, reached the chip, so the later
	// checks cannot pass on a block that was never programmed.
	KT_ASSERT_EQ(got[0], 0x5a);
	f.queue_erase(jeb);

	KT_EXPECT_EQ(erase_with_irqs(&f.c, 1), 1);
	const u8 marker[] = { 0x85, 0x19, 0x03, 0x20, 0x0c, 0x00, 0x00, 0x00, 0xb1, 0xb0, 0x1e, 0xe4 };
	f.peek(jeb->offset, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, marker, sizeof(marker));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, jeb->offset + 12, "\xff\xff\xff\xff\xff\xff\xff\xff", 8));
	KT_EXPECT_TRUE(jffs2t::fs::on(&f.c.free_list, jeb));
	KT_EXPECT_TRUE(f.accounting_ok());
}

KTEST(jffs2_erase_nor, a_failing_chip_erase_makes_the_block_bad)
{
	cfit::window w(chip(), 0x200000);
	KT_ASSERT_NOT_NULL(w.mtd);
	jffs2t::boxed<jffs2t::fs> box(w.mtd);
	jffs2t::fs &f = *box;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = f.take_nextblock(5);
	KT_ASSERT_NOT_NULL(f.link(jeb, 0x100, JFFS2_REF_OBSOLETE));
	f.queue_erase(jeb);

	/* Erase status with the erase-error bit, every retry of the command set. */
	sim::cfi_flash_fail(sim::CFI_OP_ERASE, 0xa0, 8);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(erase_with_irqs(&f.c, 1), 0);
	// Block 5 starts at 5 * 0x20000 = 0xa0000; errno 5 is EIO.
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Erase at 0x000a0000 failed immediately: errno -5"));
	KT_EXPECT_TRUE(jffs2t::fs::on(&f.c.bad_list, jeb));
	KT_EXPECT_EQ(f.c.bad_size, BLOCK);
	KT_EXPECT_TRUE(f.accounting_ok());
	// The injected fault is simulator state that outlives this test's objects, so it is disarmed
	// here.
	sim::cfi_flash_fail(sim::CFI_OP_ERASE, 0, 0);
}

} // namespace

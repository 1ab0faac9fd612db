/*
 * The library's pure routines against the values the ATA and SATA
 * standards and the library's own tables fix: operation-table
 * inheritance, transfer-mode masks and names, bus timing in clock counts,
 * speed-down, read/write taskfiles, the Register FIS, reset signatures,
 * IDENTIFY text and capacity, the quirk list and its pattern matcher.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

// Calls the library's functions directly, with no controller and no command on a wire, and
// compares return values, memory and log text with fixed numbers. Most tests walk a table of rows:
// a row's inputs go into a device, port or taskfile, the function runs, and its result is checked
// against the same row. Where a port is needed ata_fixture supplies it, and the tests overwrite
// its masks, flags and IDENTIFY words as they go. Log checks take a ring mark first and read back
// what was logged after it, so the mark has to come immediately before the call being tested.
int glob_match(const char *text, const char *pattern);
unsigned ata_dev_blacklisted(const ata_device *dev);

namespace {

// Its address alone matters: finding it again after finalising shows that a slot the driver filled
// was not overwritten.
int cable_stub(ata_port *) { return ATA_CBL_PATA80; }

/* Puts text into IDENTIFY words the way a drive does: first character in the high byte, blank-padded. */
void put_id_string(u16 *id, unsigned word, unsigned len, const char *text)
{
	// "SD15" with len 8 becomes 0x5344, 0x3135, 0x2020, 0x2020. Text longer than len is cut. Keep
	// len even, since an odd one writes a whole extra word.
	size_t n = strlen(text);
	for (unsigned i = 0; i < len; i += 2) {
		u8 hi = i < n ? text[i] : ' ';
		u8 lo = i + 1 < n ? text[i + 1] : ' ';
		id[word + i / 2] = (u16)(hi << 8 | lo);
	}
}

// Text logged after mark, for use as a C string; the length that ring_text_since also reports is
// dropped.
const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

} // namespace

KTEST(libata_core, finalize_nearest_parent_wins)
{
	ata_port_operations ops = {};
	ops.cable_detect = cable_stub;
	ops.softreset = reinterpret_cast<ata_reset_fn_t>(-1l); /* refuse an inherited slot */
	ops.inherits = &sata_pmp_port_ops;
	ata_finalize_port_ops(&ops);

	KT_EXPECT_TRUE(ops.cable_detect == cable_stub);
	/* sata_pmp_port_ops fills error_handler itself: ata_base_port_ops' is not taken */
	KT_EXPECT_TRUE(ops.error_handler == sata_pmp_error_handler);
	// None of these five slots was set above, so their values can only have arrived through the
	// chain of inherits pointers.
	KT_EXPECT_TRUE(ops.hardreset == sata_std_hardreset);
	KT_EXPECT_TRUE(ops.qc_defer == ata_std_qc_defer);
	KT_EXPECT_TRUE(ops.prereset == ata_std_prereset);
	KT_EXPECT_TRUE(ops.postreset == ata_std_postreset);
	KT_EXPECT_TRUE(ops.end_eh == ata_std_end_eh);
	// The -1 marker has become null, so later code that tests the slot finds no softreset instead
	// of a bogus address.
	KT_EXPECT_TRUE(ops.softreset == nullptr);
	KT_EXPECT_TRUE(ops.qc_issue == nullptr);
	KT_EXPECT_TRUE(ops.inherits == nullptr);

	// With inherits cleared, a second finalise must change nothing. Comparing the whole table byte
	// for byte also covers slots not named above.
	ata_port_operations again = ops;
	ata_finalize_port_ops(&ops);
	KT_EXPECT_MEMEQ(&ops, &again, sizeof(ops));
}

/* Four generations deep: each slot comes from the nearest table that fills it. */
KTEST(libata_core, finalize_bmdma32_takes_the_nearest_parent)
{
	ata_port_operations ops = {};
	ops.cable_detect = cable_stub;
	ops.inherits = &ata_bmdma32_port_ops;
	ata_finalize_port_ops(&ops);

	KT_EXPECT_TRUE(ops.cable_detect == cable_stub);
	// These two are the 32-bit variants, so the table named in inherits wins over the ones further
	// up that offer the plain versions.
	KT_EXPECT_TRUE(ops.port_start == ata_bmdma_port_start32);
	KT_EXPECT_TRUE(ops.sff_data_xfer == ata_sff_data_xfer32);
	KT_EXPECT_TRUE(ops.qc_prep == ata_bmdma_qc_prep);
	KT_EXPECT_TRUE(ops.qc_issue == ata_bmdma_qc_issue);
	KT_EXPECT_TRUE(ops.freeze == ata_sff_freeze);
	KT_EXPECT_TRUE(ops.softreset == ata_sff_softreset);
	/* the taskfile layer's, not the base table's */
	KT_EXPECT_TRUE(ops.prereset == ata_sff_prereset);
	KT_EXPECT_TRUE(ops.postreset == ata_sff_postreset);
	KT_EXPECT_TRUE(ops.error_handler == ata_bmdma_error_handler);
	KT_EXPECT_TRUE(ops.sched_eh == ata_std_sched_eh);
	// No table in this chain fills the slot, so it stays null, while the SATA chain in the test
	// above yields ata_std_qc_defer.
	KT_EXPECT_TRUE(ops.qc_defer == nullptr);
	KT_EXPECT_TRUE(ops.inherits == nullptr);
}

/* What host drivers build their tables on: each library table, the dummy port and finalising. */
KTEST(libata_core, port_tables_are_exported)
{
	// A library table or helper that host drivers come to rely on has to be added here, or this
	// test will not notice when its export is lost.
	static const offered_symbol calls[] = {
		OFFERED(ata_base_port_ops), OFFERED(sata_port_ops), OFFERED(sata_pmp_port_ops),
		OFFERED(ata_sff_port_ops), OFFERED(ata_bmdma_port_ops), OFFERED(ata_bmdma32_port_ops),
		OFFERED(ata_dummy_port_ops), OFFERED(ata_dummy_port_info), OFFERED(ata_noop_qc_prep),
		OFFERED(ata_dummy_qc_issue), OFFERED(ata_dummy_error_handler), OFFERED(ata_finalize_port_ops),
		OFFERED(ata_qc_from_tag),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(libata_core, xfer_masks_and_names)
{
	// PIO modes start at bit 0, MWDMA at bit 7 and UDMA at bit 12: 0x1f | 0x7 << 7 | 0x3f << 12 =
	// 0x3f39f.
	KT_EXPECT_EQ(ata_pack_xfermask(0x1f, 0x7, 0x3f), 0x3f39fu);
	unsigned long pio, mwdma, udma;
	ata_unpack_xfermask(0x3f39f, &pio, &mwdma, &udma);
	KT_EXPECT_EQ(pio, 0x1fu);
	KT_EXPECT_EQ(mwdma, 0x7u);
	KT_EXPECT_EQ(udma, 0x3fu);

	// A mode's mask includes the slower modes of its kind: UDMA2 sets bits 12 to 14, which is
	// 0x7000. Single-word DMA has no place in the packed mask and yields 0.
	KT_EXPECT_EQ(ata_xfer_mode2mask(XFER_UDMA_2), 0x7000u);
	KT_EXPECT_EQ(ata_xfer_mode2mask(XFER_PIO_4), 0x1fu);
	KT_EXPECT_EQ(ata_xfer_mode2mask(XFER_SW_DMA_0), 0u);
	KT_EXPECT_EQ(ata_xfer_mask2mode(0), XFER_NONE);
	KT_EXPECT_EQ(ata_xfer_mask2mode(0x3f39f), XFER_UDMA_5);
	KT_EXPECT_EQ(ata_xfer_mask2mode(0x380), XFER_MW_DMA_2);
	KT_EXPECT_EQ(ata_xfer_mode2shift(XFER_SW_DMA_0), -1);
	// The shift is where the kind of mode begins, not the mode's own bit: MWDMA1 gives 7, not 8.
	KT_EXPECT_EQ(ata_xfer_mode2shift(XFER_MW_DMA_1), 7);
	KT_EXPECT_STREQ(ata_mode_string(0), "<n/a>");
	KT_EXPECT_STREQ(ata_mode_string(1ul << 19), "UDMA7");
	// Bit 19 is the last one with a name; anything above it must give the placeholder instead of
	// reading past the name table.
	KT_EXPECT_STREQ(ata_mode_string(1ul << 20), "<n/a>");
	KT_EXPECT_STREQ(ata_mode_string(0x3f39f), "UDMA/100");
	// Single-word DMA modes still have a timing entry although the packed masks leave them out.
	KT_EXPECT_NOT_NULL(ata_timing_find_mode(XFER_SW_DMA_0));

	// The choice is the fastest mode whose cycle is not shorter than the one asked for. 25 ns lies
	// between UDMA4's 30 and UDMA5's 20, so UDMA4; 1000 ns is slower than even PIO0's 600, so
	// there is no mode.
	KT_EXPECT_EQ(ata_timing_cycle2mode(ATA_SHIFT_UDMA, 25), XFER_UDMA_4);
	KT_EXPECT_EQ(ata_timing_cycle2mode(ATA_SHIFT_PIO, 1000), XFER_NONE);
	KT_EXPECT_EQ(ata_timing_cycle2mode(ATA_SHIFT_PIO, 120), XFER_PIO_4);
}

KTEST(libata_core, id_xfermask)
{
	// Each wN is stored in IDENTIFY word N. Words that a row does not set stay zero.
	struct {
		u16 w51, w53, w63, w64, w88, w0, w163;
		unsigned long mask;
	} cases[] = {
		{0, 0x6, 0x7, 0x3, 0x3f, 0x0040, 0, 0x3f39f}, /* PIO 0-4, MWDMA 0-2, UDMA 0-5 */
		{0x0200, 0, 0x1, 0, 0xff, 0x0040, 0, 0x0087}, /* old PIO 2, no UDMA word */
		{0x0900, 0, 0, 0, 0, 0x0040, 0, 0x0001},      /* old mode 9: PIO0 only */
		{0, 0x2, 0x7, 0x3, 0, 0x848a, 0x12, 0x7f | 0x1f << 7}, /* CFA: PIO5-6, MWDMA3-4 */
	};
	// In word 53, bit 1 makes word 64 count and bit 2 makes word 88 count. The first row has both:
	// word 64's 3 moves up to PIO3-4 and joins PIO0-2, giving 0x1f. The second has neither, so old
	// mode 2 gives 0x7, MWDMA0 adds 0x80, and word 88's 0xff is ignored. In the CFA row 0x12 holds
	// a 2 in each three-bit field, adding two PIO and two MWDMA modes.
	for (auto &c : cases) {
		u16 id[ATA_ID_WORDS] = {};
		id[0] = c.w0;
		id[51] = c.w51;
		id[53] = c.w53;
		id[63] = c.w63;
		id[64] = c.w64;
		id[88] = c.w88;
		id[163] = c.w163;
		KT_EXPECT_EQ(ata_id_xfermask(id), c.mask);
	}
}

KTEST(libata_core, timing_compute_pio0)
{
	// Announces the warning that the XFER_UDMA_7 lookup further down provokes, so it has to come
	// before that call.
	kt_expect_warning("ata_timing_find_mode");
	ata_fixture f;
	ata_timing t;
	KT_ASSERT_EQ(ata_timing_compute(f.dev, XFER_PIO_0, &t, 30000, 30000), 0);
	// Follows the field order of ata_timing, in 30 ns clocks rounded up: 70 ns of setup make 3,
	// the 600 ns cycle 20. The 8-bit active and recovery times, 290 and 240 ns, make 10 and 8, two
	// short of the cycle; half the gap goes to active and recovery takes the rest, hence 11 and 9.
	const unsigned short want[] = {XFER_PIO_0, 3, 11, 9, 20, 10, 10, 0, 20, 0};
	KT_EXPECT_MEMEQ(&t, want, sizeof(want));

	/* word 67's slower cycle wins over the table's, then the act/rec split follows */
	f.dev->id[ATA_ID_FIELD_VALID] = 2;
	f.dev->id[ATA_ID_EIDE_PIO] = 900;
	KT_ASSERT_EQ(ata_timing_compute(f.dev, XFER_PIO_0, &t, 30000, 30000), 0);
	// 900 ns is 30 clocks. Active and recovery start at 6 and 5, which leaves 19 over; 9 go to
	// active, making 15, and recovery gets the remaining 15.
	KT_EXPECT_EQ(t.cycle, 30);
	KT_EXPECT_EQ(t.cyc8b, 30);
	KT_EXPECT_EQ(t.active, 15);
	KT_EXPECT_EQ(t.recover, 15);

	/* DMA never faster than the device's PIO mode */
	f.dev->id[ATA_ID_FIELD_VALID] = 0;
	f.dev->pio_mode = XFER_PIO_0;
	KT_ASSERT_EQ(ata_timing_compute(f.dev, XFER_MW_DMA_2, &t, 30000, 30000), 0);
	// Each time is the longer of the two modes'. MWDMA2 alone would need a 120 ns cycle, 4 clocks,
	// but PIO0's 20 win. Had word 67 stayed valid, its 900 ns would have made this 30.
	KT_EXPECT_EQ(t.setup, 3);
	KT_EXPECT_EQ(t.cycle, 20);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_timing_compute(f.dev, XFER_UDMA_7, &t, 30000, 30000), -EINVAL);
	KT_EXPECT_TRUE(strstr(since(mark), "unable to find timing for xfer_mode 0x47") != nullptr);
	// The lookup fails again with the same error, but the message is printed once only. The new
	// mark keeps the first call's text out of the search. An earlier test making this lookup would
	// use the message up and break the check above.
	mark = ring_mark();
	KT_EXPECT_EQ(ata_timing_compute(f.dev, XFER_UDMA_7, &t, 30000, 30000), -EINVAL);
	KT_EXPECT_TRUE(strstr(since(mark), "unable to find timing") == nullptr);
}

/* Whether PIO needs IORDY flow control: the first rule that applies. */
KTEST(libata_core, pio_need_iordy)
{
	struct {
		unsigned long pflags, flags;
		u16 w0, w49;
		u8 pio_mode;
		unsigned need;
	} cases[] = {
		{ATA_PFLAG_RESETTING, 0, 0x0040, 1u << 11, XFER_PIO_4, 0},
		{0, ATA_FLAG_NO_IORDY, 0x0040, 1u << 11, XFER_PIO_4, 0},
		{0, 0, 0x848a, 1u << 11, XFER_PIO_5, 0}, /* CompactFlash timings run without it */
		{0, 0, 0x848a, 0, XFER_PIO_4, 1},
		{0, 0, 0x0040, 0, XFER_PIO_3, 1},
		{0, 0, 0x0040, 1u << 11, XFER_PIO_2, 1},
		{0, 0, 0x0040, 0, XFER_PIO_2, 0},
	};
	// The first three rows pair a drive that reports IORDY (word 49 bit 11) with a fast mode and
	// still want 0, so their rules must come before the drive's own report. Above PIO2 the answer
	// is 1 even without that bit; at PIO2 the bit decides.
	for (auto &c : cases) {
		ata_fixture f(&ata_dummy_port_ops, c.flags);
		f.ap->pflags = c.pflags;
		f.dev->id[0] = c.w0;
		f.dev->id[ATA_ID_CAPABILITY] = c.w49;
		f.dev->pio_mode = c.pio_mode;
		KT_EXPECT_EQ(ata_pio_need_iordy(f.dev), c.need);
	}
}

KTEST(libata_core, down_xfermask_limit)
{
	ata_fixture f;
	ata_device *dev = f.dev;
	struct {
		unsigned long pio, mwdma, udma;
		unsigned sel;
		int rc;
		unsigned long pio_after, mwdma_after, udma_after;
		const char *msg;
	} cases[] = {
		{0x1f, 0x7, 0x3f, ATA_DNXFER_DMA, 0, 0x1f, 0x7, 0x1f, "ata3.00: limiting speed to UDMA/66:PIO4\n"},
		{0x1f, 0x7, 0x1, ATA_DNXFER_DMA, -ENOENT, 0x1f, 0x7, 0x1, ""}, /* MWDMA is not tried */
		{0x1f, 0x7, 0, ATA_DNXFER_DMA, 0, 0x1f, 0x3, 0, "ata3.00: limiting speed to MWDMA1:PIO4\n"},
		{0x1f, 0x7, 0x3f, ATA_DNXFER_40C, 0, 0x1f, 0x7, 0x7, "ata3.00: limiting speed to UDMA/33:PIO4\n"},
		{0x1f, 0x7, 0x3f, ATA_DNXFER_FORCE_PIO0, 0, 0x1, 0, 0, "ata3.00: limiting speed to PIO0\n"},
		{0x1f, 0, 0, ATA_DNXFER_PIO | ATA_DNXFER_QUIET, 0, 0xf, 0, 0, ""},
		{0x1, 0, 0, ATA_DNXFER_PIO, -ENOENT, 0x1, 0, 0, ""}, /* no PIO would be left */
		{0x1f, 0, 0, ATA_DNXFER_FORCE_PIO, -ENOENT, 0x1f, 0, 0, ""}, /* nothing changes */
	};
	for (auto &c : cases) {
		// The call narrows the masks in the device itself, so they are loaded afresh for each row.
		// A refused request must leave them as they were, which the -ENOENT rows check.
		dev->pio_mask = c.pio;
		dev->mwdma_mask = c.mwdma;
		dev->udma_mask = c.udma;
		// The text is compared whole, so any other line logged before the comparison fails the
		// row. An empty msg demands silence, as for a quiet or refused request. The "ata3" in the
		// messages is the fixture's print id.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_down_xfermask_limit(dev, c.sel), c.rc);
		KT_EXPECT_EQ(dev->pio_mask, c.pio_after);
		KT_EXPECT_EQ(dev->mwdma_mask, c.mwdma_after);
		KT_EXPECT_EQ(dev->udma_mask, c.udma_after);
		KT_EXPECT_STREQ(since(mark), c.msg);
	}
}

KTEST(libata_core, build_rw_tf)
{
	ata_fixture f;
	ata_device *dev = f.dev;
	struct {
		unsigned long dflags;
		unsigned multi;
		unsigned long pflags;
		u64 block;
		u32 n;
		unsigned tf_flags;
		unsigned tag;
		int rc;
		u8 command, protocol, nsect, device;
	} cases[] = {
		/* LBA28 while block + count stays below 0x0fffffff */
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, 0, 0x0ffffff9, 5, ATA_TFLAG_WRITE, 0, 0, 0xca, ATA_PROT_DMA, 5, 0xef},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, 0, 0x0ffffff9, 6, ATA_TFLAG_WRITE, 0, 0, 0x35, ATA_PROT_DMA, 6, 0xe0},
		{ATA_DFLAG_LBA, 0, 0, 0, 257, 0, 0, -ERANGE, 0, 0, 0, 0},
		{ATA_DFLAG_LBA, 0, 0, 0, 256, 0, 0, 0, 0xc8, ATA_PROT_DMA, 0, 0xe0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, 0, 0x10000000, 8, 0, 0, 0, 0x25, ATA_PROT_DMA, 8, 0xe0},
		{ATA_DFLAG_LBA, 0, 0, 0x10000000, 8, 0, 0, -ERANGE, 0, 0, 0, 0},
		/* FUA: no read command; a write only for DMA LBA48 and PIO multiple */
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, 0, 0x10000000, 1, ATA_TFLAG_FUA, 0, -EINVAL, 0, 0, 0, 0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, 0, 0x10000000, 1, ATA_TFLAG_FUA | ATA_TFLAG_WRITE, 0, 0, 0x3d,
		 ATA_PROT_DMA, 1, 0xe0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_PIO, 16, 0, 0x10000000, 1, ATA_TFLAG_FUA | ATA_TFLAG_WRITE,
		 0, 0, 0xce, ATA_PROT_PIO, 1, 0xe0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_PIO, 0, 0, 0x10000000, 1, ATA_TFLAG_FUA | ATA_TFLAG_WRITE,
		 0, -EINVAL, 0, 0, 0, 0},
		/* a DMA engine without LBA48 sends LBA48 transfers by PIO */
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, ATA_FLAG_PIO_LBA48, 0x10000000, 1, 0, 0, 0, 0x24, ATA_PROT_PIO, 1,
		 0xe0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48, 0, ATA_FLAG_PIO_LBA48, 0x100, 1, 0, 0, 0, 0xc8, ATA_PROT_DMA, 1, 0xe0},
		/* NCQ: count in the feature registers, tag in nsect bits 3-7; never on the internal tag */
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_NCQ, 0, 0, 0x1234, 300, ATA_TFLAG_FUA | ATA_TFLAG_WRITE, 5, 0,
		 0x61, ATA_PROT_NCQ, 5 << 3, 0xc0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_NCQ, 0, 0, 0x1234, 8, 0, ATA_TAG_INTERNAL, 0, 0xc8,
		 ATA_PROT_DMA, 8, 0xe0},
		{ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_NCQ | ATA_DFLAG_NCQ_OFF, 0, 0, 0x1234, 8, 0, 5, 0, 0xc8,
		 ATA_PROT_DMA, 8, 0xe0},
		/* CHS 16/63: block 1008 is cylinder 1, head 0, sector 1 */
		{0, 0, 0, 1008, 256, 0, 0, 0, 0xc8, ATA_PROT_DMA, 0, 0xa0},
		{0, 0, 0, 1008 * 65536, 1, 0, 0, -ERANGE, 0, 0, 0, 0},
	};
	// Only rows without ATA_DFLAG_LBA use this geometry. One cylinder is 16 * 63 = 1008 blocks, so
	// block 1008 * 65536 would need cylinder 65536, one more than 16 bits can hold.
	dev->heads = 16;
	dev->sectors = 63;
	for (auto &c : cases) {
		ata_taskfile tf;
		dev->flags = c.dflags;
		dev->multi_count = c.multi;
		f.ap->flags = c.pflags;
		// Presets the device register to 0xa0, to which the builder adds its bits in the non-NCQ
		// cases. It runs for each row because tf is otherwise uninitialised.
		ata_tf_init(dev, &tf);
		int rc = ata_build_rw_tf(&tf, dev, c.block, c.n, c.tf_flags, c.tag);
		KT_EXPECT_EQ(rc, c.rc);
		// After a refusal the taskfile has no defined contents, and the zeros in such rows are
		// fillers, not expected values.
		if (rc)
			continue;
		KT_EXPECT_EQ(tf.command, c.command);
		KT_EXPECT_EQ(tf.protocol, c.protocol);
		// The register is one byte, so 256 sectors go out as 0. For NCQ it carries the tag
		// instead: 5 << 3 is 40.
		KT_EXPECT_EQ(tf.nsect, c.nsect);
		// In the first row 0x0ffffff9 + 5 is 0x0ffffffe, just under the limit, so LBA28 is used
		// and the address's top four bits go in here: 0xa0 | 0x40 | 0xf = 0xef. One sector more
		// reaches 0x0fffffff and takes LBA48, which leaves 0xe0.
		KT_EXPECT_EQ(tf.device, c.device);
		// Reading the block back out of the registers checks the address bytes in each addressing
		// form without listing them in the table.
		KT_EXPECT_EQ(ata_tf_read_block(&tf, dev), c.block);
		// 300 is the count of the one NCQ row: 0x12c splits into 0x2c and 1. A further NCQ row
		// with another count would need its own column.
		if (c.protocol == ATA_PROT_NCQ) {
			KT_EXPECT_EQ(tf.feature, 300 & 0xff);
			KT_EXPECT_EQ(tf.hob_feature, 300 >> 8);
		}
		// These values belong to block 1008: sectors count from 1, and the cylinder is split over
		// lbam and lbah. Another CHS row that succeeds must start at the same block or bring its
		// own numbers.
		if (!(c.dflags & ATA_DFLAG_LBA)) {
			KT_EXPECT_EQ(tf.lbal, 1);
			KT_EXPECT_EQ(tf.lbam, 1);
			KT_EXPECT_EQ(tf.lbah, 0);
		}
	}
}

/* A device without LBA whose geometry says 0 heads or 0 sectors has no CHS address for any block. */
KTEST(libata_core, rw_tf_of_a_chs_device_without_heads_or_sectors_is_out_of_range)
{
	ata_fixture f;
	ata_device *dev = f.dev;
	// Finding the track and head divides by both numbers, so a zero in either one, or in both, has
	// to be caught before the division.
	const struct {
		u16 heads, sectors;
	} geometries[] = {{0, 63}, {16, 0}, {0, 0}};
	for (const auto &g : geometries) {
		dev->flags = 0;
		dev->heads = g.heads;
		dev->sectors = g.sectors;
		ata_taskfile tf;
		ata_tf_init(dev, &tf);
		KT_EXPECT_EQ(ata_build_rw_tf(&tf, dev, 8, 1, 0, 0), -ERANGE);
		ata_tf_init(dev, &tf);
		// Block 0 exists in any real geometry, so this refusal can only come from the zero heads
		// or sectors.
		KT_EXPECT_EQ(ata_build_rw_tf(&tf, dev, 0, 1, ATA_TFLAG_WRITE, 0), -ERANGE);
	}
}

KTEST(libata_core, fis_and_signatures)
{
	ata_taskfile tf = {};
	tf.command = 0x25;
	tf.feature = 0x11;
	tf.lbal = 1, tf.lbam = 2, tf.lbah = 3, tf.device = 0xe0;
	tf.hob_lbal = 4, tf.hob_lbam = 5, tf.hob_lbah = 6, tf.hob_feature = 0x22;
	tf.nsect = 7, tf.hob_nsect = 8, tf.ctl = 0x08;
	u8 fis[20];
	// The filler shows up any byte the conversion fails to write; the reserved ones must come out
	// as 0, not 0xee.
	memset(fis, 0xee, sizeof(fis));
	// Only the low four bits of the port number fit in byte 1, and bit 7 marks a command: 0x1a &
	// 0xf | 0x80 = 0x8a.
	ata_tf_to_fis(&tf, 0x1a, 1, fis);
	const u8 want[20] = {0x27, 0x8a, 0x25, 0x11, 1, 2, 3, 0xe0, 4, 5, 6, 0x22, 7, 8, 0, 0x08, 0, 0, 0, 0};
	KT_EXPECT_MEMEQ(fis, want, sizeof(want));
	ata_tf_to_fis(&tf, 0, 0, fis);
	KT_EXPECT_EQ(fis[1], 0);

	ata_taskfile back = {};
	// A value set beforehand shows whether the conversion writes the field. The FIS holds 0x08 in
	// that place, so a copy would be noticed.
	back.ctl = 0x5a;
	ata_tf_from_fis(want, &back);
	KT_EXPECT_EQ(back.command, 0x25);
	KT_EXPECT_EQ(back.hob_lbah, 6);
	KT_EXPECT_EQ(back.nsect, 7);
	KT_EXPECT_EQ(back.hob_nsect, 8);
	KT_EXPECT_EQ(back.ctl, 0x5a);     /* left as it was */
	// Byte 11 of the FIS is 0x22, so the 0 here means that byte was passed over.
	KT_EXPECT_EQ(back.hob_feature, 0); /* not read back */

	struct {
		u8 lbam, lbah;
		unsigned cls;
	} sigs[] = {{0, 0, ATA_DEV_ATA},          {0x14, 0xeb, ATA_DEV_ATAPI}, {0x69, 0x96, ATA_DEV_PMP},
		    {0x3c, 0xc3, ATA_DEV_SEMB},       {0x14, 0x00, ATA_DEV_UNKNOWN}, {0x7f, 0x7f, ATA_DEV_UNKNOWN}};
	// Both bytes have to match: 0x14 with 0x00 is only half of the ATAPI signature and stays
	// unknown. The other registers are zero, so the class rests on these two.
	for (auto &s : sigs) {
		ata_taskfile t = {};
		t.lbam = s.lbam;
		t.lbah = s.lbah;
		KT_EXPECT_EQ(ata_dev_classify(&t), s.cls);
	}

	KT_EXPECT_EQ(atapi_cmd_type(0x28), ATAPI_READ);
	KT_EXPECT_EQ(atapi_cmd_type(0x2e), ATAPI_WRITE);
	KT_EXPECT_EQ(atapi_cmd_type(0xbe), ATAPI_READ_CD);
	KT_EXPECT_EQ(atapi_cmd_type(0x85), ATAPI_PASS_THRU);
	KT_EXPECT_EQ(atapi_cmd_type(0x12), ATAPI_MISC);
	// A global switch: when off, opcode 0x85 is no longer treated as pass-through. The check above
	// needs it to be 1 on entry, and it is set back below for whatever runs later.
	atapi_passthru16 = 0;
	KT_EXPECT_EQ(atapi_cmd_type(0x85), ATAPI_MISC);
	atapi_passthru16 = 1;
}

KTEST(libata_core, id_strings_and_capacity)
{
	u16 id[ATA_ID_WORDS] = {};
	put_id_string(id, ATA_ID_PROD, 40, "WDC AC11000H");
	unsigned char model[41];
	// This form cuts the trailing blanks and ends the text with a NUL, hence 41 bytes for a
	// 40-character field.
	ata_id_c_string(id, model, ATA_ID_PROD, sizeof(model));
	KT_EXPECT_STREQ((const char *)model, "WDC AC11000H");
	unsigned char raw[4];
	ata_id_string(id, raw, ATA_ID_PROD, 4);
	// The plain copy keeps blanks and adds no terminator, so it is compared as memory.
	KT_EXPECT_MEMEQ(raw, "WDC ", 4);

	/* LBA48 words count only with word 83 valid and bit 10 set */
	id[49] = 1 << 9;
	id[60] = 0x5678, id[61] = 0x0123;
	id[100] = 10, id[101] = 0, id[102] = 1, id[103] = 0;
	KT_EXPECT_EQ(ata_id_n_sectors(id), 0x01235678ull);
	// Word 83 is valid when its top two bits read 01. The words at 100 then give 1 << 32 plus 10;
	// with 10 on top, as in 0x8000 below, the count falls back to words 60 and 61.
	id[83] = 0x4000 | (1 << 10);
	KT_EXPECT_EQ(ata_id_n_sectors(id), (1ull << 32) + 10);
	id[83] = 0x8000 | (1 << 10);
	KT_EXPECT_EQ(ata_id_n_sectors(id), 0x01235678ull);
	/* CHS: the current geometry when word 53 bit 0 says it is valid */
	id[49] = 0;
	id[1] = 1000, id[3] = 16, id[6] = 63;
	KT_EXPECT_EQ(ata_id_n_sectors(id), 1000ull * 16 * 63);
	id[53] = 1, id[54] = 500, id[55] = 15, id[56] = 63;
	KT_EXPECT_EQ(ata_id_n_sectors(id), 500ull * 15 * 63);
	// More than 16 heads cannot be addressed, so the current geometry is rejected despite its
	// valid bit and words 1, 3 and 6 are used again.
	id[55] = 17;
	KT_EXPECT_EQ(ata_id_n_sectors(id), 1000ull * 16 * 63);
}

KTEST(libata_core, glob_and_quirk_list)
{
	/* An empty text with more behind its end: nothing past the NUL may be read. */
	static const char empty_then_b[] = "\0b";
	struct {
		const char *text, *pattern;
		int rc;
	} globs[] = {
		{"CRD-8480B", "CRD-848[02]B", 0}, {"CRD-8482B", "CRD-848[02]B", 0}, {"CRD-8481B", "CRD-848[02]B", 1},
		{"SD15", "SD1[5-9]", 0},          {"SD19", "SD1[5-9]", 0},          {"SD1A", "SD1[5-9]", 1},
		{"SD17", "SD1[5-9]", 0},          {"Maxtor 6Y080", "Maxtor *", 0},  {"Maxtor", "Maxtor *", 1},
		{"BANC1G10", "BANC*", 0},         {"abc", "a?c", 0},                {"abcd", "a?c", 1},
		{"x-", "x[-a]", 0},               {"xb", "x[a", 1},                 {"", "*", 0},
		{"ab", "*b", 0},                  {"ab", "*c", 1},                  {"a", "a*", 0},
		{empty_then_b, "?b", 1},          {"", "?", 1},                     {"", "[a-c]", 1},
		{"a", "a**", 0},                  {"", "**", 0},                    {"ab", "a*b**", 0},
		{"a", "a*?", 1},
	};
	// 0 means a match. "Maxtor *" needs its blank, so plain "Maxtor" fails; a bracket that is
	// never closed matches nothing; a dash placed first in a bracket stands for itself. If "?"
	// accepted the NUL, the text with a b behind its end would wrongly match "?b".
	for (auto &g : globs)
		KT_EXPECT_EQ(glob_match(g.text, g.pattern), g.rc);

	ata_fixture f;
	struct {
		const char *model, *rev;
		unsigned horkage;
	} rows[] = {
		{"WDC AC32100H", "24.09P07", ATA_HORKAGE_NODMA},
		{"WDC AC32100H", "24.09P08", 0},
		{"Maxtor 6B200M0", "BANC1B10", ATA_HORKAGE_NONCQ},
		{"Maxtor 6B200M0", "BAN", 0},
		{"ST31000333AS", "SD15", ATA_HORKAGE_NONCQ | ATA_HORKAGE_FIRMWARE_WARN},
		{"ST31000333AS", "SD1A", 0},
		{"CRD-8482B", "1.0", ATA_HORKAGE_NODMA},
		{"Config  Disk", "x", ATA_HORKAGE_DISABLE},
		{"PIONEER DVD-RW  DVR-216D", "1.09", ATA_HORKAGE_NOSETXFER},
	};
	for (auto &r : rows) {
		// Padding fills both fields to their full width, so a short model or revision leaves
		// nothing behind from the row before.
		put_id_string(f.dev->id, ATA_ID_PROD, 40, r.model);
		put_id_string(f.dev->id, ATA_ID_FW_REV, 8, r.rev);
		// 0 means not listed. "BAN" is too short for the "BANC" revisions, and the two blanks
		// inside "Config  Disk" must survive, since only those at the end are trimmed.
		KT_EXPECT_EQ(ata_dev_blacklisted(f.dev), r.horkage);
	}
}

KTEST(libata_core, iterators)
{
	ata_fixture f;
	ata_port *ap = f.ap;
	/* links are kilobytes each: off the 8 KB stack */
	ata_link *pmp = static_cast<ata_link *>(kmalloc(3 * sizeof(ata_link), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(pmp);
	for (int i = 0; i < 3; i++)
		ata_link_init(ap, &pmp[i], i);
	ap->pmp_link = pmp;
	ap->nr_pmp_links = 3;

	ata_link *seen[5];
	int n;
	ata_link *link;
	n = 0;
	ata_for_each_link(link, ap, EDGE) seen[n++] = link;
	// With a port multiplier attached the edge is its three links, and the host link is not
	// visited.
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_TRUE(seen[0] == &pmp[0] && seen[2] == &pmp[2]);
	n = 0;
	ata_for_each_link(link, ap, PMP_FIRST) seen[n++] = link;
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT_TRUE(seen[3] == &ap->link);
	n = 0;
	ata_for_each_link(link, ap, HOST_FIRST) seen[n++] = link;
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT_TRUE(seen[0] == &ap->link && seen[1] == &pmp[0]);

	/* one device per link without SLAVE_POSS; PMP links always one */
	ata_device *dev;
	n = 0;
	ata_for_each_dev(dev, &ap->link, ALL) n++;
	KT_EXPECT_EQ(n, 1);
	ap->flags |= ATA_FLAG_SLAVE_POSS;
	n = 0;
	// The array is borrowed to hold device pointers, cast on the way in and back again in the
	// check.
	ata_for_each_dev(dev, &ap->link, ALL_REVERSE) seen[n++] = reinterpret_cast<ata_link *>(dev);
	KT_EXPECT_EQ(n, 2);
	KT_EXPECT_TRUE(reinterpret_cast<ata_device *>(seen[0]) == &ap->link.device[1]);
	n = 0;
	// ATA_FLAG_SLAVE_POSS is still set on the port here, so the single device shows that the flag
	// has no effect on a multiplier's link.
	ata_for_each_dev(dev, &pmp[1], ALL) n++;
	KT_EXPECT_EQ(n, 1);
	ap->link.device[0].class_ = ATA_DEV_NONE;
	ap->link.device[1].class_ = ATA_DEV_ATAPI;
	n = 0;
	ata_for_each_dev(dev, &ap->link, ENABLED) { n++; KT_EXPECT_EQ(dev->devno, 1u); }
	KT_EXPECT_EQ(n, 1);

	/* new taskfiles carry the device bit of their device */
	ata_taskfile tf;
	ata_tf_init(&ap->link.device[1], &tf);
	// 0xa0 is the base value and 0x10 selects device 1.
	KT_EXPECT_EQ(tf.device, 0xb0);
	ata_tf_init(&ap->link.device[0], &tf);
	KT_EXPECT_EQ(tf.device, 0xa0);
	// The links are detached before they are freed so that the port keeps no dangling pointer. The
	// slave-link checks below also depend on it, as the iterator would otherwise walk the
	// multiplier's links.
	ap->pmp_link = nullptr;
	ap->nr_pmp_links = 0;
	kfree(pmp);

	/* a slave link follows the host link, except at the edge */
	KT_ASSERT_EQ(ata_slave_link_init(ap), 0);
	// The slave link is the port's from here on; the fixture's destructor frees it.
	KT_EXPECT_EQ(ap->slave_link->pmp, 1);
	const ata_link_iter_mode modes[] = {ATA_LITER_EDGE, ATA_LITER_PMP_FIRST, ATA_LITER_HOST_FIRST};
	const int lengths[] = {1, 2, 2};
	for (int m = 0; m < 3; m++) {
		n = 0;
		// The mode is a variable here, whereas the loop macro is given bare mode names, so the
		// iterator is called directly. The limit of 5 keeps an iterator that never ends from
		// writing past seen.
		for (link = ata_link_next(nullptr, ap, modes[m]); link && n < 5; link = ata_link_next(link, ap, modes[m]))
			seen[n++] = link;
		KT_EXPECT_EQ(n, lengths[m]);
		KT_EXPECT_TRUE(seen[0] == &ap->link && (n < 2 || seen[1] == ap->slave_link));
	}
}

/*
 * The autopsy reads the drive's error register itself: an uncorrectable
 * sector is a media error and final, a CRC error the bus's and reset,
 * an unknown address an invalid argument.
 */
KTEST(libata_core, autopsy_counts_an_uncorrectable_read_as_a_media_error)
{
	const struct {
		u8 error;
		unsigned err_mask;
		bool retry, reset;
	} rows[] = {
		{ATA_UNC, AC_ERR_DEV | AC_ERR_MEDIA, false, false},
		{ATA_IDNF, AC_ERR_DEV | AC_ERR_INVALID, true, false},
		{ATA_ICRC | ATA_ABORTED, AC_ERR_ATA_BUS, true, true},
		{ATA_ABORTED, AC_ERR_DEV, true, false},
	};
	for (const auto &row : rows) {
		// A new port for each row, because the reset request is recorded in the link and would
		// otherwise carry over into the next row.
		ata_fixture f;
		ata_queued_cmd *qc = &f.ap->qcmd[0];
		memset(qc, 0, sizeof(*qc));
		qc->ap = f.ap;
		qc->dev = f.dev;
		qc->tag = 0;
		// The command is put together by hand instead of being issued. It is marked as failed so
		// that the autopsy examines it, and as ordinary I/O, which makes it eligible for a retry.
		qc->flags = ATA_QCFLAG_FAILED | ATA_QCFLAG_IO;
		qc->tf.command = ATA_CMD_READ;
		// In a result taskfile, command holds the status register and feature the error register.
		qc->result_tf.command = ATA_DRDY | ATA_ERR;
		qc->result_tf.feature = row.error;
		ata_eh_autopsy(f.ap);
		// The CRC row also has the abort bit set, yet it expects the bus error alone: a bad
		// transfer says nothing reliable about the device, so the device error is dropped.
		KT_EXPECT_EQ(qc->err_mask, row.err_mask);
		KT_EXPECT_EQ((qc->flags & ATA_QCFLAG_RETRY) != 0, row.retry);
		KT_EXPECT_EQ((f.link->eh_context.i.action & ATA_EH_RESET) != 0, row.reset);
		qc->flags = 0;
	}
}

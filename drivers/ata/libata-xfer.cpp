/*
 * Transfer modes: the packed masks (PIO bits 0-6, MWDMA 7-11, UDMA 12-19),
 * the PATA bus-timing table with its quantisation into clock counts, the
 * speed-down of a device's masks after errors, and the choice and setting
 * of each device's mode on a link. Masks only ever shrink between probes.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/printk.h>

namespace {

// One class of modes: shift is the position of its first bit in a packed mask, bits the number of
// modes, and base the mode number for that first bit.
struct xfer_class {
	int shift, bits;
	u8 base;
};
// A negative shift ends the table, and the loops below stop on it.
constexpr xfer_class ata_xfer_tbl[] = {
	{ATA_SHIFT_PIO, ATA_NR_PIO_MODES, XFER_PIO_0},
	{ATA_SHIFT_MWDMA, ATA_NR_MWDMA_MODES, XFER_MW_DMA_0},
	{ATA_SHIFT_UDMA, ATA_NR_UDMA_MODES, XFER_UDMA_0},
	{-1, 0, 0},
};

// Indexed by bit position in a packed mask: 7 PIO, 5 MWDMA and 8 UDMA names, in the order of the
// classes above.
constexpr const char *xfer_mode_str[] = {
	"PIO0", "PIO1", "PIO2", "PIO3", "PIO4", "PIO5", "PIO6",
	"MWDMA0", "MWDMA1", "MWDMA2", "MWDMA3", "MWDMA4",
	"UDMA/16", "UDMA/25", "UDMA/33", "UDMA/44", "UDMA/66", "UDMA/100", "UDMA/133", "UDMA7",
};
static_assert(sizeof(xfer_mode_str) / sizeof(xfer_mode_str[0]) == 20);

// Times are in nanoseconds. Rows must rise by mode number, because ata_timing_find_mode() gives up
// at the first larger one and ata_timing_cycle2mode() walks neighbouring rows. Mode 0xff ends the
// table.
constexpr ata_timing timing_tbl[] = {
	{XFER_PIO_0, 70, 290, 240, 600, 165, 150, 0, 600, 0},
	{XFER_PIO_1, 50, 290, 93, 383, 125, 100, 0, 383, 0},
	{XFER_PIO_2, 30, 290, 40, 330, 100, 90, 0, 240, 0},
	{XFER_PIO_3, 30, 80, 70, 180, 80, 70, 0, 180, 0},
	{XFER_PIO_4, 25, 70, 25, 120, 70, 25, 0, 120, 0},
	{XFER_PIO_5, 15, 65, 25, 100, 65, 25, 0, 100, 0},
	{XFER_PIO_6, 10, 55, 20, 80, 55, 20, 0, 80, 0},
	{XFER_SW_DMA_0, 120, 0, 0, 0, 480, 480, 50, 960, 0},
	{XFER_SW_DMA_1, 90, 0, 0, 0, 240, 240, 30, 480, 0},
	{XFER_SW_DMA_2, 60, 0, 0, 0, 120, 120, 20, 240, 0},
	{XFER_MW_DMA_0, 60, 0, 0, 0, 215, 215, 20, 480, 0},
	{XFER_MW_DMA_1, 45, 0, 0, 0, 80, 50, 5, 150, 0},
	{XFER_MW_DMA_2, 25, 0, 0, 0, 70, 25, 5, 120, 0},
	{XFER_MW_DMA_3, 25, 0, 0, 0, 65, 25, 5, 100, 0},
	{XFER_MW_DMA_4, 25, 0, 0, 0, 55, 20, 5, 80, 0},
	{XFER_UDMA_0, 0, 0, 0, 0, 0, 0, 0, 0, 120},
	{XFER_UDMA_1, 0, 0, 0, 0, 0, 0, 0, 0, 80},
	{XFER_UDMA_2, 0, 0, 0, 0, 0, 0, 0, 0, 60},
	{XFER_UDMA_3, 0, 0, 0, 0, 0, 0, 0, 0, 45},
	{XFER_UDMA_4, 0, 0, 0, 0, 0, 0, 0, 0, 30},
	{XFER_UDMA_5, 0, 0, 0, 0, 0, 0, 0, 0, 20},
	{XFER_UDMA_6, 0, 0, 0, 0, 0, 0, 0, 0, 15},
	{0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Position of the highest set bit counted from 1, so 0x0c gives 4. Zero is tested first because
// __builtin_clzl(0) is undefined. The 32 holds for a 32-bit unsigned long.
int fls_ul(unsigned long x) { return x ? 32 - __builtin_clzl(x) : 0; }

} // namespace

// Each part is cut to its own field, so surplus bits cannot spill into the next class. PIO 0x1f,
// MWDMA 0x7 and UDMA 0x3f pack to 0x3f39f.
unsigned long ata_pack_xfermask(unsigned long pio_mask, unsigned long mwdma_mask, unsigned long udma_mask)
{
	return ((pio_mask << ATA_SHIFT_PIO) & ATA_MASK_PIO) | ((mwdma_mask << ATA_SHIFT_MWDMA) & ATA_MASK_MWDMA) |
	       ((udma_mask << ATA_SHIFT_UDMA) & ATA_MASK_UDMA);
}
EXPORT_SYMBOL(ata_pack_xfermask);

// Any of the output pointers may be null; that class is then skipped.
void ata_unpack_xfermask(unsigned long xfer_mask, unsigned long *pio_mask, unsigned long *mwdma_mask,
			 unsigned long *udma_mask)
{
	if (pio_mask)
		*pio_mask = (xfer_mask & ATA_MASK_PIO) >> ATA_SHIFT_PIO;
	if (mwdma_mask)
		*mwdma_mask = (xfer_mask & ATA_MASK_MWDMA) >> ATA_SHIFT_MWDMA;
	if (udma_mask)
		*udma_mask = (xfer_mask & ATA_MASK_UDMA) >> ATA_SHIFT_UDMA;
}
EXPORT_SYMBOL(ata_unpack_xfermask);

// The highest bit decides, so UDMA wins over MWDMA and MWDMA over PIO. Mask 0x3f39f has bit 17 on
// top, which is 17 - 12 = 5, XFER_UDMA_5. An empty mask gives highbit -1 and XFER_NONE.
u8 ata_xfer_mask2mode(unsigned long xfer_mask)
{
	int highbit = fls_ul(xfer_mask) - 1;
	for (const xfer_class *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (highbit >= ent->shift && highbit < ent->shift + ent->bits)
			return ent->base + highbit - ent->shift;
	return XFER_NONE;
}
EXPORT_SYMBOL(ata_xfer_mask2mode);

// Returns the mode together with all slower ones of its class: XFER_UDMA_2 gives 0x7000, bits 12
// to 14. A mode outside the three classes, such as single-word DMA, gives 0.
unsigned long ata_xfer_mode2mask(u8 xfer_mode)
{
	for (const xfer_class *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (xfer_mode >= ent->base && xfer_mode < ent->base + ent->bits)
			return ((2ul << (ent->shift + xfer_mode - ent->base)) - 1) & ~((1ul << ent->shift) - 1);
	return 0;
}
EXPORT_SYMBOL(ata_xfer_mode2mask);

// Returns -1 for a mode outside the three classes; ata_timing_cycle2mode() ends its walk on that.
int ata_xfer_mode2shift(unsigned long xfer_mode)
{
	for (const xfer_class *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (xfer_mode >= ent->base && xfer_mode < (unsigned long)(ent->base + ent->bits))
			return ent->shift;
	return -1;
}
EXPORT_SYMBOL(ata_xfer_mode2shift);

// Names the fastest mode in the mask, by the same highest-bit rule as ata_xfer_mask2mode().
const char *ata_mode_string(unsigned long xfer_mask)
{
	int highbit = fls_ul(xfer_mask) - 1;
	if (highbit >= 0 && highbit < (int)(sizeof(xfer_mode_str) / sizeof(xfer_mode_str[0])))
		return xfer_mode_str[highbit];
	return "<n/a>";
}
EXPORT_SYMBOL(ata_mode_string);

unsigned long ata_id_xfermask(const u16 *id)
{
	unsigned long pio_mask, mwdma_mask, udma_mask;

	if (ata_id_words_64_70_valid(id)) {
		// Modes 0 to 2 are implied; the two low bits of the word add PIO3 and PIO4, so a value of
		// 3 gives 0x1f.
		pio_mask = 0x7 | ((id[ATA_ID_PIO_MODES] & 0x3) << 3);
	} else {
		// Older devices give just their highest mode number: 2 becomes (2 << 2) - 1 = 0x7. A
		// number of 5 or more is not believed and leaves PIO0.
		u8 mode = id[ATA_ID_OLD_PIO_MODES] >> 8;
		pio_mask = mode < 5 ? (2u << mode) - 1 : 1;
	}
	mwdma_mask = id[ATA_ID_MWDMA_MODES] & 0x7;

	if (ata_id_is_cfa(id)) {
		// The CompactFlash fields are levels, not masks: 1 adds the first extra mode, 2 or more
		// adds both.
		unsigned pio = id[ATA_ID_CFA_MODES] & 0x7;
		unsigned dma = (id[ATA_ID_CFA_MODES] >> 3) & 0x7;
		if (pio)
			pio_mask |= 1 << 5;
		if (pio > 1)
			pio_mask |= 1 << 6;
		if (dma)
			mwdma_mask |= 1 << 3;
		if (dma > 1)
			mwdma_mask |= 1 << 4;
	}

	udma_mask = ata_id_words_88_valid(id) ? id[ATA_ID_UDMA_MODES] & 0xff : 0;
	return ata_pack_xfermask(pio_mask, mwdma_mask, udma_mask);
}
EXPORT_SYMBOL(ata_id_xfermask);

// The order of the tests matters: a port in reset, a port without IORDY and CompactFlash PIO5 or
// PIO6 answer no before the rule that modes above PIO2 need it. Slower modes use IORDY if the
// device has it.
unsigned ata_pio_need_iordy(const ata_device *adev)
{
	if (adev->link->ap->pflags & ATA_PFLAG_RESETTING)
		return 0;
	if (adev->link->ap->flags & ATA_FLAG_NO_IORDY)
		return 0;
	if (ata_id_is_cfa(adev->id) && (adev->pio_mode == XFER_PIO_5 || adev->pio_mode == XFER_PIO_6))
		return 0;
	if (adev->pio_mode > XFER_PIO_2)
		return 1;
	return ata_id_has_iordy(adev->id);
}
EXPORT_SYMBOL(ata_pio_need_iordy);

// Returns a pointer into the table, so a caller may step on to the following rows. A mode without
// a row warns once and gives null.
const ata_timing *ata_timing_find_mode(u8 xfer_mode)
{
	for (const ata_timing *t = timing_tbl; t->mode != 0xff; t++) {
		if (t->mode == xfer_mode)
			return t;
		if (t->mode > xfer_mode)
			break;
	}
	WARN_ONCE(true, "%s: unable to find timing for xfer_mode 0x%x\n", __func__, xfer_mode);
	return nullptr;
}
EXPORT_SYMBOL(ata_timing_find_mode);

// Takes the larger, that is slower, value for each field chosen in what and leaves the others in m
// alone. Since fields are handled one at a time, m may be the same object as a or b.
void ata_timing_merge(const ata_timing *a, const ata_timing *b, ata_timing *m, unsigned what)
{
	auto mx = [](unsigned short x, unsigned short y) { return x > y ? x : y; };
	if (what & ATA_TIMING_SETUP) m->setup = mx(a->setup, b->setup);
	if (what & ATA_TIMING_ACT8B) m->act8b = mx(a->act8b, b->act8b);
	if (what & ATA_TIMING_REC8B) m->rec8b = mx(a->rec8b, b->rec8b);
	if (what & ATA_TIMING_CYC8B) m->cyc8b = mx(a->cyc8b, b->cyc8b);
	if (what & ATA_TIMING_ACTIVE) m->active = mx(a->active, b->active);
	if (what & ATA_TIMING_RECOVER) m->recover = mx(a->recover, b->recover);
	if (what & ATA_TIMING_DMACK_HOLD) m->dmack_hold = mx(a->dmack_hold, b->dmack_hold);
	if (what & ATA_TIMING_CYCLE) m->cycle = mx(a->cycle, b->cycle);
	if (what & ATA_TIMING_UDMA) m->udma = mx(a->udma, b->udma);
}
EXPORT_SYMBOL(ata_timing_merge);

// Rounds up to whole clocks, with unit in picoseconds: 70 ns at 30000 gives 69999 / 30000 + 1 = 3.
// An exact multiple gains no extra clock (90 ns also gives 3), and 0 stays 0 for a field not in
// use.
static unsigned short ata_quantize(unsigned short v, int unit)
{
	return v ? (unsigned short)(((int)v * 1000 - 1) / unit + 1) : 0;
}

// UDMA is counted in its own clock UT. The result may overwrite the input.
static void ata_timing_quantize(const ata_timing *t, ata_timing *q, int T, int UT)
{
	q->setup = ata_quantize(t->setup, T);
	q->act8b = ata_quantize(t->act8b, T);
	q->rec8b = ata_quantize(t->rec8b, T);
	q->cyc8b = ata_quantize(t->cyc8b, T);
	q->active = ata_quantize(t->active, T);
	q->recover = ata_quantize(t->recover, T);
	q->dmack_hold = ata_quantize(t->dmack_hold, T);
	q->cycle = ata_quantize(t->cycle, T);
	q->udma = ata_quantize(t->udma, UT);
}

// Timing of a mode in bus clocks, fitted to this device. For a DMA speed adev->pio_mode must have
// been chosen already.
int ata_timing_compute(ata_device *adev, unsigned short speed, ata_timing *t, int T, int UT)
{
	const u16 *id = adev->id;
	const ata_timing *s = ata_timing_find_mode(speed);
	ata_timing p;

	if (!s)
		return -EINVAL;
	*t = *s;

	if (ata_id_words_64_70_valid(id)) {
		// Fields left at 0 lose every comparison in the merge, so the table value stands wherever
		// IDENTIFY has nothing slower to say.
		p = {};
		if (speed >= XFER_PIO_0 && speed < XFER_SW_DMA_0) {
			if (speed <= XFER_PIO_2)
				p.cycle = p.cyc8b = id[ATA_ID_EIDE_PIO];
			else if (speed <= XFER_PIO_4 || (speed == XFER_PIO_5 && !ata_id_is_cfa(id)))
				p.cycle = p.cyc8b = id[ATA_ID_EIDE_PIO_IORDY];
		} else if (speed >= XFER_MW_DMA_0 && speed <= XFER_MW_DMA_2) {
			p.cycle = id[ATA_ID_EIDE_DMA_MIN];
		}
		ata_timing_merge(&p, t, t, ATA_TIMING_CYCLE | ATA_TIMING_CYC8B);
	}

	// From here on t counts clocks. The IDENTIFY cycle times are nanoseconds and have to be merged
	// before this.
	ata_timing_quantize(t, t, T, UT);

	/* DMA is never faster than the PIO timing IDENTIFY and other PIO commands use. */
	if (speed > XFER_PIO_6) {
		// The nested call gets a PIO speed, so it does not come back here; its result is in clocks
		// already and can be merged directly.
		int rc = ata_timing_compute(adev, adev->pio_mode, &p, T, UT);
		if (rc)
			return rc;
		ata_timing_merge(&p, t, t, ATA_TIMING_ALL);
	}

	// Shares the clocks missing from a cycle between both halves. PIO0 at 30 ns has 10 + 8 against
	// 20: active grows by 1 to 11 and recovery becomes 9.
	if (t->act8b + t->rec8b < t->cyc8b) {
		t->act8b += (t->cyc8b - (t->act8b + t->rec8b)) / 2;
		t->rec8b = t->cyc8b - t->act8b;
	}
	if (t->active + t->recover < t->cycle) {
		t->active += (t->cycle - (t->active + t->recover)) / 2;
		t->recover = t->cycle - t->active;
	}
	// Rounding and merging treat the parts separately, so their sum can exceed the cycle, which is
	// then stretched to hold them.
	if (t->active + t->recover > t->cycle)
		t->cycle = t->active + t->recover;
	return 0;
}
EXPORT_SYMBOL(ata_timing_compute);

// Finds the fastest mode of a class whose cycle is not shorter than the given nanoseconds. For PIO
// and 150, PIO3 (180) still qualifies and PIO4 (120) does not, so the answer is XFER_PIO_3. A
// cycle slower than the first mode gives XFER_NONE.
u8 ata_timing_cycle2mode(unsigned xfer_shift, int cycle)
{
	u8 base_mode = XFER_NONE, last_mode = XFER_NONE;
	for (const xfer_class *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (ent->shift == (int)xfer_shift)
			base_mode = ent->base;
	if (base_mode == XFER_NONE)
		return XFER_NONE;

	const ata_timing *t = ata_timing_find_mode(base_mode);
	for (; t && ata_xfer_mode2shift(t->mode) == (int)xfer_shift; t++) {
		unsigned short this_cycle;
		switch (xfer_shift) {
		case ATA_SHIFT_PIO:
		case ATA_SHIFT_MWDMA:
			this_cycle = t->cycle;
			break;
		case ATA_SHIFT_UDMA:
			this_cycle = t->udma;
			break;
		default:
			return XFER_NONE;
		}
		if (cycle > this_cycle)
			break;
		last_mode = t->mode;
	}
	return last_mode;
}
EXPORT_SYMBOL(ata_timing_cycle2mode);

// Narrows the device's masks by one step or one rule. On -ENOENT nothing has been stored, and the
// device keeps its old masks.
int ata_down_xfermask_limit(ata_device *dev, unsigned sel)
{
	char buf[32];
	unsigned long orig_mask, xfer_mask;
	unsigned long pio_mask, mwdma_mask, udma_mask;
	bool quiet = sel & ATA_DNXFER_QUIET;
	int highbit;

	// Strip the modifier first, or no case below would match and BUG() would fire.
	sel &= ~ATA_DNXFER_QUIET;
	xfer_mask = orig_mask = ata_pack_xfermask(dev->pio_mask, dev->mwdma_mask, dev->udma_mask);
	ata_unpack_xfermask(xfer_mask, &pio_mask, &mwdma_mask, &udma_mask);

	switch (sel) {
	case ATA_DNXFER_PIO:
		highbit = fls_ul(pio_mask) - 1;
		if (highbit >= 0)
			pio_mask &= ~(1ul << highbit);
		break;
	case ATA_DNXFER_DMA:
		// UDMA modes go one by one from the top, 0x3f to 0x1f. Giving up the last one is refused
		// with -ENOENT; it does not move on to MWDMA by itself.
		if (udma_mask) {
			highbit = fls_ul(udma_mask) - 1;
			udma_mask &= ~(1ul << highbit);
			if (!udma_mask)
				return -ENOENT;
		} else if (mwdma_mask) {
			highbit = fls_ul(mwdma_mask) - 1;
			mwdma_mask &= ~(1ul << highbit);
			if (!mwdma_mask)
				return -ENOENT;
		}
		break;
	case ATA_DNXFER_40C:
		udma_mask &= 0x7; /* UDMA 0-2: what a 40-wire cable carries */
		break;
	case ATA_DNXFER_FORCE_PIO0:
		pio_mask &= 1;
		[[fallthrough]];
	case ATA_DNXFER_FORCE_PIO:
		mwdma_mask = 0;
		udma_mask = 0;
		break;
	default:
		BUG();
	}

	// ANDing with the old mask means bits can only be lost. A step that changes nothing is an
	// error, so a caller retrying with lower speeds cannot loop without progress, and one PIO mode
	// must remain.
	xfer_mask &= ata_pack_xfermask(pio_mask, mwdma_mask, udma_mask);
	if (!(xfer_mask & ATA_MASK_PIO) || xfer_mask == orig_mask)
		return -ENOENT;

	if (!quiet) {
		if (xfer_mask & (ATA_MASK_MWDMA | ATA_MASK_UDMA))
			snprintf(buf, sizeof(buf), "%s:%s", ata_mode_string(xfer_mask),
				 ata_mode_string(xfer_mask & ATA_MASK_PIO));
		else
			snprintf(buf, sizeof(buf), "%s", ata_mode_string(xfer_mask));
		ata_dev_warn(dev, "limiting speed to %s\n", buf);
	}

	ata_unpack_xfermask(xfer_mask, &dev->pio_mask, &dev->mwdma_mask, &dev->udma_mask);
	return 0;
}

// Expects devno 0 or 1 and returns the other device of the link, or null when that one is not
// enabled.
ata_device *ata_dev_pair(ata_device *adev)
{
	ata_link *link = adev->link;
	ata_device *pair = &link->device[1 - adev->devno];
	return ata_dev_enabled(pair) ? pair : nullptr;
}
EXPORT_SYMBOL(ata_dev_pair);

// These cable functions give fixed answers and do not look at the port.
int ata_cable_40wire(ata_port *) { return ATA_CBL_PATA40; }
EXPORT_SYMBOL(ata_cable_40wire);
int ata_cable_80wire(ata_port *) { return ATA_CBL_PATA80; }
EXPORT_SYMBOL(ata_cable_80wire);
int ata_cable_unknown(ata_port *) { return ATA_CBL_PATA_UNK; }
EXPORT_SYMBOL(ata_cable_unknown);
int ata_cable_ignore(ata_port *) { return ATA_CBL_PATA_IGN; }
EXPORT_SYMBOL(ata_cable_ignore);
int ata_cable_sata(ata_port *) { return ATA_CBL_SATA; }
EXPORT_SYMBOL(ata_cable_sata);

/* A device reports an 80-wire cable: SATA, or word 93's detection bits (the relaxed one with IVB). */
static bool ata_dev_reports_80wire(const ata_device *dev)
{
	if (ata_id_is_sata(dev->id))
		return true;
	// With this quirk bit 13 is enough; the strict test below also wants bit 14 set and bit 15
	// clear, which marks the word as valid.
	if ((dev->horkage & ATA_HORKAGE_IVB) && (dev->id[ATA_ID_HW_CONFIG] & 0x2000))
		return true;
	return (dev->id[ATA_ID_HW_CONFIG] & 0xe000) == 0x6000;
}

static bool cable_is_40wire(ata_port *ap)
{
	// These types settle the question. A short 40-wire cable counts as fast enough, and the
	// remaining types are decided by what the devices report.
	switch (ap->cbl) {
	case ATA_CBL_PATA40:
		return true;
	case ATA_CBL_PATA80:
	case ATA_CBL_PATA40_SHORT:
	case ATA_CBL_SATA:
		return false;
	}
	ata_link *link;
	ata_device *dev;
	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ENABLED) {
			if (ata_dev_reports_80wire(dev))
				return false;
		}
	}
	// One device reporting 80 wires is enough to lift the limit. If none does, or none is enabled,
	// the slower answer is taken.
	return true;
}

// DMA is ruled out by a quirk, or by the pair of a port that polls PIO and a device that raises an
// interrupt for its CDB.
static bool ata_dma_blacklisted(const ata_device *dev)
{
	if ((dev->link->ap->flags & ATA_FLAG_PIO_POLLING) && (dev->flags & ATA_DFLAG_CDB_INTR))
		return true;
	return dev->horkage & ATA_HORKAGE_NODMA;
}

// Picks the bit of libata_dma_mask that governs this device. ATAPI is tested first, so the CFA
// check applies to other classes only.
static int ata_dma_enabled_class(const ata_device *dev)
{
	if (dev->class_ == ATA_DEV_ATAPI)
		return ATA_DMA_MASK_ATAPI;
	if (ata_id_is_cfa(dev->id))
		return ATA_DMA_MASK_CFA;
	return ATA_DMA_MASK_ATA;
}

// Intersects what port, device and IDENTIFY data allow, applies the special cases and stores the
// result in the device. A limit found once therefore persists into later calls.
static void ata_dev_xfermask(ata_device *dev)
{
	ata_link *link = dev->link;
	ata_port *ap = link->ap;
	ata_host *host = ap->host;
	unsigned long xfer_mask;

	xfer_mask = ata_pack_xfermask(ap->pio_mask, ap->mwdma_mask, ap->udma_mask);
	xfer_mask &= ata_pack_xfermask(dev->pio_mask, dev->mwdma_mask, dev->udma_mask);
	xfer_mask &= ata_id_xfermask(dev->id);

	/* CompactFlash timings are not allowed on a shared cable. */
	if (ata_dev_pair(dev))
		xfer_mask &= ~(0x03ul << (ATA_SHIFT_PIO + 5) | 0x03ul << (ATA_SHIFT_MWDMA + 3));

	if (ata_dma_blacklisted(dev)) {
		xfer_mask &= ~(ATA_MASK_MWDMA | ATA_MASK_UDMA);
		ata_dev_warn(dev, "device is on DMA blacklist, disabling DMA\n");
	}

	// On a simplex host one port at a time may use DMA. The port that holds the claim keeps its
	// modes.
	if ((host->flags & ATA_HOST_SIMPLEX) && host->simplex_claimed && host->simplex_claimed != ap) {
		xfer_mask &= ~(ATA_MASK_MWDMA | ATA_MASK_UDMA);
		ata_dev_warn(dev, "simplex DMA is claimed by other device, disabling DMA\n");
	}

	if (ap->flags & ATA_FLAG_NO_IORDY) {
		const u16 *id = dev->id;
		// Without IORDY the device cannot slow a transfer down, so PIO2 is allowed only if it
		// states a cycle of at most 240 ns; otherwise PIO0 and PIO1 remain.
		if (ata_id_words_64_70_valid(id) && id[ATA_ID_EIDE_PIO] >= 1 && id[ATA_ID_EIDE_PIO] <= 240)
			xfer_mask &= 0x7;
		else
			xfer_mask &= 0x3;
	}

	// The driver's answer replaces the mask. The cable check comes after it and so applies to
	// whatever the driver lets through.
	if (ap->ops->mode_filter)
		xfer_mask = ap->ops->mode_filter(dev, xfer_mask);

	// 0xF8 covers UDMA3 and up. The mask is tested first, so the warning appears only when a mode
	// is really lost.
	if ((xfer_mask & (0xF8ul << ATA_SHIFT_UDMA)) && cable_is_40wire(ap)) {
		ata_dev_warn(dev, "limited to UDMA/33 due to 40-wire cable\n");
		xfer_mask &= ~(0xF8ul << ATA_SHIFT_UDMA);
	}

	ata_unpack_xfermask(xfer_mask, &dev->pio_mask, &dev->mwdma_mask, &dev->udma_mask);
}

// Switches the device to the mode ata_do_set_mode() chose, then reads its IDENTIFY data again to
// judge the outcome. Returns -EIO when the switch fails, or the error of the revalidation.
static int ata_dev_set_mode(ata_device *dev)
{
	ata_port *ap = dev->link->ap;
	ata_eh_context *ehc = &dev->link->eh_context;
	bool nosetxfer = dev->horkage & ATA_HORKAGE_NOSETXFER;
	const char *dev_err_whine = "";
	bool ign_dev_err = false;
	unsigned err_mask = 0;
	int rc;

	// Derived anew each time, because ata_rwcmd_protocol() chooses between PIO and DMA commands by
	// this flag.
	dev->flags &= ~ATA_DFLAG_PIO;
	if (dev->xfer_shift == ATA_SHIFT_PIO)
		dev->flags |= ATA_DFLAG_PIO;

	if (nosetxfer && (ap->flags & ATA_FLAG_SATA) && ata_id_is_sata(dev->id)) {
		dev_err_whine = " (SET_XFERMODE skipped)";
	} else {
		if (nosetxfer)
			ata_dev_warn(dev, "NOSETXFER but PATA detected - can't skip SETXFER, might malfunction\n");
		ata_taskfile tf;
		ata_tf_init(dev, &tf);
		tf.command = ATA_CMD_SET_FEATURES;
		tf.feature = SETFEATURES_XFER;
		tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | ATA_TFLAG_POLLING;
		tf.protocol = ATA_PROT_NODATA;
		bool send = true;
		// The count register carries the mode. A device without IORDY support that does not need
		// it is sent no command at all.
		if (ata_pio_need_iordy(dev))
			tf.nsect = dev->xfer_mode;
		else if (ata_id_has_iordy(dev->id))
			tf.nsect = 0x01; /* PIO default mode, IORDY off */
		else
			send = false;
		if (send)
			err_mask = ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
	}

	// A timeout or bus error ends it here. An error reported by the device itself waits, since
	// some devices reject the command yet work in the mode.
	if (err_mask & ~AC_ERR_DEV)
		goto fail;

	// The flag covers just the revalidation and is cleared before rc is tested, so a failure does
	// not leave it set.
	ehc->i.flags |= ATA_EHI_POST_SETMODE;
	rc = ata_dev_revalidate(dev, ATA_DEV_UNKNOWN, 0);
	ehc->i.flags &= ~ATA_EHI_POST_SETMODE;
	if (rc)
		return rc;

	// Old devices and CompactFlash cards may reject the command for slow PIO modes that work
	// without it.
	if (dev->xfer_shift == ATA_SHIFT_PIO) {
		if (ata_id_is_cfa(dev->id))
			ign_dev_err = true;
		if (ata_id_major_version(dev->id) == 0 && dev->pio_mode <= XFER_PIO_2)
			ign_dev_err = true;
		if (!ata_id_has_iordy(dev->id) && dev->pio_mode <= XFER_PIO_2)
			ign_dev_err = true;
	}
	// Bit 8 of the word says MWDMA0 is the selected mode, so the device is where it should be
	// despite the error.
	if (dev->xfer_shift == ATA_SHIFT_MWDMA && dev->dma_mode == XFER_MW_DMA_0 &&
	    (dev->id[ATA_ID_MWDMA_MODES] & (1u << 8)))
		ign_dev_err = true;
	// The mode is also accepted if it is the fastest one the fresh IDENTIFY data offers.
	if (dev->xfer_mode == ata_xfer_mask2mode(ata_id_xfermask(dev->id)))
		ign_dev_err = true;

	if (err_mask & AC_ERR_DEV) {
		if (!ign_dev_err)
			goto fail;
		dev_err_whine = " (device error ignored)";
	}

	ata_dev_info(dev, "configured for %s%s\n", ata_mode_string(ata_xfer_mode2mask(dev->xfer_mode)),
		     dev_err_whine);
	return 0;

fail:
	ata_dev_err(dev, "failed to set xfermode (err_mask=0x%x)\n", err_mask);
	return -EIO;
}

// Chooses modes for all enabled devices, then programs the controller for PIO, then for DMA, and
// finally tells the devices. On failure *r_failed_dev names the device at fault; on success it is
// not written.
int ata_do_set_mode(ata_link *link, ata_device **r_failed_dev)
{
	ata_port *ap = link->ap;
	ata_device *dev;
	bool used_dma = false;
	int rc = 0;
	int found = 0;

	ata_for_each_dev(dev, link, ENABLED) {
		unsigned long pio_mask, dma_mask;
		unsigned mode_mask = ata_dma_enabled_class(dev);

		// Updates the device's masks, which ata_force_xfermask() and the mode choice below then
		// use, so this comes first.
		ata_dev_xfermask(dev);
		ata_force_xfermask(dev);

		pio_mask = ata_pack_xfermask(dev->pio_mask, 0, 0);
		// A class of device can have DMA switched off globally. The DMA mode is then XFER_NONE,
		// while the device's masks stay as they are.
		if (libata_dma_mask & mode_mask)
			dma_mask = ata_pack_xfermask(0, dev->mwdma_mask, dev->udma_mask);
		else
			dma_mask = 0;

		dev->pio_mode = ata_xfer_mask2mode(pio_mask);
		dev->dma_mode = ata_xfer_mask2mode(dma_mask);
		found = 1;
		if (dev->dma_mode != XFER_NONE)
			used_dma = true;
	}
	if (!found)
		goto out;

	ata_for_each_dev(dev, link, ENABLED) {
		if (dev->pio_mode == XFER_NONE) {
			ata_dev_warn(dev, "no PIO support\n");
			rc = -EINVAL;
			goto out;
		}
		// PIO is the starting point for each device, and the next loop replaces it where a DMA
		// mode exists. Both modes of all devices are known by now, so a driver may look at the
		// pair when computing timings.
		dev->xfer_mode = dev->pio_mode;
		dev->xfer_shift = ATA_SHIFT_PIO;
		if (ap->ops->set_piomode)
			ap->ops->set_piomode(ap, dev);
	}

	ata_for_each_dev(dev, link, ENABLED) {
		if (dev->dma_mode == XFER_NONE)
			continue;
		dev->xfer_mode = dev->dma_mode;
		dev->xfer_shift = ata_xfer_mode2shift(dev->dma_mode);
		if (ap->ops->set_dmamode)
			ap->ops->set_dmamode(ap, dev);
	}

	// The controller is programmed before the first device is told to change mode.
	ata_for_each_dev(dev, link, ENABLED) {
		rc = ata_dev_set_mode(dev);
		if (rc)
			goto out;
	}

	// Claimed only after all devices were set, so a failed attempt takes DMA from no other port.
	if (used_dma && (ap->host->flags & ATA_HOST_SIMPLEX))
		ap->host->simplex_claimed = ap;

out:
	// The loops are left by goto, so dev still points to the device that failed.
	if (rc)
		*r_failed_dev = dev;
	return rc;
}
EXPORT_SYMBOL(ata_do_set_mode);

/*
 * The second phase of a NAND scan: working buffers, the OOB layout, the
 * ECC scheme completed with the layer's page functions, the step counts
 * and subpages, the device's operations and the bad-block table; and its
 * undoing.
 */
#include <qarno/errno.h>
#include <qarno/mtd/nand.h>
#include <qarno/mtd/partitions.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

nand_oob_layout nand_oob_8 = {
	.eccbytes = 3,
	.eccpos = { 0, 1, 2 },
	.oobavail = 0,
	.oobfree = { { 3, 2 }, { 6, 2 } },
};

nand_oob_layout nand_oob_16 = {
	.eccbytes = 6,
	.eccpos = { 0, 1, 2, 3, 6, 7 },
	.oobavail = 0,
	.oobfree = { { 8, 8 } },
};

nand_oob_layout nand_oob_64 = {
	.eccbytes = 24,
	.eccpos = { 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63 },
	.oobavail = 0,
	.oobfree = { { 2, 38 } },
};

nand_oob_layout nand_oob_128 = {
	.eccbytes = 48,
	.eccpos = { 80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
		    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
		    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127 },
	.oobavail = 0,
	.oobfree = { { 2, 78 } },
};

namespace {

nand_oob_layout *default_layout(u32 oobsize)
{
	switch (oobsize) {
	case 8:
		return &nand_oob_8;
	case 16:
		return &nand_oob_16;
	case 64:
		return &nand_oob_64;
	case 128:
		return &nand_oob_128;
	default:
		return nullptr;
	}
}

template <typename T> void set_default(T *&hook, T *fn)
{
	if (!hook)
		hook = fn;
}

bool has_engine(const nand_ecc &ecc) { return ecc.calculate && ecc.correct && ecc.hw_enable; }

/* The layer's page and OOB transfers of one ECC mode. */
struct page_ops {
	decltype(nand_ecc::read_page) read_page;
	decltype(nand_ecc::write_page) write_page;
	decltype(nand_ecc::read_page_raw) read_page_raw;
	decltype(nand_ecc::write_page_raw) write_page_raw;
	decltype(nand_ecc::read_oob) read_oob;
	decltype(nand_ecc::write_oob) write_oob;
};

constinit const page_ops hwecc_ops = {
	.read_page = nand_read_page_hwecc,
	.write_page = nand_write_page_hwecc,
	.read_page_raw = nand_read_page_raw,
	.write_page_raw = nand_write_page_raw,
	.read_oob = nand_read_oob_std,
	.write_oob = nand_write_oob_std,
};

constinit const page_ops syndrome_ops = {
	.read_page = nand_read_page_syndrome,
	.write_page = nand_write_page_syndrome,
	.read_page_raw = nand_read_page_raw_syndrome,
	.write_page_raw = nand_write_page_raw_syndrome,
	.read_oob = nand_read_oob_syndrome,
	.write_oob = nand_write_oob_syndrome,
};

constinit const page_ops swecc_ops = {
	.read_page = nand_read_page_swecc,
	.write_page = nand_write_page_swecc,
	.read_page_raw = nand_read_page_raw,
	.write_page_raw = nand_write_page_raw,
	.read_oob = nand_read_oob_std,
	.write_oob = nand_write_oob_std,
};

constinit const page_ops no_ecc_ops = {
	.read_page = nand_read_page_raw,
	.write_page = nand_write_page_raw,
	.read_page_raw = nand_read_page_raw,
	.write_page_raw = nand_write_page_raw,
	.read_oob = nand_read_oob_std,
	.write_oob = nand_write_oob_std,
};

/* Installs the mode's transfers: in the hooks the driver left empty, or in all of them. */
void set_page_ops(nand_ecc &ecc, const page_ops &ops, bool only_empty)
{
	auto put = [only_empty](auto *&hook, auto *fn) {
		if (!only_empty || !hook)
			hook = fn;
	};
	put(ecc.read_page, ops.read_page);
	put(ecc.write_page, ops.write_page);
	put(ecc.read_page_raw, ops.read_page_raw);
	put(ecc.write_page_raw, ops.write_page_raw);
	put(ecc.read_oob, ops.read_oob);
	put(ecc.write_oob, ops.write_oob);
}

void set_software_ecc(nand_ecc &ecc)
{
	ecc.calculate = nand_calculate_ecc;
	ecc.correct = nand_correct_data;
	set_page_ops(ecc, swecc_ops, false);
	ecc.read_subpage = nand_read_subpage;
	if (!ecc.size)
		ecc.size = 256;
	ecc.bytes = 3;
	ecc.strength = 1;
}

/* 0, or -EINVAL after the warning of a driver configuration the layer cannot complete. */
int set_up_ecc(mtd_info *mtd, nand_chip *chip)
{
	nand_ecc &ecc = chip->ecc;
	switch (ecc.mode) {
	case NAND_ECC_HARDWARE_OOB_FIRST:
		if (!has_engine(ecc)) {
			pr_warn("No ECC functions supplied; hardware ECC not possible\n");
			return -EINVAL;
		}
		set_default(ecc.read_page, nand_read_page_hwecc_oob_first);
		[[fallthrough]];
	case NAND_ECC_HARDWARE:
		set_page_ops(ecc, hwecc_ops, true);
		[[fallthrough]];
	case NAND_ECC_HARDWARE_SYNDROME:
		if (!has_engine(ecc) && (!ecc.read_page || ecc.read_page == nand_read_page_hwecc || !ecc.write_page ||
					 ecc.write_page == nand_write_page_hwecc)) {
			pr_warn("No ECC functions supplied; hardware ECC not possible\n");
			return -EINVAL;
		}
		set_page_ops(ecc, syndrome_ops, true);
		if (int(mtd->writesize) >= ecc.size) {
			if (!ecc.strength) {
				pr_warn("Driver must set ecc.strength when using hardware ECC\n");
				return -EINVAL;
			}
			return 0;
		}
		pr_warn("%d byte HW ECC not possible on %d byte page size, fallback to SW ECC\n", ecc.size,
			mtd->writesize);
		ecc.mode = NAND_ECC_SOFTWARE;
		ecc.size = 256;
		[[fallthrough]];
	case NAND_ECC_SOFTWARE:
		set_software_ecc(ecc);
		return 0;
	case NAND_ECC_SOFTWARE_BCH:
		pr_warn("CONFIG_MTD_ECC_BCH not enabled\n");
		return -EINVAL;
	case NAND_ECC_NONE:
		pr_warn("NAND_ECC_NONE selected by board driver. This is not recommended!\n");
		set_page_ops(ecc, no_ecc_ops, true);
		ecc.size = int(mtd->writesize);
		ecc.bytes = 0;
		ecc.strength = 0;
		return 0;
	default:
		pr_warn("Invalid NAND_ECC_MODE %d\n", ecc.mode);
		return -EINVAL;
	}
}

/*
 * Whether every ECC byte of a page has a place of its own in the OOB area
 * and in the ECC buffers: past the layout's positions they would all land
 * on OOB byte 0, the factory bad-block marker.
 */
bool ecc_fits(const mtd_info *mtd, const nand_chip *chip)
{
	const nand_ecc &ecc = chip->ecc;
	if (ecc.bytes < 0 || ecc.prepad < 0 || ecc.postpad < 0)
		return false;
	if (ecc.mode == NAND_ECC_HARDWARE_SYNDROME)
		return ecc.steps * (ecc.prepad + ecc.bytes + ecc.postpad) <= int(mtd->oobsize);
	if (ecc.total > int(NAND_MAX_OOBSIZE) || u32(ecc.total) > ecc.layout->eccbytes)
		return false;
	for (int j = 0; j < ecc.total; j++)
		if (ecc.layout->eccpos[j] >= mtd->oobsize)
			return false;
	return true;
}

} // namespace

int nand_scan_tail(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	nand_ecc &ecc = chip->ecc;

	/* Without markers in the OOB area only a flash table remembers bad blocks. */
	if ((chip->bbt_options & BBT_NO_OOB_MARKER) && !(chip->bbt_options & BBT_USE_FLASH))
		return -EINVAL;

	if (!(chip->options & NAND_OPT_OWN_BUFFERS)) {
		chip->bufs = static_cast<nand_bufs *>(kmalloc(sizeof(nand_bufs), GFP_KERNEL));
		if (!chip->bufs)
			return -ENOMEM;
	}
	chip->oob_buf = chip->bufs->databuf + mtd->writesize;

	if (!ecc.layout && ecc.mode != NAND_ECC_SOFTWARE_BCH) {
		ecc.layout = default_layout(mtd->oobsize);
		if (!ecc.layout) {
			pr_warn("No oob scheme defined for oobsize %d\n", mtd->oobsize);
			return -EINVAL;
		}
	}

	set_default(chip->write_page, nand_write_page);
	set_default(chip->onfi_set_features, nand_onfi_set_features);
	set_default(chip->onfi_get_features, nand_onfi_get_features);

	if (int err = set_up_ecc(mtd, chip))
		return err;

	set_default(ecc.read_oob_raw, ecc.read_oob);
	set_default(ecc.write_oob_raw, ecc.write_oob);

	u32 avail = 0;
	for (int i = 0; i < 32 && ecc.layout->oobfree[i].length; i++)
		avail += ecc.layout->oobfree[i].length;
	ecc.layout->oobavail = avail;
	mtd->oobavail = avail;

	ecc.steps = ecc.size > 0 ? int(mtd->writesize) / ecc.size : 0;
	if (!ecc.steps || ecc.steps * ecc.size != int(mtd->writesize)) {
		pr_warn("Invalid ECC parameters\n");
		return -EINVAL;
	}
	ecc.total = ecc.steps * ecc.bytes;
	if (!ecc_fits(mtd, chip)) {
		pr_warn("%d ECC bytes do not fit the OOB layout\n", ecc.total);
		return -EINVAL;
	}

	if (!(chip->options & NAND_OPT_NO_SUBPAGE_WRITE) && !(chip->cell_info & 0x0c)) {
		switch (ecc.steps) {
		case 2:
			mtd->subpage_shift = 1;
			break;
		case 4:
		case 8:
		case 16:
			mtd->subpage_shift = 2;
			break;
		}
	}
	chip->subpage_size = int(mtd->writesize >> mtd->subpage_shift);

	chip->state = CHIP_READY;
	chip->cached_page = -1;
	if (ecc.mode == NAND_ECC_SOFTWARE && chip->page_shift > 9)
		chip->options |= NAND_OPT_SUBPAGE_READ;

	mtd->type = MTD_TYPE_NAND;
	mtd->flags = chip->options & NAND_OPT_ROM ? 0 : MTD_FLAG_WRITEABLE;
	mtd->erase = nand_erase;
	mtd->point = nullptr;
	mtd->unpoint = nullptr;
	mtd->read = nand_read;
	mtd->write = nand_write;
	mtd->panic_write = panic_nand_write;
	mtd->read_oob = nand_read_oob;
	mtd->write_oob = nand_write_oob;
	mtd->sync = nand_sync;
	mtd->lock = nullptr;
	mtd->unlock = nullptr;
	mtd->suspend = nand_suspend;
	mtd->resume = nand_resume;
	mtd->block_isbad = nand_block_isbad;
	mtd->block_markbad = nand_block_markbad;
	mtd->writebufsize = mtd->writesize;
	mtd->ecc_layout = ecc.layout;
	mtd->ecc_strength = u32(ecc.strength);
	/* The table scan reads through these operations: the threshold must be set first. */
	if (!mtd->bitflip_threshold)
		mtd->bitflip_threshold = mtd->ecc_strength;

	if (chip->options & NAND_OPT_SKIP_BBT_SCAN)
		return 0;
	return chip->scan_bbt(mtd);
}

void nand_release(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	mtd_device_unregister(mtd);
	kfree(chip->bbt);
	chip->bbt = nullptr;
	if (!(chip->options & NAND_OPT_OWN_BUFFERS)) {
		kfree(chip->bufs);
		chip->bufs = nullptr;
	}
	if (chip->bad_block_pattern && (chip->bad_block_pattern->options & BBT_DYNAMIC)) {
		kfree(chip->bad_block_pattern);
		chip->bad_block_pattern = nullptr;
	}
}

/*
 * The first phase of a NAND scan: default hooks, then the chip's identity
 * from its ID bytes, the chip table or the ONFI parameter page, and the
 * geometry that follows from it.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

constexpr int MAKER_TOSHIBA = 0x98, MAKER_SAMSUNG = 0xec, MAKER_HYNIX = 0xad, MAKER_MICRON = 0x2c,
	      MAKER_AMD = 0x01, MAKER_MACRONIX = 0xc2;

lock_class_key controller_wq_key;

bool is_mlc(const nand_chip *chip) { return chip->cell_info & 0x0c; }

/* Index of the lowest set bit; x is non-zero. */
int lowest_bit(u64 x)
{
	u32 lo = u32(x);
	return lo ? __builtin_ctz(lo) : 32 + __builtin_ctz(u32(x >> 32));
}

u16 le16_at(const u8 *p) { return u16(p[0] | p[1] << 8); }
u32 le32_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

/* The parameter page's CRC-16: polynomial 0x8005, most significant bit first, no reflection. */
u16 onfi_crc16(u16 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= u16(*p++ << 8);
		for (int i = 0; i < 8; i++)
			crc = u16(crc << 1 ^ (crc & 0x8000 ? 0x8005 : 0));
	}
	return crc;
}

/* Whether the bytes repeat with this period. */
bool id_has_period(const u8 *id, int len, int period)
{
	for (int i = 0; i < period; i++)
		for (int j = i + period; j < len; j += period)
			if (id[i] != id[j])
				return false;
	return true;
}

/* How many of the eight ID bytes the chip really sends: a repeating pattern's period, or up to the last non-zero byte. */
int id_len(const u8 *id, int len)
{
	int last_nonzero = -1;
	for (int i = 0; i < len; i++)
		if (id[i])
			last_nonzero = i;
	if (last_nonzero < 0)
		return 0;
	for (int period = 1; period < len; period++)
		if (id_has_period(id, len, period))
			return period;
	return last_nonzero < len - 1 ? last_nonzero + 1 : len;
}

void sanitize_string(u8 *s, size_t len)
{
	s[len - 1] = 0;
	for (size_t i = 0; i < len - 1; i++)
		if (s[i] < ' ' || s[i] > 127)
			s[i] = '?';
	for (size_t i = strlen(reinterpret_cast<char *>(s)); i > 0 && (s[i - 1] == ' ' || (s[i - 1] >= '\t' && s[i - 1] <= '\r')); i--)
		s[i - 1] = 0;
}

void nand_set_defaults(nand_chip *chip, u32 busw)
{
	bool bus16 = busw & NAND_OPT_BUS16;
	if (!chip->command_delay)
		chip->command_delay = 20;
	if (!chip->command)
		chip->command = nand_command;
	if (!chip->wait)
		chip->wait = nand_wait;
	if (!chip->select_chip)
		chip->select_chip = nand_select_chip;
	if (!chip->read_byte)
		chip->read_byte = bus16 ? nand_read_byte16 : nand_read_byte;
	if (!chip->read_word)
		chip->read_word = nand_read_word;
	if (!chip->block_bad)
		chip->block_bad = nand_block_bad;
	if (!chip->block_markbad)
		chip->block_markbad = nand_default_block_markbad;
	if (!chip->write_buf)
		chip->write_buf = bus16 ? nand_write_buf16 : nand_write_buf;
	if (!chip->read_buf)
		chip->read_buf = bus16 ? nand_read_buf16 : nand_read_buf;
	if (!chip->scan_bbt)
		chip->scan_bbt = nand_default_bbt;
	if (!chip->controller) {
		chip->controller = &chip->own_controller;
		__init_waitqueue_head(&chip->controller->wq, "&chip->controller->wq", &controller_wq_key);
	}
}

/* The 8-bit accessors installed before the width was known give way to the 16-bit ones. */
void set_bus16_accessors(nand_chip *chip)
{
	if (chip->read_byte == nand_read_byte)
		chip->read_byte = nand_read_byte16;
	if (chip->write_buf == nand_write_buf)
		chip->write_buf = nand_write_buf16;
	if (chip->read_buf == nand_read_buf)
		chip->read_buf = nand_read_buf16;
}

/* 1 with the geometry of a valid parameter page of a version we know, else 0. */
int nand_flash_detect_onfi(mtd_info *mtd, nand_chip *chip, u32 *busw)
{
	if (chip->options & NAND_OPT_BUS16) {
		pr_err("Trying ONFI probe in 16 bits mode, aborting !\n");
		return 0;
	}
	chip->command(mtd, NAND_CMD_READID, 0x20, -1);
	for (const char *c = "ONFI"; *c; c++)
		if (chip->read_byte(mtd) != *c)
			return 0;

	u8 *p = chip->onfi_page;
	chip->command(mtd, NAND_CMD_PARAM, 0, -1);
	int i;
	for (i = 0; i < 3; i++) {
		chip->read_buf(mtd, p, 256);
		if (onfi_crc16(0x4f4e, p, ONFI_CRC) == le16_at(p + ONFI_CRC)) {
			pr_info("ONFI param page %d valid\n", i);
			break;
		}
	}
	if (i == 3)
		return 0;

	int rev = le16_at(p + ONFI_REVISION);
	chip->onfi_version = rev & (1 << 5) ? 23 : rev & (1 << 4) ? 22 : rev & (1 << 3) ? 21 : rev & (1 << 2) ? 20
			     : rev & (1 << 1)							      ? 10
												      : 0;
	if (!chip->onfi_version) {
		pr_info("%s: unsupported ONFI version: %d\n", "nand_flash_detect_onfi", rev);
		return 0;
	}

	sanitize_string(p + ONFI_MANUFACTURER, ONFI_MANUFACTURER_LEN);
	sanitize_string(p + ONFI_MODEL, ONFI_MODEL_LEN);
	if (!mtd->name)
		mtd->name = reinterpret_cast<const char *>(p + ONFI_MODEL);
	mtd->writesize = le32_at(p + ONFI_BYTE_PER_PAGE);
	mtd->oobsize = le16_at(p + ONFI_SPARE_BYTES_PER_PAGE);
	/* A product that does not fit reads as size 0, which the geometry check refuses. */
	u64 block = u64(le32_at(p + ONFI_PAGES_PER_BLOCK)) * mtd->writesize;
	mtd->erasesize = block >> 32 ? 0 : u32(block);
	u64 per_lun = u64(le32_at(p + ONFI_BLOCKS_PER_LUN)) * mtd->erasesize;
	chip->chip_size = per_lun >> 48 ? 0 : per_lun * p[ONFI_LUN_COUNT];
	*busw = le16_at(p + ONFI_FEATURES) & 1 ? NAND_OPT_BUS16 : 0;
	pr_info("ONFI flash detected\n");
	return 1;
}

/* Page, OOB and block sizes from the fourth ID byte (and the cell type and ID length); the bus width. */
u32 decode_ext_id(mtd_info *mtd, nand_chip *chip, const u8 *id)
{
	int ext = id[3];
	chip->cell_info = id[2];
	int len = id_len(id, 8);
	int oob_code = (ext >> 4 & 4) | (ext >> 2 & 3);
	int block_code = (ext >> 5 & 4) | (ext >> 4 & 3);
	if (len == 6 && id[0] == MAKER_SAMSUNG && is_mlc(chip) && id[5]) {
		static constexpr u32 oob[8] = { 640, 128, 218, 400, 436, 512, 640, 640 };
		mtd->writesize = 2048u << (ext & 3);
		mtd->oobsize = oob[oob_code];
		mtd->erasesize = (128u << 10) << block_code;
		return 0;
	}
	if (len == 6 && id[0] == MAKER_HYNIX && is_mlc(chip)) {
		static constexpr u32 oob[8] = { 128, 224, 448, 64, 32, 16, 640, 640 };
		mtd->writesize = 2048u << (ext & 3);
		mtd->oobsize = oob[oob_code];
		mtd->erasesize = block_code < 3 ? (128u << 10) << block_code
				 : block_code == 3 ? 768u << 10
						   : (64u << 10) << block_code;
		return 0;
	}
	mtd->writesize = 1024u << (ext & 3);
	mtd->oobsize = (8u << (ext >> 2 & 1)) * (mtd->writesize >> 9);
	mtd->erasesize = (64u << 10) << (ext >> 4 & 3);
	return ext & 0x40 ? NAND_OPT_BUS16 : 0;
}

bool power_of_2(u64 x) { return x && !(x & (x - 1)); }

/*
 * Whether the sizes, from a table, the ID bytes or the chip's own
 * parameter page, can be addressed: page and chip shifts and masks need
 * powers of two, page numbers an int, and the working buffers hold one
 * page and its OOB area of at most the largest sizes. (Some blocks are
 * three times a power of two.)
 */
bool geometry_ok(const mtd_info *mtd, const nand_chip *chip)
{
	if (!power_of_2(mtd->writesize) || mtd->writesize > NAND_MAX_PAGESIZE || mtd->oobsize > NAND_MAX_OOBSIZE)
		return false;
	if (!mtd->erasesize || mtd->erasesize % mtd->writesize)
		return false;
	return power_of_2(chip->chip_size) && chip->chip_size >= mtd->erasesize &&
	       chip->chip_size / mtd->writesize <= 1ull << 31;
}

/* Identifies chip 0 and derives the geometry; 0 or a negative error. */
int nand_get_flash_type(mtd_info *mtd, nand_chip *chip, const nand_flash_dev *table, int *maf_id, int *dev_id)
{
	const u32 driver_busw = chip->options & NAND_OPT_BUS16;
	chip->select_chip(mtd, 0);
	chip->command(mtd, NAND_CMD_RESET, -1, -1);
	chip->command(mtd, NAND_CMD_READID, 0x00, -1);
	*maf_id = chip->read_byte(mtd);
	*dev_id = chip->read_byte(mtd);

	/* A chip that is not there reads as a floating bus: the second read gives it away. */
	u8 id[8];
	chip->command(mtd, NAND_CMD_READID, 0x00, -1);
	for (u8 &b : id)
		b = chip->read_byte(mtd);
	if (id[0] != *maf_id || id[1] != *dev_id) {
		pr_info("%s: second ID read did not match %02x,%02x against %02x,%02x\n", "nand_get_flash_type",
			*maf_id, *dev_id, id[0], id[1]);
		return -ENODEV;
	}

	const nand_flash_dev *type = table ? table : nand_flash_ids;
	for (; type->name; type++)
		if (type->id == *dev_id)
			break;
	if (!type->name)
		type = nullptr;
	chip->onfi_version = 0;

	u32 busw = 0;
	bool onfi = false;
	if (!type || !type->pagesize) {
		onfi = nand_flash_detect_onfi(mtd, chip, &busw);
		if (!onfi && !type)
			return -ENODEV;
	}

	if (!onfi) {
		if (!mtd->name)
			mtd->name = type->name;
		chip->chip_size = u64(type->chipsize) << 20;
		if (type->pagesize) {
			mtd->erasesize = u32(type->erasesize);
			mtd->writesize = u32(type->pagesize);
			mtd->oobsize = mtd->writesize / 32;
			busw = type->options & NAND_OPT_BUS16;
			/* These AMD/Spansion chips keep 512-byte pages but have large blocks. */
			if (*maf_id == MAKER_AMD && id[4] && !id[5] && !id[6] && !id[7] && mtd->writesize == 512)
				mtd->erasesize = (128u << 10) << ((id[3] & 3) * 2);
		} else if (chip->size_from_id) {
			busw = u32(chip->size_from_id(mtd, chip, id));
		} else {
			busw = decode_ext_id(mtd, chip, id);
		}
		chip->options |= u32(type->options);
		if (*maf_id != MAKER_SAMSUNG && !type->pagesize)
			chip->options &= ~NAND_OPT_LARGE_PAGE;
	}

	if (!geometry_ok(mtd, chip))
		return -EINVAL;

	int maf_idx = 0;
	while (nand_manuf_ids[maf_idx].id && nand_manuf_ids[maf_idx].id != *maf_id)
		maf_idx++;
	const char *maker = nand_manuf_ids[maf_idx].name;
	const char *model = chip->onfi_version ? reinterpret_cast<const char *>(chip->onfi_page + ONFI_MODEL)
					       : type->name;

	if (chip->options & NAND_OPT_BUS_AUTO) {
		WARN_ON(driver_busw);
		chip->options |= busw;
		if (busw)
			set_bus16_accessors(chip);
	} else if (busw != driver_busw) {
		pr_info("NAND device: Manufacturer ID: 0x%02x, Chip ID: 0x%02x (%s %s)\n", *maf_id, *dev_id, maker,
			model);
		pr_warn("NAND bus width %d instead %d bit\n", driver_busw ? 16 : 8,
			busw ? 16 : 8);
		return -EINVAL;
	}

	chip->bad_block_pos = mtd->writesize > 512 || (chip->options & NAND_OPT_BUS16) ? 0 : 5;
	if (is_mlc(chip) && (*maf_id == MAKER_SAMSUNG || *maf_id == MAKER_HYNIX))
		chip->bbt_options |= BBT_SCAN_LAST_PAGE;
	else if ((!is_mlc(chip) && (*maf_id == MAKER_SAMSUNG || *maf_id == MAKER_HYNIX || *maf_id == MAKER_TOSHIBA ||
				    *maf_id == MAKER_AMD || *maf_id == MAKER_MACRONIX)) ||
		 (mtd->writesize == 2048 && *maf_id == MAKER_MICRON))
		chip->bbt_options |= BBT_SCAN_2ND_PAGE;

	chip->page_shift = lowest_bit(mtd->writesize);
	/* 64-bit: a chip of 2^31 pages still has an int mask. */
	chip->page_mask = int((chip->chip_size >> chip->page_shift) - 1);
	chip->bbt_erase_shift = chip->erase_shift = lowest_bit(mtd->erasesize);
	chip->chip_shift = lowest_bit(chip->chip_size);
	chip->bad_block_bits = 8;
	chip->erase_cmd = chip->options & NAND_OPT_FOUR_PAGE_ARRAY ? multi_erase_cmd : single_erase_cmd;
	if (mtd->writesize > 512 && chip->command == nand_command)
		chip->command = nand_command_lp;

	pr_info("NAND device: Manufacturer ID: 0x%02x, Chip ID: 0x%02x (%s %s), %dMiB, page size: %d, OOB size: %d\n",
		*maf_id, *dev_id, maker, model, int(chip->chip_size >> 20), mtd->writesize, mtd->oobsize);
	return 0;
}

} // namespace

int nand_scan_ident(mtd_info *mtd, int maxchips, const nand_flash_dev *table)
{
	nand_chip *chip = mtd_to_nand(mtd);
	nand_set_defaults(chip, chip->options & NAND_OPT_BUS16);

	int maf_id, dev_id;
	int err = nand_get_flash_type(mtd, chip, table, &maf_id, &dev_id);
	if (err) {
		if (!(chip->options & NAND_OPT_SILENT_NO_DEVICE))
			pr_warn("No NAND device found\n");
		chip->select_chip(mtd, -1);
		return err;
	}
	chip->select_chip(mtd, -1);

	/* Chips past the per-chip tables' room are left unused. */
	if (maxchips > NAND_MAX_CHIPS)
		maxchips = NAND_MAX_CHIPS;
	int i;
	for (i = 1; i < maxchips; i++) {
		chip->select_chip(mtd, i);
		chip->command(mtd, NAND_CMD_RESET, -1, -1);
		chip->command(mtd, NAND_CMD_READID, 0x00, -1);
		int maker = chip->read_byte(mtd);
		int device = chip->read_byte(mtd);
		if (maker != maf_id || device != dev_id) {
			chip->select_chip(mtd, -1);
			break;
		}
		chip->select_chip(mtd, -1);
	}
	if (i > 1)
		pr_info("%d NAND chips detected\n", i);
	chip->num_chips = i;
	mtd->size = u64(i) * chip->chip_size;
	return 0;
}

int nand_scan(mtd_info *mtd, int maxchips)
{
	/* A module's device without an owner could be unloaded under its users. */
	if (!mtd->owner && is_module_text_address(reinterpret_cast<unsigned long>(__builtin_return_address(0)))) {
		pr_crit("%s called with NULL mtd->owner!\n", "nand_scan");
		return -EINVAL;
	}
	int err = nand_scan_ident(mtd, maxchips, nullptr);
	if (!err)
		err = nand_scan_tail(mtd);
	return err;
}

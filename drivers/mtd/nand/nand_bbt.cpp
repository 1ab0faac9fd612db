/*
 * The bad-block table: 2 bits per block in memory, and optionally a main
 * table and a mirror on the flash, each in a reserved block with a pattern
 * and a version in the OOB area (or at the start of the data), so that
 * the newer copy survives an interrupted update. All flash access goes
 * through the device's operations, with the chip not owned.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>

namespace {

// Keeps a map of block states in chip->bbt and, where configured, keeps table copies on the flash
// in step with it. nand_default_bbt picks the descriptors and nand_scan_bbt allocates the map,
// locates the stored copies and lets check_create decide which to read, build or rewrite;
// mark_bbt_region then reserves the table blocks. Later changes go out through nand_update_bbt,
// while nand_isbad_bbt answers from the map alone. The pages and version arrays in the descriptors
// are the shared state: they must be filled by the search before a table is read or written, with
// page -1 meaning no copy.
u8 scan_ff_pattern[] = { 0xff, 0xff };
u8 bbt_pattern[] = { 'B', 'b', 't', '0' };
// Has to differ from bbt_pattern, as the pattern is all that tells the two copies apart when
// search_bbt looks through the same blocks for each.
u8 mirror_pattern[] = { '1', 't', 'b', 'B' };
u8 scan_agand_pattern[] = { 0x1c, 0x71, 0xc7, 0x1c, 0x71, 0xc7 };

// The bare 2 is the number of flash bits per block, which the readers and writers extract with
// BBT_BITS_MASK.
constexpr u32 TABLE_OPTIONS = BBT_LAST_BLOCK | BBT_CREATE | BBT_WRITE | 2 | BBT_VERSION | BBT_PER_CHIP;
static_assert(TABLE_OPTIONS == 0x2392);

bbt_descr agand_flashbased = { BBT_SCAN_EMPTY | BBT_SCAN_ALL_PAGES, {}, 0x20, 0, {}, 6, 0, 0, scan_agand_pattern };
bbt_descr bbt_main_descr = { TABLE_OPTIONS, {}, 8, 12, {}, 4, 4, 0, bbt_pattern };
bbt_descr bbt_mirror_descr = { TABLE_OPTIONS, {}, 8, 12, {}, 4, 4, 0, mirror_pattern };
// Without OOB the pattern opens the page and the version byte follows at offset 4, the layout
// verify_bbt_descr insists on.
bbt_descr bbt_main_no_oob_descr = { TABLE_OPTIONS | BBT_NO_OOB, {}, 0, 4, {}, 4, 4, 0, bbt_pattern };
bbt_descr bbt_mirror_no_oob_descr = { TABLE_OPTIONS | BBT_NO_OOB, {}, 0, 4, {}, 4, 4, 0, mirror_pattern };

bool is_eccerr(int r) { return r == -EBADMSG; }
bool is_bitflip(int r) { return r == -EUCLEAN; }

// Four blocks share a byte, lowest first: block 6 is in byte 1, shifted by 4.
u8 bbt_get_entry(const nand_chip *chip, u32 block) { return (chip->bbt[block >> 2] >> ((block & 3) * 2)) & 3; }
// Bits are only ORed in, so marking twice does no harm, but an entry can never go back to good
// this way.
void bbt_mark_entry(nand_chip *chip, u32 block, u8 v) { chip->bbt[block >> 2] |= u8((v & 3) << ((block & 3) * 2)); }

u32 blocks_of(const nand_chip *chip, u64 size) { return u32(size >> chip->bbt_erase_shift); }

/* Bytes in front of the table in the data area: the pattern and the version. */
u32 marker_len(const bbt_descr *td)
{
	if (!(td->options & BBT_NO_OOB))
		return 0;
	return td->pattern_length + (td->options & BBT_VERSION ? 1 : 0);
}

/* Where the version byte is in a scanned page (page data, then OOB). */
u32 version_pos(const mtd_info *mtd, const bbt_descr *td)
{
	return td->version_offset + (td->options & BBT_NO_OOB ? 0 : mtd->writesize);
}

/* A page scanned as data then OOB: the pattern in its place, and with scan-empty 0xff everywhere else. */
int check_pattern(const u8 *buf, u32 len, u32 paglen, const bbt_descr *td)
{
	// Only the marker was read in this case, so there is no OOB area to look at and no scan-empty
	// test.
	if (td->options & BBT_NO_OOB)
		return memcmp(buf, td->pattern, td->pattern_length) ? -1 : 0;
	u32 end = paglen + td->pattern_offset;
	bool empty = td->options & BBT_SCAN_EMPTY;
	for (u32 i = 0; empty && i < end; i++)
		if (buf[i] != 0xff)
			return -1;
	if (memcmp(buf + end, td->pattern, td->pattern_length))
		return -1;
	for (u32 i = end + td->pattern_length; empty && i < len; i++)
		if (buf[i] != 0xff)
			return -1;
	return 0;
}

/* Page data and OOB bytes, page by page, into buf. */
int scan_read_oob(mtd_info *mtd, u8 *buf, u64 offs, u32 len)
{
	// Each page takes writesize + oobsize bytes in buf, while len counts data bytes only, so buf
	// must be larger than len.
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_PLACE;
	ops.ooblen = mtd->oobsize;
	int ret = 0;
	while (len) {
		ops.datbuf = buf;
		ops.len = min(len, mtd->writesize);
		ops.oobbuf = buf + ops.len;
		int res = mtd_read_oob(mtd, offs, &ops);
		if (res) {
			if (!is_bitflip(res) && !is_eccerr(res))
				return res;
			// The worst result is kept: an ECC error replaces an earlier bitflip, but a later
			// bitflip does not replace an ECC error. Any other error ends the read at once.
			if (is_eccerr(res) || !ret)
				ret = res;
		}
		buf += mtd->oobsize + mtd->writesize;
		len -= ops.len;
		offs += mtd->writesize;
	}
	return ret;
}

// Without OOB only the pattern and version are fetched, whatever len says; check_pattern and
// version_pos expect exactly these bytes at the start of buf.
int scan_read(mtd_info *mtd, u8 *buf, u64 offs, u32 len, const bbt_descr *td)
{
	if (!(td->options & BBT_NO_OOB))
		return scan_read_oob(mtd, buf, offs, len);
	size_t retlen;
	return mtd_read(mtd, offs, marker_len(td), &retlen, buf);
}

// Decodes a flash table into the map. offs is where this chip's part starts in the map, in bytes
// of four blocks each. A corrected bitflip still yields a full table, but -EUCLEAN is returned so
// that the caller can refresh the copies.
int read_bbt(mtd_info *mtd, u8 *buf, int page, u32 num, const bbt_descr *td, u32 offs)
{
	nand_chip *chip = mtd_to_nand(mtd);
	u32 bits = td->options & BBT_BITS_MASK;
	u8 msk = u8((1u << bits) - 1);
	u32 totlen = num * bits / 8, marker = marker_len(td), act = 0;
	u64 from = u64(page) << chip->page_shift;
	int ret = 0;

	while (totlen) {
		// At most an erase block per round, which is what buf can hold.
		u32 len = min(totlen, 1u << chip->bbt_erase_shift);
		if (marker) {
			// The first read is shortened by the marker, and the rest follows in another round: a
			// 1024-byte table behind a 5-byte marker is read as 1019 and then 5 bytes.
			len -= marker;
			from += marker;
			marker = 0;
		}
		size_t retlen;
		int res = mtd_read(mtd, from, len, &retlen, buf);
		/* The messages show the offset with the page-size bit cleared. */
		u64 shown = u32(from) & ~mtd->writesize;
		if (res < 0) {
			if (is_eccerr(res)) {
				printk(KERN_INFO "nand_bbt: ECC error in BBT at 0x%012llx\n", shown);
				return res;
			}
			if (!is_bitflip(res)) {
				printk(KERN_INFO "nand_bbt: error reading BBT\n");
				return res;
			}
			printk(KERN_INFO "nand_bbt: corrected error in BBT at 0x%012llx\n", shown);
			ret = res;
		}
		for (u32 i = 0; i < len; i++) {
			u8 dat = buf[i];
			for (u32 j = 0; j < 8; j += bits, act++) {
				// Entries are taken from the low bits up. With 2 bits, a byte of 0xef gives 3, 3,
				// 2, 3: only the third block is not good.
				u8 tmp = (dat >> j) & msk;
				if (tmp == msk)
					continue;
				// Turns map bytes into a block number: with offs 256 for a second chip, entry 3 is
				// block 1027.
				u32 block = offs * 4 + act;
				u64 at = u64(block) << chip->bbt_erase_shift;
				if (td->reserved_code && tmp == td->reserved_code) {
					printk(KERN_INFO "nand_read_bbt: reserved block at 0x%012llx\n", at);
					bbt_mark_entry(chip, block, BBT_ENTRY_RESERVED);
					mtd->ecc_stats.bbtblocks++;
					continue;
				}
				printk(KERN_INFO "nand_read_bbt: bad block at 0x%012llx\n", at);
				// All bits clear stands for factory bad; any other value that is neither good nor
				// the reserved code is taken as marked in use.
				bbt_mark_entry(chip, block, tmp == 0 ? BBT_ENTRY_FACTORY : BBT_ENTRY_MARKED);
				mtd->ecc_stats.badblocks++;
			}
		}
		totlen -= len;
		from += len;
	}
	return ret;
}

int read_abs_bbt(mtd_info *mtd, u8 *buf, const bbt_descr *td, int chipsel)
{
	nand_chip *chip = mtd_to_nand(mtd);
	if (!(td->options & BBT_PER_CHIP))
		return read_bbt(mtd, buf, td->pages[0], blocks_of(chip, mtd->size), td, 0);
	u32 offs = 0;
	for (int i = 0; i < chip->num_chips; i++) {
		if (chipsel == -1 || chipsel == i) {
			int res = read_bbt(mtd, buf, td->pages[i], blocks_of(chip, chip->chip_size), td, offs);
			if (res)
				return res;
		}
		// Advances for skipped chips too, so a selected chip lands in its own part of the map. A
		// 128 MiB chip with 128 KiB blocks has 1024 blocks and takes 256 bytes.
		offs += u32(chip->chip_size >> (chip->bbt_erase_shift + 2));
	}
	return 0;
}

void read_abs_version(mtd_info *mtd, u8 *buf, bbt_descr *td)
{
	nand_chip *chip = mtd_to_nand(mtd);
	// The mirror is optional, so td may be null.
	if (!td || !(td->options & BBT_VERSION))
		return;
	scan_read(mtd, buf, u64(td->pages[0]) << chip->page_shift, mtd->writesize, td);
	td->version[0] = buf[version_pos(mtd, td)];
	printk(KERN_INFO "Bad block table at page %d, version 0x%02X\n", td->pages[0], td->version[0]);
}

// Looks for the pattern in the first page of up to max_blocks blocks per chip, from the end or the
// start of the chip, and records page and version of the first match. A missing table is no error
// here: its page stays -1 for check_create to act on.
int search_bbt(mtd_info *mtd, u8 *buf, bbt_descr *td)
{
	nand_chip *chip = mtd_to_nand(mtd);
	u32 scanlen = mtd->writesize + mtd->oobsize;
	int startblock, dir, chips;
	if (td->options & BBT_LAST_BLOCK) {
		startblock = int(blocks_of(chip, mtd->size)) - 1;
		dir = -1;
	} else {
		startblock = 0;
		dir = 1;
	}
	if (td->options & BBT_PER_CHIP) {
		chips = chip->num_chips;
		// Reduces the device's last block to the last block of the first chip: 2047 & 1023 = 1023
		// for two chips of 1024 blocks. This needs a power of two as the block count of a chip.
		startblock &= int(blocks_of(chip, chip->chip_size)) - 1;
	} else {
		chips = 1;
	}
	for (int i = 0; i < chips; i++) {
		td->version[i] = 0;
		td->pages[i] = -1;
		for (int j = 0; j < td->max_blocks; j++) {
			int block = startblock + dir * j;
			u64 offs = u64(block) << chip->bbt_erase_shift;
			scan_read(mtd, buf, offs, mtd->writesize, td);
			if (!check_pattern(buf, scanlen, mtd->writesize, td)) {
				// Stored as a page number: block 1023 with 64 pages per block is page 65472.
				td->pages[i] = block << (chip->bbt_erase_shift - chip->page_shift);
				if (td->options & BBT_VERSION)
					td->version[i] = buf[version_pos(mtd, td)];
				break;
			}
		}
		startblock += int(blocks_of(chip, chip->chip_size));
	}
	for (int i = 0; i < chips; i++) {
		if (td->pages[i] == -1)
			printk(KERN_WARNING "Bad block table not found for chip %d\n", i);
		else
			printk(KERN_INFO "Bad block table found at page %d, version 0x%02X\n", td->pages[i],
			       td->version[i]);
	}
	return 0;
}

/* The factory markers of the pages to check of one block: 1 when bad. */
int scan_block_fast(mtd_info *mtd, const bbt_descr *bd, u64 offs, u8 *buf, int numpages)
{
	mtd_oob_request ops = {};
	ops.ooblen = mtd->oobsize;
	ops.oobbuf = buf;
	ops.mode = MTD_OOB_MODE_PLACE;
	for (int j = 0; j < numpages; j++) {
		int ret = mtd_read_oob(mtd, offs, &ops);
		// ECC trouble does not end the check, since the marker bytes are judged as they were read.
		if (ret && !is_bitflip(ret) && !is_eccerr(ret))
			return ret;
		if (memcmp(buf + bd->pattern_offset, bd->pattern, bd->pattern_length))
			return 1;
		offs += mtd->writesize;
	}
	return 0;
}

/* A page at a time: the memory-only scan has only one page and its OOB area as scratch. */
int scan_block_full(mtd_info *mtd, const bbt_descr *bd, u64 offs, u8 *buf, int numpages)
{
	u32 scanlen = mtd->writesize + mtd->oobsize;
	for (int j = 0; j < numpages; j++, offs += mtd->writesize) {
		int ret = scan_read_oob(mtd, buf, offs, mtd->writesize);
		if (ret && !is_bitflip(ret) && !is_eccerr(ret))
			return ret;
		if (check_pattern(buf, scanlen, mtd->writesize, bd))
			return 1;
	}
	return 0;
}

// Fills the map from the factory markers, for one chip or, with chipnr -1, for the whole device.
// Entries are only added, so the map must start out zeroed.
int create_bbt(mtd_info *mtd, u8 *buf, const bbt_descr *bd, int chipnr)
{
	nand_chip *chip = mtd_to_nand(mtd);
	printk(KERN_INFO "Scanning device for bad blocks\n");
	int numpages;
	if (bd->options & BBT_SCAN_ALL_PAGES)
		numpages = 1 << (chip->bbt_erase_shift - chip->page_shift);
	else if (bd->options & BBT_SCAN_2ND_PAGE)
		numpages = 2;
	else
		numpages = 1;

	u32 startblock, numblocks;
	if (chipnr == -1) {
		startblock = 0;
		numblocks = blocks_of(chip, mtd->size);
	} else {
		if (chipnr >= chip->num_chips) {
			printk(KERN_WARNING "create_bbt(): chipnr (%d) > available chips (%d)\n", chipnr + 1,
			       chip->num_chips);
			return -EINVAL;
		}
		numblocks = blocks_of(chip, chip->chip_size);
		startblock = u32(chipnr) * numblocks;
		// From here numblocks is the end of the range, not a count: chip 1 with 1024 blocks runs
		// from 1024 to 2048.
		numblocks += startblock;
	}
	u64 from = u64(startblock) << chip->bbt_erase_shift;
	if (chip->bbt_options & BBT_SCAN_LAST_PAGE)
		from += mtd->erasesize - mtd->writesize * u32(numpages);

	/* Markers live in the OOB area: a table without one cannot describe them. */
	if (bd->options & BBT_NO_OOB)
		return -EINVAL;
	for (u32 i = startblock; i < numblocks; i++) {
		int ret = bd->options & BBT_SCAN_ALL_PAGES ? scan_block_full(mtd, bd, from, buf, numpages)
							    : scan_block_fast(mtd, bd, from, buf, numpages);
		// A read failure ends the scan, so that check_create does not store a half-filled map.
		if (ret < 0)
			return ret;
		if (ret) {
			bbt_mark_entry(chip, i, BBT_ENTRY_FACTORY);
			printk(KERN_WARNING "Bad eraseblock %d at 0x%012llx\n", i, u64(i) << chip->bbt_erase_shift);
			mtd->ecc_stats.badblocks++;
		}
		from += 1ull << chip->bbt_erase_shift;
	}
	return 0;
}

// Flash is written in whole pages: 261 bytes become 2048 with 2 KiB pages.
u32 round_to_pages(const mtd_info *mtd, u32 n) { return (n + mtd->writesize - 1) / mtd->writesize * mtd->writesize; }

/* A flash entry of bits bits for an in-memory entry. */
u8 flash_entry(u32 bits, u8 entry, u8 code)
{
	// Indexed by the entry width. write_bbt refuses widths other than 1, 2, 4 and 8, so the filler
	// entries are never used. With 1 bit a marked block is stored like a factory-bad one and is
	// read back as such.
	static constexpr u8 marked[9] = { 0, 0x0, 0x2, 0, 0x3, 0, 0, 0, 0xf0 };
	u8 mask = u8((1u << bits) - 1);
	switch (entry) {
	case BBT_ENTRY_GOOD:
		// All ones is also what erased flash holds, so a good block needs no programmed bits.
		return mask;
	case BBT_ENTRY_MARKED:
		return marked[bits];
	case BBT_ENTRY_RESERVED:
		return code & mask;
	default:
		return 0;
	}
}

// With a null oob only the page data is written, as tables without OOB markers need.
int scan_write_bbt(mtd_info *mtd, u64 offs, u32 len, u8 *buf, u8 *oob)
{
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_PLACE;
	ops.ooblen = mtd->oobsize;
	ops.datbuf = buf;
	ops.oobbuf = oob;
	ops.len = len;
	return mtd_write_oob(mtd, offs, &ops);
}

// Writes the copy described by td for one chip or, with chipsel -1, for all of them. md is the
// other copy, consulted only so that its block is left alone. The version must be set by the
// caller beforehand.
int write_bbt(mtd_info *mtd, u8 *buf, bbt_descr *td, const bbt_descr *md, int chipsel)
{
	nand_chip *chip = mtd_to_nand(mtd);
	// With no reserved code the value is all ones, so reserved blocks are stored as good and have
	// to be reserved again at each start.
	u8 rcode = td->reserved_code ? u8(td->reserved_code) : 0xff;
	int chipnr = 0, nrchips;
	u32 numblocks;
	if (td->options & BBT_PER_CHIP) {
		numblocks = blocks_of(chip, chip->chip_size);
		if (chipsel == -1) {
			nrchips = chip->num_chips;
		} else {
			nrchips = chipsel + 1;
			chipnr = chipsel;
		}
	} else {
		numblocks = blocks_of(chip, mtd->size);
		nrchips = 1;
	}

	for (; chipnr < nrchips; chipnr++) {
		int page = td->pages[chipnr];
		// A known copy is rewritten in place; only a missing one has to find a block.
		if (page == -1) {
			int startblock, dir;
			if (td->options & BBT_LAST_BLOCK) {
				// The last block of this chip, counted over the whole device: 1024 * 2 - 1 = 2047
				// for chip 1.
				startblock = int(numblocks) * (chipnr + 1) - 1;
				dir = -1;
			} else {
				startblock = int(numblocks) * chipnr;
				dir = 1;
			}
			for (int i = 0; i < td->max_blocks; i++) {
				int block = startblock + dir * i;
				u8 e = bbt_get_entry(chip, u32(block));
				if (e == BBT_ENTRY_MARKED || e == BBT_ENTRY_FACTORY)
					continue;
				int p = block << (chip->bbt_erase_shift - chip->page_shift);
				// The block holding the other copy is passed over: the erase below would destroy
				// it.
				if (!md || md->pages[chipnr] != p) {
					page = p;
					break;
				}
			}
			if (page == -1) {
				printk(KERN_ERR "No space left to write bad block table\n");
				return -ENOSPC;
			}
		}

		u32 bits = td->options & BBT_BITS_MASK;
		if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
			return -EINVAL;
		u32 tablebytes = numblocks * bits / 8;
		u64 to = u64(page) << chip->page_shift;
		u32 len, offs, ooboffs;
		int res;

		// The table shares its block with other data, so the entire block is read first, with the
		// OOB bytes of all pages behind the data, and written back after the erase.
		if (td->options & BBT_SAVE_CONTENT) {
			to &= ~((1ull << chip->bbt_erase_shift) - 1);
			len = 1u << chip->bbt_erase_shift;
			size_t retlen;
			res = mtd_read(mtd, to, len, &retlen, buf);
			if (res < 0) {
				// A full-length read with an ECC error is accepted with a warning; only a short
				// one gives up.
				if (retlen != len) {
					printk(KERN_INFO "nand_bbt: error reading block for writing the bad block table\n");
					return res;
				}
				printk(KERN_WARNING "nand_bbt: ECC error while reading block for writing bad block table\n");
			}
			mtd_oob_request ops = {};
			ops.mode = MTD_OOB_MODE_PLACE;
			ops.ooblen = (len >> chip->page_shift) * mtd->oobsize;
			ops.oobbuf = buf + len;
			res = mtd_read_oob(mtd, to, &ops);
			if (res < 0 || ops.oobretlen != ops.ooblen)
				goto outerr;
			// The table may begin at a page inside the block, so both the data and the OOB
			// position are counted from the start of the block.
			u32 pageoffs = u32(page - int(to >> chip->page_shift));
			offs = pageoffs << chip->page_shift;
			memset(buf + offs, 0xff, tablebytes);
			ooboffs = len + pageoffs * mtd->oobsize;
		} else if (td->options & BBT_NO_OOB) {
			ooboffs = 0;
			offs = marker_len(td);
			len = round_to_pages(mtd, tablebytes + offs);
			memset(buf, 0xff, len);
			memcpy(buf, td->pattern, td->pattern_length);
		} else {
			// The OOB bytes follow the rounded data in buf. With the built-in descriptors, 1024
			// blocks at 2 bits make 256 table bytes, len is 2048, the pattern goes to 2056 and the
			// version to 2060.
			len = round_to_pages(mtd, tablebytes);
			memset(buf, 0xff, len + (len >> chip->page_shift) * mtd->oobsize);
			offs = 0;
			ooboffs = len;
			memcpy(buf + ooboffs + td->pattern_offset, td->pattern, td->pattern_length);
		}
		if (td->options & BBT_VERSION)
			buf[ooboffs + td->version_offset] = td->version[chipnr];

		for (u32 i = 0; i < numblocks; i++) {
			u8 v = flash_entry(bits, bbt_get_entry(chip, u32(chipnr) * numblocks + i), rcode);
			// Replaces just the bits of this block: block 5 at 2 bits is in table byte 1 at bit 2,
			// with mask 0x0c.
			u32 at = offs + i * bits / 8, pos = i * bits % 8;
			u8 m = u8(((1u << bits) - 1) << pos);
			buf[at] = u8((buf[at] & ~m) | (v << pos));
		}

		{
			erase_info einfo = {};
			einfo.mtd = mtd;
			einfo.addr = to;
			einfo.len = 1ull << chip->bbt_erase_shift;
			einfo.fail_addr = MTD_FAIL_ADDR_UNKNOWN;
			// The final 1 permits erasing a table block, which nand_isbad_bbt reports as bad
			// unless allowbbt is set.
			res = nand_erase_nand(mtd, &einfo, 1);
			if (res < 0)
				goto outerr;
		}
		res = scan_write_bbt(mtd, to, len, buf, td->options & BBT_NO_OOB ? nullptr : buf + len);
		if (res < 0)
			goto outerr;
		printk(KERN_INFO "Bad block table written to 0x%012llx, version 0x%02X\n", to, td->version[chipnr]);
		// A newly chosen page is recorded only after a successful write, so a failed attempt is
		// not taken for an existing copy.
		td->pages[chipnr] = page;
		continue;
	outerr:
		printk(KERN_WARNING "nand_bbt: error while writing bad block table %d\n", res);
		return res;
	}
	return 0;
}

// Decides for each chip which copy to load and which to write. In writeops, 1 stands for the main
// table and 2 for the mirror, so 3 rewrites both.
int check_create(mtd_info *mtd, u8 *buf, const bbt_descr *bd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	bbt_descr *td = chip->bbt_main, *md = chip->bbt_mirror;
	int chips = td->options & BBT_PER_CHIP ? chip->num_chips : 1;

	for (int i = 0; i < chips; i++) {
		int writeops = 0, res = 0, res2 = 0;
		bool create = false;
		bbt_descr *rd = nullptr, *rd2 = nullptr;
		int chipsel = td->options & BBT_PER_CHIP ? i : -1;

		if (md) {
			if (td->pages[i] == -1 && md->pages[i] == -1) {
				create = true;
				writeops = 3;
			} else if (td->pages[i] == -1) {
				rd = md;
				writeops = 1;
			} else if (md->pages[i] == -1) {
				rd = td;
				writeops = 2;
			} else if (td->version[i] == md->version[i]) {
				rd = td;
				// Without versions nothing tells which copy is newer, so both are read, and the
				// map ends up with the marks of either.
				if (!(td->options & BBT_VERSION))
					rd2 = md;
			} else if (s8(u8(td->version[i] - md->version[i])) > 0) {
				rd = td;
				writeops = 2;
			} else {
				rd = md;
				writeops = 1;
			}
		} else if (td->pages[i] == -1) {
			create = true;
			writeops = 1;
		} else {
			rd = td;
		}

		if (create) {
			if (!(td->options & BBT_CREATE))
				continue;
			/* A failed marker scan would be stored as a table of good blocks. */
			if (!(chip->bbt_options & BBT_CREATE_EMPTY)) {
				res = create_bbt(mtd, buf, bd, chipsel);
				if (res)
					return res;
			}
			td->version[i] = 1;
			if (md)
				md->version[i] = 1;
		}
		/* An unreadable copy counts as missing, and the decision is taken again. */
		auto read_copy = [&](bbt_descr *d, int *r) {
			if (!d)
				return true;
			*r = read_abs_bbt(mtd, buf, d, chipsel);
			if (!is_eccerr(*r))
				return true;
			d->pages[i] = -1;
			d->version[i] = 0;
			return false;
		};
		if (!read_copy(rd, &res) || !read_copy(rd2, &res2)) {
			// Repeats the same chip. Each repeat has turned one more copy into a missing one, so
			// this ends, at the latest with a new table being due.
			i--;
			continue;
		}
		// Corrected bitflips can grow into uncorrectable ones, so both copies are written afresh
		// while the content is still good.
		if (is_bitflip(res) || is_bitflip(res2))
			writeops = 3;
		if (md) {
			// Both copies get the same version before writing, so they compare as equal at the
			// next start.
			td->version[i] = max(td->version[i], md->version[i]);
			md->version[i] = td->version[i];
		}
		// One copy after the other, and the second only if the first succeeded. An interruption
		// then leaves the other copy untouched.
		if ((writeops & 1) && (td->options & BBT_WRITE)) {
			res = write_bbt(mtd, buf, td, md, chipsel);
			if (res < 0)
				return res;
		}
		if ((writeops & 2) && md && (md->options & BBT_WRITE)) {
			res = write_bbt(mtd, buf, md, td, chipsel);
			if (res < 0)
				return res;
		}
	}
	return 0;
}

/* A factory-bad block stays as it is: only a real change is worth a table rewrite. */
bool reserve_block(nand_chip *chip, u32 block)
{
	u8 old = bbt_get_entry(chip, block);
	bbt_mark_entry(chip, block, BBT_ENTRY_RESERVED);
	return bbt_get_entry(chip, block) != old;
}

// Keeps ordinary users out of the table blocks. It works on the loaded map and, for fixed tables,
// on the known pages, so it has to follow check_create.
void mark_bbt_region(mtd_info *mtd, const bbt_descr *td)
{
	nand_chip *chip = mtd_to_nand(mtd);
	int chips;
	u32 nrblocks;
	if (td->options & BBT_PER_CHIP) {
		chips = chip->num_chips;
		nrblocks = blocks_of(chip, chip->chip_size);
	} else {
		chips = 1;
		nrblocks = blocks_of(chip, mtd->size);
	}
	for (int i = 0; i < chips; i++) {
		// A table that stays where it is needs only its own block reserved. A writable one may
		// move, so all its candidate blocks are reserved.
		if ((td->options & BBT_ABS_PAGE) || !(td->options & BBT_WRITE)) {
			if (td->pages[i] == -1)
				continue;
			u32 block = u32(td->pages[i]) >> (chip->bbt_erase_shift - chip->page_shift);
			if (reserve_block(chip, block) && td->reserved_code)
				nand_update_bbt(mtd, u64(block) << chip->bbt_erase_shift);
			continue;
		}
		// With 1024 blocks per chip, 4 candidates and the table at the end, chip 0 gets 1020 to
		// 1023.
		u32 block = td->options & BBT_LAST_BLOCK ? u32(i + 1) * nrblocks - u32(td->max_blocks) : u32(i) * nrblocks;
		bool update = false;
		for (int j = 0; j < td->max_blocks; j++, block++)
			update |= reserve_block(chip, block);
		// Without a reserved code the reservation cannot be expressed on flash, and a rewrite
		// would change nothing.
		if (update && td->reserved_code)
			nand_update_bbt(mtd, u64(block - 1) << chip->bbt_erase_shift);
	}
}

/* The rules a table descriptor must keep; 0 or -EINVAL. */
int verify_bbt_descr(mtd_info *mtd, const bbt_descr *bd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	// No descriptor is valid, as the mirror is optional.
	if (!bd)
		return 0;
	u32 bits = bd->options & BBT_BITS_MASK;
	if ((chip->bbt_options & BBT_NO_OOB) && !(chip->bbt_options & BBT_USE_FLASH))
		return -EINVAL;
	if (!bits)
		return -EINVAL;
	if (bd->options & BBT_NO_OOB) {
		if (!(chip->bbt_options & BBT_USE_FLASH) || !(chip->bbt_options & BBT_NO_OOB))
			return -EINVAL;
		if (bd->pattern_offset)
			return -EINVAL;
		// marker_len takes pattern and version as one run of bytes, so no gap is allowed between
		// them.
		if ((bd->options & BBT_VERSION) && bd->version_offset != bd->pattern_length)
			return -EINVAL;
		if (bd->options & BBT_SAVE_CONTENT)
			return -EINVAL;
	}
	u64 blocks = bd->options & BBT_PER_CHIP ? chip->chip_size >> chip->bbt_erase_shift
						 : mtd->size >> chip->bbt_erase_shift;
	// The table and its marker must fit in one erase block: 1024 blocks at 2 bits with a 5-byte
	// marker make 128 * 2 + 5 = 261 bytes.
	u64 table = (blocks >> 3) * bits + marker_len(bd);
	return table > (1ull << chip->bbt_erase_shift) ? -EINVAL : 0;
}

int nand_create_badblock_pattern(nand_chip *chip)
{
	bbt_descr *bd = static_cast<bbt_descr *>(kmalloc(sizeof(*bd), GFP_KERNEL | __GFP_ZERO));
	if (!bd)
		return -ENOMEM;
	// BBT_NO_OOB is about where the table lies; factory markers are in the OOB area in any case,
	// and create_bbt refuses a descriptor with that bit.
	bd->options = (chip->bbt_options & ~BBT_NO_OOB) | BBT_DYNAMIC;
	bd->pattern_offset = chip->bad_block_pos;
	// On a 16-bit chip the marker is a whole word, so two bytes are compared.
	bd->pattern_length = chip->options & NAND_OPT_BUS16 ? 2 : 1;
	bd->pattern = scan_ff_pattern;
	chip->bad_block_pattern = bd;
	return 0;
}

} // namespace

int nand_scan_bbt(mtd_info *mtd, bbt_descr *bd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	bbt_descr *td = chip->bbt_main, *md = chip->bbt_mirror;

	// One byte for four blocks, 256 for 1024 blocks. Zeroed memory makes every block good until a
	// scan or a table says otherwise.
	chip->bbt = static_cast<u8 *>(kmalloc(size_t(mtd->size >> (chip->bbt_erase_shift + 2)), GFP_KERNEL | __GFP_ZERO));
	if (!chip->bbt)
		return -ENOMEM;

	auto drop_table = [&](int err) {
		kfree(chip->bbt);
		// Cleared as well as freed: nand_update_bbt takes a null map as the sign that there is no
		// table.
		chip->bbt = nullptr;
		return err;
	};
	if (!td) {
		/* Memory only: the markers are scanned at every start. */
		bd->options &= ~BBT_SCAN_EMPTY;
		int res = create_bbt(mtd, chip->bufs->databuf, bd, -1);
		if (res) {
			printk(KERN_ERR "nand_bbt: can't scan flash and build the RAM-based BBT\n");
			return drop_table(res);
		}
		return 0;
	}
	if (verify_bbt_descr(mtd, td) || verify_bbt_descr(mtd, md))
		return drop_table(-EINVAL);

	u32 len = (1u << chip->bbt_erase_shift);
	// Room for a full erase block and the OOB bytes of its pages: 131072 + 64 * 64 = 135168 bytes
	// with 128 KiB blocks, 2 KiB pages and 64 OOB bytes.
	len += (len >> chip->page_shift) * mtd->oobsize;
	u8 *buf = static_cast<u8 *>(vmalloc(len));
	if (!buf)
		return drop_table(-ENOMEM);

	if (td->options & BBT_ABS_PAGE) {
		read_abs_version(mtd, buf, td);
		read_abs_version(mtd, buf, md);
	} else {
		search_bbt(mtd, buf, td);
		if (md)
			search_bbt(mtd, buf, md);
	}
	int res = check_create(mtd, buf, bd);
	// Comes after check_create because it may rewrite the table from the map, which must hold the
	// bad blocks by then.
	mark_bbt_region(mtd, td);
	if (md)
		mark_bbt_region(mtd, md);
	vfree(buf);
	return res;
}

// Stores the map after an entry has changed. offs only selects the chip whose table is rewritten,
// and only when tables are kept per chip.
int nand_update_bbt(mtd_info *mtd, u64 offs)
{
	nand_chip *chip = mtd_to_nand(mtd);
	bbt_descr *td = chip->bbt_main, *md = chip->bbt_mirror;
	if (!chip->bbt || !td)
		return -EINVAL;

	u32 len = (1u << chip->bbt_erase_shift);
	len += (len >> chip->page_shift) * mtd->oobsize;
	u8 *buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;

	int chipnr = 0, chipsel = -1;
	if (td->options & BBT_PER_CHIP) {
		chipnr = int(offs >> chip->chip_shift);
		chipsel = chipnr;
	}
	// Raised before writing, so that if only the first copy gets written, it is the newer one at
	// the next start. The byte may wrap; check_create allows for that.
	td->version[chipnr]++;
	if (md)
		md->version[chipnr]++;

	int res = 0;
	if (td->options & BBT_WRITE)
		res = write_bbt(mtd, buf, td, md, chipsel);
	// The mirror is touched only once the main table is written, so a failure leaves the old
	// mirror readable.
	if (res >= 0 && md && (md->options & BBT_WRITE))
		res = write_bbt(mtd, buf, md, td, chipsel);
	kfree(buf);
	return res;
}

int nand_default_bbt(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);

	/* The factory marks the good blocks of AND chips, and an erase loses the mark: a flash table is a must. */
	if (chip->options & NAND_OPT_AND_CHIP) {
		if (!chip->bbt_main) {
			chip->bbt_main = &bbt_main_descr;
			chip->bbt_mirror = &bbt_mirror_descr;
		}
		chip->bbt_options |= BBT_USE_FLASH;
		return nand_scan_bbt(mtd, &agand_flashbased);
	}
	if (chip->bbt_options & BBT_USE_FLASH) {
		// Descriptors set before this call are kept; the built-in pair is only a default.
		if (!chip->bbt_main) {
			bool no_oob = chip->bbt_options & BBT_NO_OOB;
			chip->bbt_main = no_oob ? &bbt_main_no_oob_descr : &bbt_main_descr;
			chip->bbt_mirror = no_oob ? &bbt_mirror_no_oob_descr : &bbt_mirror_descr;
		}
	} else {
		// A null main descriptor is what sends nand_scan_bbt down the memory-only path.
		chip->bbt_main = chip->bbt_mirror = nullptr;
	}
	if (!chip->bad_block_pattern && nand_create_badblock_pattern(chip))
		return -ENOMEM;
	return nand_scan_bbt(mtd, chip->bad_block_pattern);
}

// Reads only the map, never the flash, so nand_scan_bbt must have succeeded before. Blocks
// reserved for tables count as bad unless allowbbt is set, which keeps ordinary erases and writes
// off them.
int nand_isbad_bbt(mtd_info *mtd, u64 offs, int allowbbt)
{
	nand_chip *chip = mtd_to_nand(mtd);
	switch (bbt_get_entry(chip, u32(offs >> chip->bbt_erase_shift))) {
	case BBT_ENTRY_GOOD:
		return 0;
	case BBT_ENTRY_RESERVED:
		return allowbbt ? 0 : 1;
	default:
		return 1;
	}
}

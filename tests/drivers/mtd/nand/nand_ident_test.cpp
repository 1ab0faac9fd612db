/*
 * Scans a fake chip with nand_scan_ident and checks what the scan leaves in the MTD device, the
 * chip structure and the kernel log. The scanning tests share one fixture: init loads the ID
 * bytes, the test then sets options or faults, takes a log mark, scans and compares. Settings must
 * follow init, and the mark must come before the scan so that an earlier case's output cannot
 * satisfy a log check. Two further tests leave the fixture alone and check the ID and maker tables
 * and the exported symbols directly.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include "tests/drivers/mtd/nand/nand_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using nand_fixture::fake_chip;

namespace {

// State from one scan stays here until the next init, which is why checks made after a loop see
// the loop's last case.
fake_chip f;

/* The ONFI parameter page the reference script lays out; its CRC-16 comes from the same script. */
void fill_param_page(u8 *p)
{
	// The CRC covers the zero bytes as well, so fields not set below still have to stay zero for
	// the checksum to match.
	memset(p, 0, 256);
	memcpy(p, "ONFI", 4);
	p[4] = 0x02; /* revision bit 1 */
	// The 0x01 and the padding are deliberate: the ONFI test expects the unprintable byte to come
	// back as '?' and the trailing spaces to be dropped.
	memcpy(p + 32, "TESTMAKER\x01  ", 12);
	memcpy(p + 44, "QN-2G08 TEST        ", 20);
	// Multi-byte fields are little-endian: 2048 is 0x800 and is stored as 00 08 00 00.
	auto put32 = [&](int off, u32 v) {
		for (int i = 0; i < 4; i++)
			p[off + i] = u8(v >> (8 * i));
	};
	// Together these fields describe 2048-byte pages with 64 spare bytes, 64 pages per block, 1024
	// blocks and one unit: 2048 * 64 = 128 KiB per block, times 1024 = 128 MiB.
	put32(80, 2048);
	p[84] = 64;
	put32(92, 64);
	put32(96, 1024);
	p[100] = 1;
	// The checksum sits low byte first in the last two bytes. Changing any byte before it needs a
	// new pair here, or the copy is rejected as damaged.
	p[254] = 0x93;
	p[255] = 0x3d;
}

} // namespace

// Expected geometry follows from the ID bytes. For the first row the fourth byte is 0x95: low bits
// 1 give 1024 << 1 = 2048-byte pages, bit 2 gives 16 spare bytes per 512, so 64, bits 4-5 are 1
// and give 64 KiB << 1 = 128 KiB blocks, and a clear bit 6 means 8 bits. The six-byte MLC IDs use
// other codes, where page size starts at 2048: 0x72 gives 2048 << 2 = 8192.
KTEST(nand_ident, table_rows_and_extended_ids_give_the_geometry)
{
	static const struct {
		const char *what;
		u8 id[8];
		u32 options; /* the driver's */
		u32 page, oob, block;
		u64 chip_size;
		// Holds the masked option flag itself, not 0 or 1, because it is compared with options &
		// NAND_OPT_BUS16.
		u32 bus16;
		// OOB offset of the factory bad-block marker: 5 for 8-bit chips with 512-byte pages, 0 for
		// the other rows, including the 16-bit small-page one.
		int bad_block_pos;
		// Compared as a whole word, so an extra flag fails the case too. The unknown maker gets no
		// flag.
		u32 bbt_options;
		// Several rows give only the tail of the logged line, from the maker's name on.
		const char *line;
	} cases[] = {
		{ "Samsung, short ID repeating with period 5",
		  { 0xec, 0xd3, 0x51, 0x95, 0x58, 0xec, 0xd3, 0x51 }, 0, 2048, 64, 128 << 10, 1ull << 30, 0, 0,
		  BBT_SCAN_2ND_PAGE,
		  "NAND device: Manufacturer ID: 0xec, Chip ID: 0xd3 (Samsung NAND 1GiB 3,3V 8-bit), 1024MiB, page "
		  "size: 2048, OOB size: 64\n" },
		{ "Hynix MLC, 6-byte ID, block code 3", { 0xad, 0xd5, 0x14, 0x35, 0x44, 0x41, 0, 0 }, 0, 4096, 224,
		  768 << 10, 2ull << 30, 0, 0, BBT_SCAN_LAST_PAGE,
		  "NAND device: Manufacturer ID: 0xad, Chip ID: 0xd5 (Hynix NAND 2GiB 3,3V 8-bit), 2048MiB, page "
		  "size: 4096, OOB size: 224\n" },
		{ "Samsung MLC, 6-byte ID", { 0xec, 0xd7, 0x94, 0x72, 0x54, 0x42, 0, 0 }, 0, 8192, 436, 1024 << 10,
		  4ull << 30, 0, 0, BBT_SCAN_LAST_PAGE,
		  "(Samsung NAND 4GiB 3,3V 8-bit), 4096MiB, page size: 8192, OOB size: 436\n" },
		{ "AMD small page with large blocks", { 0x01, 0x76, 0x00, 0x02, 0x01, 0, 0, 0 }, 0, 512, 16, 2 << 20,
		  64ull << 20, 0, 5, BBT_SCAN_2ND_PAGE,
		  "(AMD/Spansion NAND 64MiB 3,3V 8-bit), 64MiB, page size: 512, OOB size: 16\n" },
		{ "Micron 16-bit large page", { 0x2c, 0xca, 0x00, 0x55, 0, 0, 0, 0 }, NAND_OPT_BUS16, 2048, 64,
		  128 << 10, 256ull << 20, NAND_OPT_BUS16, 0, BBT_SCAN_2ND_PAGE,
		  "(Micron NAND 256MiB 3,3V 16-bit), 256MiB, page size: 2048, OOB size: 64\n" },
		{ "unknown maker, bus width found", { 0x55, 0xca, 0x00, 0x55, 0, 0, 0, 0 }, NAND_OPT_BUS_AUTO, 2048,
		  64, 128 << 10, 256ull << 20, NAND_OPT_BUS16, 0, 0,
		  "(Unknown NAND 256MiB 3,3V 16-bit), 256MiB, page size: 2048, OOB size: 64\n" },
		{ "Toshiba small page 16-bit row", { 0x98, 0x55, 0, 0, 0, 0, 0, 0 }, NAND_OPT_BUS16, 512, 16,
		  16 << 10, 32ull << 20, NAND_OPT_BUS16, 0, BBT_SCAN_2ND_PAGE,
		  "(Toshiba NAND 32MiB 3,3V 16-bit), 32MiB, page size: 512, OOB size: 16\n" },
	};
	for (const auto &c : cases) {
		pr_info("nand_ident case: %s\n", c.what);
		f.init(c.id);
		// OR keeps whatever options init has already set on the chip.
		f.chip.options |= c.options;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
		KT_EXPECT_EQ(f.mtd.writesize, c.page);
		KT_EXPECT_EQ(f.mtd.oobsize, c.oob);
		KT_EXPECT_EQ(f.mtd.erasesize, c.block);
		KT_EXPECT_EQ(f.chip.chip_size, c.chip_size);
		KT_EXPECT_EQ(f.mtd.size, c.chip_size);
		KT_EXPECT_EQ(f.chip.options & NAND_OPT_BUS16, c.bus16);
		KT_EXPECT_EQ(f.chip.bad_block_pos, c.bad_block_pos);
		KT_EXPECT_EQ(f.chip.bbt_options, c.bbt_options);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		KT_EXPECT_EQ(f.chip.page_shift, __builtin_ctz(c.page));
		// A block size need not be a power of two: 768 KiB is 3 * 2^18, so the expected shift for
		// the Hynix row is 18, its lowest set bit.
		KT_EXPECT_EQ(f.chip.erase_shift, __builtin_ctz(c.block));
		// Page count of one chip less one: 1 GiB / 2048 = 524288 pages gives 0x7ffff.
		KT_EXPECT_EQ(f.chip.page_mask, int(c.chip_size / c.page) - 1);
		KT_EXPECT_EQ(f.chip.num_chips, 1);
		// Pages above 512 bytes need the large-page command function, because the two chip
		// families take column and page addresses differently.
		KT_EXPECT_TRUE(f.chip.command == (c.page > 512 ? nand_command_lp : nand_command));
		KT_EXPECT_TRUE(f.chip.erase_cmd == single_erase_cmd);
		// The scan has to leave no chip selected.
		KT_EXPECT_EQ(f.selected, -1);
	}

	/* The row's name becomes the device's; large-page options stay only on Samsung chips. */
	KT_EXPECT_STREQ(f.mtd.name, "NAND 32MiB 3,3V 16-bit");
	// Picks rows by position: 4 is the 16-bit Micron chip, 0 the short-ID Samsung one. Reordering
	// the table above changes what these checks mean.
	f.init(cases[4].id);
	f.chip.options |= NAND_OPT_BUS16;
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_EQ(f.chip.options & NAND_OPT_LARGE_PAGE, 0u);
	f.init(cases[0].id);
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_EQ(f.chip.options & NAND_OPT_LARGE_PAGE, NAND_OPT_LARGE_PAGE);
	// The fixture's own read_buf survives the scan, while read_word and wait end up as the layer's
	// functions.
	KT_EXPECT_TRUE(f.chip.read_buf == fake_chip::read_buf);
	KT_EXPECT_TRUE(f.chip.read_word == nand_read_word && f.chip.wait == nand_wait);
	KT_EXPECT_TRUE(f.chip.controller == &f.chip.own_controller);
	KT_EXPECT_EQ(f.chip.command_delay, 20);

	/* With the width found, the 8-bit default accessors give way; a driver's own stay. */
	static const u8 wide[8] = { 0x2c, 0xca, 0x00, 0x55 };
	f.init(wide);
	f.chip.options |= NAND_OPT_BUS_AUTO;
	// Cleared so that the layer has to supply one. The ID byte 0x55 has bit 6 set, meaning 16
	// bits, so the 16-bit version is expected.
	f.chip.write_buf = nullptr;
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_TRUE(f.chip.write_buf == nand_write_buf16);
	KT_EXPECT_TRUE(f.chip.read_buf == fake_chip::read_buf);
}

KTEST(nand_ident, every_table_row_is_found_with_its_name)
{
	int rows = 0;
	for (const nand_flash_dev *t = nand_flash_ids; t->name; t++, rows++) {
		/* The first row of an ID wins, and no ID is listed twice. */
		for (const nand_flash_dev *u = nand_flash_ids; u != t; u++)
			KT_EXPECT_NE(u->id, t->id);
		bool and_row = t->options & NAND_OPT_AND_CHIP;
		// Small-page rows carry the ready-wait flag and, apart from the bus width, nothing else.
		if (t->pagesize == 512)
			KT_EXPECT_EQ(t->options & ~NAND_OPT_BUS16, NAND_OPT_NEED_READY_WAIT);
		else if (!and_row)
			KT_EXPECT_EQ(t->options & ~NAND_OPT_BUS16, 0x1cul);
		char want[32];
		unsigned long mib = t->chipsize;
		// Rebuilds the name from the row's own fields: a chipsize of 512 stays "512MiB", 2048
		// becomes "2GiB". The voltage is taken from the name being tested, so the comparison
		// settles only kind, size and width; the spot checks below pin the voltage for some IDs.
		snprintf(want, sizeof(want), "%s %lu%s %s %s", and_row ? "AND" : "NAND", mib >= 1024 ? mib >> 10 : mib,
			 mib >= 1024 ? "GiB" : "MiB", strstr(t->name, "1,8V") ? "1,8V" : "3,3V",
			 t->options & NAND_OPT_BUS16 ? "16-bit" : "8-bit");
		KT_EXPECT_STREQ(t->name, want);
	}
	// The position checks below depend on this count: indexes run from 0 to 71, and the null name
	// after them ends the loop.
	KT_EXPECT_EQ(rows, 72);
	KT_EXPECT_STREQ(nand_flash_ids[19].name, "NAND 256MiB 3,3V 8-bit");
	KT_EXPECT_EQ(nand_flash_ids[20].id, 0xa2);
	/* The large-page 128MiB rows, where the order is not by column: 0xad comes last. */
	static const int lp128[] = { 0xa1, 0xf1, 0xd1, 0xb1, 0xc1, 0xad };
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(nand_flash_ids[29 + i].id, lp128[i]);
	KT_EXPECT_EQ(nand_flash_ids[70].id, 0x4e);
	KT_EXPECT_STREQ(nand_flash_ids[71].name, "AND 128MiB 3,3V 8-bit");
	KT_EXPECT_EQ(nand_flash_ids[71].options,
		     (unsigned long)(NAND_OPT_AND_CHIP | NAND_OPT_FOUR_PAGE_ARRAY | NAND_OPT_BBT_AUTO_REFRESH));

	/* Spot checks of the ID columns, against the datasheet-style table. */
	static const struct {
		int id;
		const char *name;
	} spots[] = {
		{ 0x33, "NAND 16MiB 1,8V 8-bit" },  { 0x39, "NAND 128MiB 1,8V 8-bit" }, { 0x59, "NAND 128MiB 3,3V 16-bit" },
		{ 0xd0, "NAND 64MiB 3,3V 8-bit" },  { 0xad, "NAND 128MiB 1,8V 16-bit" }, { 0xd3, "NAND 1GiB 3,3V 8-bit" },
		{ 0x2e, "NAND 64GiB 1,8V 16-bit" }, { 0x01, "AND 128MiB 3,3V 8-bit" },
	};
	for (const auto &s : spots) {
		const nand_flash_dev *t = nand_flash_ids;
		// Also stops at the null name, so an ID missing from the table does not send the walk past
		// its end.
		while (t->name && t->id != s.id)
			t++;
		KT_EXPECT_STREQ(t->name, s.name);
	}
	// This entry supplies the name that the unknown-maker case expects in its log line.
	KT_EXPECT_STREQ(nand_manuf_ids[11].name, "Unknown");
	KT_EXPECT_EQ(nand_manuf_ids[11].id, 0);
	KT_EXPECT_STREQ(nand_manuf_ids[8].name, "AMD/Spansion");
}

KTEST(nand_ident, refusals)
{
	static const u8 samsung[8] = { 0xec, 0xd3, 0x51, 0x95, 0x58, 0xec, 0xd3, 0x51 };
	static const u8 unknown_dev[8] = { 0xec, 0x12, 0, 0 };
	static const u8 micron16[8] = { 0x2c, 0xca, 0x00, 0x55 };
	/* 16 KiB pages overrun the working buffers. */
	static const u8 huge_page[8] = { 0xec, 0xd7, 0x94, 0x73, 0x54, 0x42, 0, 0 };
	// A null line means that only the error code and the closing message are checked. The width
	// cases fail in both directions, since the ID and the driver's option must agree. In huge_page
	// the low bits of 0x73 are 3, which gives 2048 << 3 = 16384 bytes per page.
	static const struct {
		const u8 *id;
		bool second_differs;
		u32 options;
		int err;
		const char *line;
	} cases[] = {
		{ samsung, true, 0, -ENODEV, "nand_get_flash_type: second ID read did not match ec,d3 against 00,00\n" },
		{ unknown_dev, false, 0, -ENODEV, nullptr },
		{ micron16, false, 0, -EINVAL, "NAND bus width 8 instead 16 bit\n" },
		{ samsung, false, NAND_OPT_BUS16, -EINVAL, "NAND bus width 16 instead 8 bit\n" },
		{ huge_page, false, 0, -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		f.init(c.id);
		f.second_id_differs = c.second_differs;
		f.chip.options |= c.options;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), c.err);
		if (c.line)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		KT_EXPECT_TRUE(ring_logged_since(mark, "No NAND device found\n"));
		KT_EXPECT_EQ(f.selected, -1);
		// A zero shift shows that the refusal came before the address shifts were filled in.
		KT_EXPECT_EQ(f.chip.page_shift, 0);
	}
	f.init(micron16);
	f.chip.options |= NAND_OPT_SILENT_NO_DEVICE;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), -EINVAL);
	// The silent option drops only the closing message; the line naming the chip still appears,
	// without sizes because the width check refused it first.
	KT_EXPECT_TRUE(ring_logged_since(mark, "NAND device: Manufacturer ID: 0x2c, Chip ID: 0xca (Micron NAND 256MiB 3,3V 16-bit)\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "No NAND device found"));
}

KTEST(nand_ident, onfi_parameter_page_takes_over_a_row_without_page_size)
{
	// By this ID the chip is 256 MiB, while the parameter page says 128 MiB. The size found
	// therefore tells which source the scan used.
	static const u8 id[8] = { 0xec, 0xda, 0x10, 0x95, 0x44 };
	f.init(id);
	f.onfi = true;
	fill_param_page(f.param[0]);
	// Byte 200 is inside the range the CRC covers, so one flipped bit is enough to make the scan
	// move on to copy 1.
	f.param[0][200] ^= 1; /* the first copy is damaged */
	fill_param_page(f.param[1]);
	fill_param_page(f.param[2]);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ONFI param page 1 valid\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "ONFI param page 0 valid"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "ONFI flash detected\n"));
	// The version is stored as major times ten plus minor: revision bit 1 stands for ONFI 1.0,
	// hence 10.
	KT_EXPECT_EQ(f.chip.onfi_version, 10);
	KT_EXPECT_EQ(f.mtd.writesize, 2048u);
	KT_EXPECT_EQ(f.mtd.oobsize, 64u);
	KT_EXPECT_EQ(f.mtd.erasesize, 128u << 10);
	KT_EXPECT_EQ(f.chip.chip_size, 128ull << 20); /* the row says 256 MiB */
	KT_EXPECT_EQ(f.chip.options & NAND_OPT_LARGE_PAGE, 0u);
	KT_EXPECT_STREQ(f.mtd.name, "QN-2G08 TEST");
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(f.chip.onfi_page + 32), "TESTMAKER?");
	KT_EXPECT_TRUE(ring_logged_since(mark, "NAND device: Manufacturer ID: 0xec, Chip ID: 0xda (Samsung QN-2G08 TEST), "
					       "128MiB, page size: 2048, OOB size: 64\n"));

	/* Feature commands go to ONFI chips only. */
	u8 param[4] = { 1, 2, 3, 4 };
	KT_EXPECT_EQ(nand_onfi_set_features(&f.mtd, &f.chip, 1, param), 0);
	// With the fail bit in the chip's status, the same call that just succeeded must report an I/O
	// error.
	f.status |= NAND_STATUS_FAIL;
	KT_EXPECT_EQ(nand_onfi_set_features(&f.mtd, &f.chip, 1, param), -EIO);
	// Zero marks the chip as not ONFI, and both feature calls then refuse with -EINVAL.
	f.chip.onfi_version = 0;
	KT_EXPECT_EQ(nand_onfi_get_features(&f.mtd, &f.chip, 1, param), -EINVAL);
	KT_EXPECT_EQ(nand_onfi_set_features(&f.mtd, &f.chip, 1, param), -EINVAL);

	/* Three bad copies: no ONFI, and the row's geometry from the extended ID. */
	f.init(id);
	f.onfi = true;
	mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "ONFI flash detected"));
	KT_EXPECT_EQ(f.chip.chip_size, 256ull << 20);
	KT_EXPECT_EQ(f.chip.onfi_version, 0);

	/* An unknown revision is refused. */
	f.init(id);
	f.onfi = true;
	for (auto &p : f.param) {
		fill_param_page(p);
		// The checksum is valid for this page, so the revision alone causes the refusal. The scan
		// still succeeds, with the 256 MiB of the ID row.
		p[4] = 0x01;
		p[254] = 0xed; /* CRC of this variant, from the reference script */
		p[255] = 0x62;
	}
	mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "nand_flash_detect_onfi: unsupported ONFI version: 1\n"));
	KT_EXPECT_EQ(f.chip.chip_size, 256ull << 20);
}

/* Sizes from the chip itself: each must be a power of two the page and chip addressing can hold. */
KTEST(nand_ident, onfi_geometry_that_cannot_be_addressed_is_refused)
{
	static const u8 id[8] = { 0xec, 0xda, 0x10, 0x95, 0x44 };
	static const struct {
		const char *what;
		// Byte offset in the parameter page and number of bytes replaced. For 700 spare bytes,
		// field 84 and width 2 store 0x02bc as bc 02.
		int field, width;
		u32 value;
		u8 crc[2]; /* from the reference script */
	} cases[] = {
		{ "no page data", 80, 4, 0, { 0xf9, 0x27 } },
		{ "3000-byte pages", 80, 4, 3000, { 0x02, 0xaa } },
		{ "700 spare bytes", 84, 2, 700, { 0x04, 0x83 } },
		{ "no pages per block", 92, 4, 0, { 0xec, 0xb9 } },
		{ "a block past 32 bits", 92, 4, 0x80000000, { 0xef, 0x9f } },
		{ "1000 blocks", 96, 4, 1000, { 0x6a, 0x6c } },
		{ "no logical units", 100, 1, 0, { 0xec, 0x10 } },
	};
	for (const auto &c : cases) {
		pr_info("nand_ident case: %s\n", c.what);
		f.init(id);
		f.onfi = true;
		for (auto &p : f.param) {
			fill_param_page(p);
			for (int i = 0; i < c.width; i++)
				p[c.field + i] = u8(c.value >> (8 * i));
			// A matching CRC gets the page accepted, so the error comes from the geometry check.
			// The "ONFI flash detected" line below confirms that order.
			p[254] = c.crc[0];
			p[255] = c.crc[1];
		}
		u64 mark = ring_mark();
		// Once the parameter page is accepted, bad sizes fail the scan; it does not fall back to
		// the ID row's geometry.
		KT_EXPECT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, "ONFI flash detected\n"));
		KT_EXPECT_TRUE(ring_logged_since(mark, "No NAND device found\n"));
		KT_EXPECT_EQ(f.chip.page_shift, 0);
		KT_EXPECT_EQ(f.selected, -1);
	}

	/* The largest chip it takes: 2^24 blocks of 64 pages on two units, 2^31 pages. */
	f.init(id);
	f.onfi = true;
	for (auto &p : f.param) {
		fill_param_page(p);
		p[99] = 1; /* blocks per unit 0x01000000 */
		// The base page stores 1024 as 00 04 00 00, so the lower bytes have to be cleared or 0x400
		// would be added to the block count.
		p[96] = 0;
		p[97] = 0;
		p[98] = 0;
		p[100] = 2;
		p[254] = 0x74; /* from the reference script */
		p[255] = 0x34;
	}
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 1, nullptr), 0);
	KT_EXPECT_EQ(f.chip.chip_size, 1ull << 42);
	// 2^31 pages give a mask of 2^31 - 1, the largest value a 32-bit int holds. With 2048-byte
	// pages the size is 2^31 * 2^11 = 2^42.
	KT_EXPECT_EQ(f.chip.page_mask, 0x7fffffff);
	KT_EXPECT_EQ(f.chip.chip_shift, 42);
	KT_EXPECT_EQ(f.mtd.size, 1ull << 42);
}

KTEST(nand_ident, chip_array_stops_at_the_first_other_id)
{
	static const u8 id[8] = { 0xec, 0xd3, 0x51, 0x95, 0x58, 0xec, 0xd3, 0x51 };
	f.init(id);
	f.chips = 4;
	// Only the third chip differs. The fourth matches the first again but is not counted, because
	// the chips have to be consecutive.
	f.id[2][1] = 0xdc;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 4, nullptr), 0);
	KT_EXPECT_EQ(f.chip.num_chips, 2);
	KT_EXPECT_EQ(f.mtd.size, 2ull << 30);
	KT_EXPECT_TRUE(ring_logged_since(mark, "2 NAND chips detected\n"));
	// The shift describes one chip of 1 GiB, not the whole array of 2 GiB.
	KT_EXPECT_EQ(f.chip.chip_shift, 30);
	KT_EXPECT_EQ(f.selected, -1);

	/* Another maker: both ID bytes are still read before it stops. */
	f.init(id);
	f.chips = 4;
	f.id[2][0] = 0x98;
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 4, nullptr), 0);
	KT_EXPECT_EQ(f.chip.num_chips, 2);
	KT_EXPECT_EQ(f.id_pos, 2);

	// One chip is fitted although the caller allows four: the scan succeeds and prints no array
	// message.
	f.init(id);
	mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 4, nullptr), 0);
	KT_EXPECT_EQ(f.chip.num_chips, 1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "NAND chips detected"));
}

/* The tables kept per chip (bad-block table pages and versions, erase refreshes) hold eight. */
KTEST(nand_ident, more_than_eight_chips_overran_the_per_chip_tables)
{
	static const u8 id[8] = { 0xec, 0xd3, 0x51, 0x95, 0x58, 0xec, 0xd3, 0x51 };
	f.init(id);
	f.chips = 10;
	u64 mark = ring_mark();
	// Both the caller's limit and the fitted chips exceed the tables, and the scan must succeed
	// with the count cut to NAND_MAX_CHIPS.
	KT_ASSERT_EQ(nand_scan_ident(&f.mtd, 10, nullptr), 0);
	KT_EXPECT_EQ(f.chip.num_chips, NAND_MAX_CHIPS);
	// Widened before the shift, since eight times 2^30 is 2^33 and does not fit 32 bits.
	KT_EXPECT_EQ(f.mtd.size, u64(NAND_MAX_CHIPS) << 30);
	KT_EXPECT_TRUE(ring_logged_since(mark, "8 NAND chips detected\n"));
	KT_EXPECT_EQ(f.selected, -1);
}

/* A controller driver module scans with these. */
KTEST(nand_ident, scanning_and_the_tables_are_exported)
{
	// A further symbol that driver modules need must be added here to be checked.
	static const offered_symbol calls[] = {
		OFFERED(nand_scan),
		OFFERED(nand_scan_ident),
		OFFERED(nand_flash_ids),
		OFFERED(nand_manuf_ids),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

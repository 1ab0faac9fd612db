/*
 * Runs the second half of a NAND scan, nand_scan_tail, on one shared fake chip and checks what it
 * leaves in the chip, its ECC description and the mtd_info. A scan starts with identify(), which
 * loads the ID bytes and runs nand_scan_ident. The test then fills in the fields that a controller
 * driver would choose, and the tail turns them into step counts, hooks and a layout, or refuses
 * them. Those choices have to be made between the two halves, because the tail is what reads them.
 * nand_release ends a scan, including a refused one.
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

// Shared by the tests that scan, so a scan begins with identify() instead of building on what the
// previous case left.
fake_chip f;

// Scans as 2048-byte pages with the 64-byte OOB layout; the ECC mode cases build on it.
const u8 slc_2k[8] = { 0xec, 0xd3, 0x51, 0x95, 0x58, 0xec, 0xd3, 0x51 };
const u8 mlc_2k[8] = { 0xec, 0xd3, 0x5d, 0x95, 0x58, 0xec, 0xd3, 0x5d };
// The bytes not listed are zero. Pages are 512 bytes here, so a 1024-byte ECC step cannot fit.
const u8 small_512[8] = { 0xec, 0x76 };
// Its 224 OOB bytes match no default layout, which the first error row relies on.
const u8 hynix_224[8] = { 0xad, 0xd5, 0x14, 0x35, 0x44, 0x41 };
// With 256-byte software steps this makes 4096 / 256 = 16 steps of 3 code bytes, 48 in all, more
// than the layout takes.
const u8 sw_4k[8] = { 0xec, 0xd3, 0x51, 0x12, 0x58, 0xec, 0xd3, 0x51 }; /* 4096-byte pages, 64 OOB bytes */

// These hooks compute nothing and report no corrected bits: the tests look at which hooks end up
// installed, not at data.
void hw_enable(mtd_info *, int) {}
int hw_calculate(mtd_info *, const u8 *, u8 *) { return 0; }
int hw_correct(mtd_info *, u8 *, u8 *, u8 *) { return 0; }
// Just its address matters: a test plants it to see software mode replace it.
int own_read_page(mtd_info *, nand_chip *, u8 *, int, int) { return 0; }

// Without these three hooks the hardware modes are refused, as the "without engine" rows show.
// Call it between identify() and nand_scan_tail().
void engine(nand_ecc &ecc)
{
	ecc.hw_enable = hw_enable;
	ecc.calculate = hw_calculate;
	ecc.correct = hw_correct;
}

// Scans for a single chip and passes no ID table of its own. The result is that of
// nand_scan_ident, 0 on success; the ECC fields are still the caller's to set.
int identify(const u8 *id)
{
	f.init(id);
	return nand_scan_ident(&f.mtd, 1, nullptr);
}

} // namespace

// Each row is a driver mistake that the tail must answer with -EINVAL. The sizes follow from steps
// times bytes: 2048 / 512 gives 4 steps, so 10 bytes a step need 40 and 20 need 80. A step of 768
// does not divide 2048, and a step of 0 gives no count at all.
KTEST(nand_setup, driver_configuration_errors_stop_the_scan)
{
	static const struct {
		const char *what;
		const u8 *id;
		int mode, size, strength, bytes;
		bool with_engine;
		u32 bbt_options;
		// Null for the row that is judged by its return value and the missing read hook alone.
		const char *line;
	} cases[] = {
		{ "no layout for the OOB size", hynix_224, NAND_ECC_SOFTWARE, 0, 0, 0, false, 0,
		  "No oob scheme defined for oobsize 224\n" },
		{ "BCH", slc_2k, NAND_ECC_SOFTWARE_BCH, 0, 0, 0, false, 0, "CONFIG_MTD_ECC_BCH not enabled\n" },
		{ "unknown mode", slc_2k, 9, 0, 0, 0, false, 0, "Invalid NAND_ECC_MODE 9\n" },
		{ "hardware without engine", slc_2k, NAND_ECC_HARDWARE, 512, 4, 0, false, 0,
		  "No ECC functions supplied; hardware ECC not possible\n" },
		{ "OOB first without engine", slc_2k, NAND_ECC_HARDWARE_OOB_FIRST, 512, 4, 0, false, 0,
		  "No ECC functions supplied; hardware ECC not possible\n" },
		{ "syndrome without engine", slc_2k, NAND_ECC_HARDWARE_SYNDROME, 512, 4, 0, false, 0,
		  "No ECC functions supplied; hardware ECC not possible\n" },
		{ "hardware without strength", slc_2k, NAND_ECC_HARDWARE, 512, 0, 0, true, 0,
		  "Driver must set ecc.strength when using hardware ECC\n" },
		{ "steps that do not fill the page", slc_2k, NAND_ECC_HARDWARE, 768, 1, 0, true, 0,
		  "Invalid ECC parameters\n" },
		{ "no step size", slc_2k, NAND_ECC_HARDWARE, 0, 1, 3, true, 0, "Invalid ECC parameters\n" },
		/* Codes past the layout's positions once landed on OOB byte 0, the bad-block marker. */
		{ "software codes past the layout", sw_4k, NAND_ECC_SOFTWARE, 0, 0, 0, false, 0,
		  "48 ECC bytes do not fit the OOB layout\n" },
		{ "hardware codes past the layout", slc_2k, NAND_ECC_HARDWARE, 512, 4, 10, true, 0,
		  "40 ECC bytes do not fit the OOB layout\n" },
		{ "syndrome chunks past the OOB area", slc_2k, NAND_ECC_HARDWARE_SYNDROME, 512, 4, 20, true, 0,
		  "80 ECC bytes do not fit the OOB layout\n" },
		{ "no OOB markers and no flash table", slc_2k, NAND_ECC_SOFTWARE, 0, 0, 0, false, BBT_NO_OOB_MARKER,
		  nullptr },
	};
	for (const auto &c : cases) {
		pr_info("nand_setup case: %s\n", c.what);
		KT_ASSERT_EQ(identify(c.id), 0);
		f.chip.ecc.mode = c.mode;
		f.chip.ecc.size = c.size;
		f.chip.ecc.strength = c.strength;
		f.chip.ecc.bytes = c.bytes;
		// Added to the options that identification chose, not put in their place.
		f.chip.bbt_options |= c.bbt_options;
		if (c.with_engine)
			engine(f.chip.ecc);
		// Taken after identify(), so a message from the first half cannot satisfy the check.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(nand_scan_tail(&f.mtd), -EINVAL);
		if (c.line)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		// A refused chip must not look usable: the read operation is still unset.
		KT_EXPECT_TRUE(f.mtd.read == nullptr);
		// Release has to cope with a chip whose setup stopped partway.
		nand_release(&f.mtd);
	}
}

KTEST(nand_setup, software_ecc_on_large_pages)
{
	KT_ASSERT_EQ(identify(slc_2k), 0);
	f.chip.ecc.mode = NAND_ECC_SOFTWARE;
	f.chip.ecc.read_page = own_read_page; /* software mode installs its own regardless */
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	const nand_ecc &ecc = f.chip.ecc;
	// 2048 / 256 = 8 steps of 3 bytes, which gives the total of 24 below.
	KT_EXPECT_EQ(ecc.steps, 8);
	KT_EXPECT_EQ(ecc.size, 256);
	KT_EXPECT_EQ(ecc.bytes, 3);
	KT_EXPECT_EQ(ecc.total, 24);
	KT_EXPECT_EQ(ecc.strength, 1);
	KT_EXPECT_TRUE(ecc.read_page == nand_read_page_swecc);
	KT_EXPECT_TRUE(ecc.read_oob_raw == nand_read_oob_std && ecc.write_oob_raw == nand_write_oob_std);
	KT_EXPECT_TRUE(ecc.layout == &nand_oob_64);
	// 2048 >> 2 = 512, the subpage size checked next.
	KT_EXPECT_EQ(f.mtd.subpage_shift, 2);
	KT_EXPECT_EQ(f.chip.subpage_size, 512);
	KT_EXPECT_TRUE(f.chip.options & NAND_OPT_SUBPAGE_READ);
	// These 38 bytes and the 24 ECC bytes make 62 of the 64; the remaining two are not offered to
	// users.
	KT_EXPECT_EQ(f.mtd.oobavail, 38u);
	KT_EXPECT_EQ(nand_oob_64.oobavail, 38u);
	KT_EXPECT_EQ(f.mtd.type, MTD_TYPE_NAND);
	KT_EXPECT_EQ(f.mtd.flags, MTD_FLAG_WRITEABLE);
	KT_EXPECT_EQ(f.mtd.writebufsize, 2048u);
	KT_EXPECT_EQ(f.mtd.ecc_strength, 1u);
	// The test set no threshold, so it follows the ECC strength.
	KT_EXPECT_EQ(f.mtd.bitflip_threshold, 1u);
	KT_EXPECT_TRUE(f.mtd.ecc_layout == &nand_oob_64);
	KT_EXPECT_TRUE(f.mtd.read == nand_read && f.mtd.write_oob == nand_write_oob && f.mtd.erase == nand_erase);
	KT_EXPECT_TRUE(f.mtd.lock == nullptr && f.mtd.point == nullptr);
	KT_EXPECT_TRUE(f.chip.write_page == nand_write_page);
	KT_EXPECT_EQ(f.chip.state, int(CHIP_READY));
	KT_EXPECT_EQ(f.chip.cached_page, -1);
	// The OOB buffer follows directly after one page of data in the same allocation.
	KT_EXPECT_TRUE(f.chip.oob_buf == f.chip.bufs->databuf + 2048);
	nand_release(&f.mtd);
	KT_EXPECT_NULL(f.chip.bufs);

	/* Multi-level cells keep whole-page programming. */
	KT_ASSERT_EQ(identify(mlc_2k), 0);
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	KT_EXPECT_EQ(f.mtd.subpage_shift, 0);
	KT_EXPECT_EQ(f.chip.subpage_size, 2048);
	// Compared for equality, so a further table option would fail the test too.
	KT_EXPECT_EQ(f.chip.bbt_options, BBT_SCAN_LAST_PAGE);
	nand_release(&f.mtd);

	/* The layer's buffers are not the driver's to lose, nor the driver's the layer's. */
	static nand_bufs own;
	KT_ASSERT_EQ(identify(slc_2k), 0);
	// The ROM option is there for the flags check below, where the writeable flag must be missing.
	f.chip.options |= NAND_OPT_OWN_BUFFERS | NAND_OPT_ROM;
	f.chip.bufs = &own;
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	KT_EXPECT_TRUE(f.chip.oob_buf == own.databuf + 2048);
	KT_EXPECT_EQ(f.mtd.flags, 0u);
	nand_release(&f.mtd);
	KT_EXPECT_TRUE(f.chip.bufs == &own);
}

KTEST(nand_setup, hardware_modes_and_their_fallbacks)
{
	/* 512-byte steps on 2048-byte pages, strength 4. */
	KT_ASSERT_EQ(identify(slc_2k), 0);
	f.chip.ecc.mode = NAND_ECC_HARDWARE;
	f.chip.ecc.size = 512;
	f.chip.ecc.bytes = 6;
	f.chip.ecc.strength = 4;
	engine(f.chip.ecc);
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	// 2048 / 512 = 4 steps of 6 bytes, again 24 ECC bytes, which fit the layout.
	KT_EXPECT_EQ(f.chip.ecc.steps, 4);
	KT_EXPECT_EQ(f.chip.ecc.total, 24);
	KT_EXPECT_EQ(f.mtd.bitflip_threshold, 4u);
	KT_EXPECT_TRUE(f.chip.ecc.read_page == nand_read_page_hwecc && f.chip.ecc.write_page == nand_write_page_hwecc);
	KT_EXPECT_TRUE(f.chip.ecc.read_oob == nand_read_oob_std);
	KT_EXPECT_FALSE(f.chip.options & NAND_OPT_SUBPAGE_READ);
	nand_release(&f.mtd);

	/* A driver's own threshold stays; OOB-first reads keep their reader. */
	KT_ASSERT_EQ(identify(slc_2k), 0);
	f.chip.ecc.mode = NAND_ECC_HARDWARE_OOB_FIRST;
	f.chip.ecc.size = 512;
	f.chip.ecc.bytes = 6;
	f.chip.ecc.strength = 4;
	// Set before the tail, which fills in the strength, here 4, just when no threshold was chosen.
	f.mtd.bitflip_threshold = 3;
	engine(f.chip.ecc);
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	KT_EXPECT_EQ(f.mtd.bitflip_threshold, 3u);
	KT_EXPECT_TRUE(f.chip.ecc.read_page == nand_read_page_hwecc_oob_first);
	nand_release(&f.mtd);

	/* Syndrome mode with the layer's interleaving. */
	KT_ASSERT_EQ(identify(slc_2k), 0);
	f.chip.ecc.mode = NAND_ECC_HARDWARE_SYNDROME;
	f.chip.ecc.size = 512;
	// Four steps make 40 bytes. Plain hardware mode refuses that total in the error rows, but
	// syndrome codes are held against the whole 64-byte OOB area.
	f.chip.ecc.bytes = 10;
	f.chip.ecc.strength = 4;
	engine(f.chip.ecc);
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	KT_EXPECT_TRUE(f.chip.ecc.read_page == nand_read_page_syndrome);
	KT_EXPECT_TRUE(f.chip.ecc.write_page_raw == nand_write_page_raw_syndrome);
	KT_EXPECT_TRUE(f.chip.ecc.read_oob_raw == nand_read_oob_syndrome);
	nand_release(&f.mtd);

	/* Steps larger than the page: software ECC after the warning. */
	KT_ASSERT_EQ(identify(small_512), 0);
	f.chip.ecc.mode = NAND_ECC_HARDWARE;
	f.chip.ecc.size = 1024;
	f.chip.ecc.strength = 8;
	engine(f.chip.ecc);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "1024 byte HW ECC not possible on 512 byte page size, fallback to SW ECC\n"));
	// The mode itself is rewritten, and the strength of 8 asked for drops to 1.
	KT_EXPECT_EQ(f.chip.ecc.mode, NAND_ECC_SOFTWARE);
	KT_EXPECT_EQ(f.chip.ecc.size, 256);
	KT_EXPECT_EQ(f.chip.ecc.steps, 2);
	KT_EXPECT_EQ(f.chip.ecc.strength, 1);
	KT_EXPECT_TRUE(f.chip.ecc.calculate == nand_calculate_ecc);
	KT_EXPECT_TRUE(f.chip.ecc.layout == &nand_oob_16);
	KT_EXPECT_EQ(f.mtd.oobavail, 8u);
	KT_EXPECT_EQ(f.mtd.subpage_shift, 1);
	KT_EXPECT_FALSE(f.chip.options & NAND_OPT_SUBPAGE_READ);
	nand_release(&f.mtd);

	/* No ECC: one step of the whole page, no bytes, no strength; a driver's own hook stays. */
	KT_ASSERT_EQ(identify(slc_2k), 0);
	f.chip.ecc.mode = NAND_ECC_NONE;
	f.chip.ecc.read_oob = nand_read_oob_syndrome;
	mark = ring_mark();
	KT_ASSERT_EQ(nand_scan_tail(&f.mtd), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NAND_ECC_NONE selected by board driver. This is not recommended!\n"));
	KT_EXPECT_EQ(f.chip.ecc.steps, 1);
	KT_EXPECT_EQ(f.chip.ecc.size, 2048);
	KT_EXPECT_EQ(f.chip.ecc.total, 0);
	KT_EXPECT_EQ(f.mtd.ecc_strength, 0u);
	KT_EXPECT_TRUE(f.chip.ecc.read_page == nand_read_page_raw);
	KT_EXPECT_TRUE(f.chip.ecc.write_oob == nand_write_oob_std);
	KT_EXPECT_TRUE(f.chip.ecc.read_oob == nand_read_oob_syndrome);
	// The raw variant follows the driver's read_oob, not the standard one.
	KT_EXPECT_TRUE(f.chip.ecc.read_oob_raw == nand_read_oob_syndrome);
	KT_EXPECT_EQ(f.mtd.subpage_shift, 0);
	nand_release(&f.mtd);
}

// No tail runs here: the wrappers read ecc.size directly, so setting it to 512 is enough.
KTEST(nand_setup, hamming_wrappers_take_the_chips_step_size)
{
	KT_ASSERT_EQ(identify(slc_2k), 0);
	alignas(4) static u8 step[512];
	u8 code[3];
	/* 512-byte steps: a vector from the reference script. */
	f.chip.ecc.size = 512;
	static const u8 seed3[3] = { 0xf3, 0x03, 0xff };
	u32 seed = 3;
	for (auto &b : step) {
		seed = seed * 1103515245 + 12345;
		b = u8(seed >> 16);
	}
	KT_EXPECT_EQ(nand_calculate_ecc(&f.mtd, step, code), 0);
	KT_EXPECT_MEMEQ(code, seed3, 3);
	// Byte 300 lies in the second half of the step, so code that covered 256 bytes would miss this
	// flip.
	step[300] ^= 0x80;
	u8 calc[3];
	nand_calculate_ecc(&f.mtd, step, calc);
	// The result counts corrected bits, and the repair is made in the buffer; the recalculated
	// code below proves it.
	KT_EXPECT_EQ(nand_correct_data(&f.mtd, step, code, calc), 1);
	nand_calculate_ecc(&f.mtd, step, calc);
	KT_EXPECT_MEMEQ(calc, seed3, 3);
}

/* A controller driver in a module completes its chip after identifying it, and releases it. */
KTEST(nand_setup, completion_and_release_are_offered_to_modules)
{
	static const offered_symbol calls[] = { OFFERED(nand_scan_tail), OFFERED(nand_release) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/*
 * Drives the NAND layer against the fixture's fake chip and checks the cycles it latches, how long
 * it waits for a busy chip, and where page data, ECC codes and OOB bytes land. The tests share one
 * static chip, and each of them wipes and scans it anew through bring_up or bring_up_engine before
 * using it. The chip decodes latched cycles into a page and column, and buffer transfers then hit
 * its stored pages. The tests compare that storage, the cycle and transfer logs, the return values
 * and the ECC counters, and flip stored bits between a write and a read to provoke corrections.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include "tests/drivers/mtd/nand/nand_fixture.h"
#include "tests/ktest/log_text.h"

using nand_fixture::fake_chip;
using nand_fixture::latch;

namespace {

// Static storage starts zeroed, so chip.bufs is null before the first bring-up and nothing is
// released then.
fake_chip f;

// Data value of a call that latches no byte. With the change bit set, it makes the fake chip
// decode the address bytes gathered so far.
constexpr int END = NAND_CMD_NONE;

/* Scans a chip of these ID bytes (software ECC unless told otherwise) and takes its geometry. */
bool bring_up(const u8 *id, int mode = NAND_ECC_SOFTWARE)
{
	// The release has to come before init, which clears the whole fixture and with it the pointers
	// to what the last scan set up.
	if (f.chip.bufs)
		nand_release(&f.mtd);
	f.init(id);
	// Set after init, which would clear it, and before the scan, whose tail step works from the
	// mode.
	f.chip.ecc.mode = mode;
	if (nand_scan_ident(&f.mtd, 1, nullptr) || nand_scan_tail(&f.mtd))
		return false;
	// Until this call the storage is addressed as a large-page chip, which init assumes. A
	// small-page ID needs the switch, or its column and OOB offsets would be decoded wrongly.
	f.follow_geometry();
	// Drops the cycles of the scan itself, so that log[0] is the first cycle a test causes.
	f.reset_log();
	return true;
}

// Capacity decides the number of page address bytes. 64 MiB in 512-byte pages is 131072 pages and
// takes three bytes, while 32 MiB is 65536 pages and fits in two. With 2048-byte pages the same
// step lies between 128 and 256 MiB. ID bytes not listed are zero.
const u8 small_64m[8] = { 0xec, 0x76 };
const u8 small_32m[8] = { 0xec, 0x75 };
const u8 large_128m[8] = { 0xec, 0xf1, 0x00, 0x15 };
const u8 large_256m[8] = { 0xec, 0xda, 0x10, 0x95 };
const u8 large_1g[8] = { 0xec, 0xd3, 0x51, 0x95, 0x58, 0xec, 0xd3, 0x51 };

/* The page the reference script codes: the same generator, seed 7. */
alignas(4) u8 page_data[2048], readback[2048];

// Fills the buffer from a linear congruential generator, taking bits 16 to 23 of each state. The
// result depends on the seed alone, so page_data must be filled with seed 7 wherever
// reference_codes is compared.
void fill_pattern(u8 *buf, int n, u32 seed)
{
	for (int i = 0; i < n; i++) {
		seed = seed * 1103515245 + 12345;
		buf[i] = u8(seed >> 16);
	}
}

/* Its eight 256-byte steps' codes, from the reference script (python3). */
const u8 reference_codes[24] = { 0x9a, 0xaa, 0x6b, 0x9a, 0x66, 0x5b, 0xcf, 0xfc, 0x3f, 0x66, 0xa5, 0x57,
				 0x3c, 0xc3, 0x0f, 0xcf, 0x30, 0xc3, 0xfc, 0xcc, 0xcf, 0x96, 0x66, 0x97 };

// Programs page_data through the layer's whole-page path. The OOB buffer is set to 0xff first,
// because programming a 1 leaves a stored bit alone: only the ECC bytes then change the OOB area.
int write_page(int page)
{
	memset(f.chip.oob_buf, 0xff, f.mtd.oobsize);
	return f.chip.write_page(&f.mtd, &f.chip, page_data, 0, page, 0, 0);
}

// Reads a page through the ECC mode's own hook and returns what the hook returns. The hook expects
// the read command to have been sent already, and the cleared buffer keeps an earlier read from
// passing for this one.
int read_page(int page)
{
	memset(readback, 0, sizeof(readback));
	f.chip.command(&f.mtd, NAND_CMD_READ0, 0, page);
	return f.chip.ecc.read_page(&f.mtd, &f.chip, readback, 0, page);
}

} // namespace

// In the wanted cycles 0x80 in ctrl marks a change of the control lines, so it is set on the first
// cycle of a run and clear on those that follow. Addresses go out low byte first: page 0x12345
// becomes 0x45, 0x23, 0x01. A small-page column of 300 is sent as 44 after command 0x01, which
// selects the second 256 bytes. A large-page OOB column of 2 becomes 2048 + 2 = 0x802, sent as
// 0x02, 0x08.
KTEST(nand_cmd, address_cycles_follow_page_and_chip_size)
{
	static const struct {
		const char *what;
		const u8 *id;
		unsigned cmd;
		int column, page;
		latch want[10];
	} cases[] = {
		{ "small-page program of the OOB area", small_64m, NAND_CMD_SEQIN, 512, 0x12345,
		  { { 0x50, 0x83 }, { 0x80, 0x03 }, { 0x00, 0x85 }, { 0x45, 0x05 }, { 0x23, 0x05 }, { 0x01, 0x05 }, { END, 0x81 } } },
		{ "small-page program at column 300", small_64m, NAND_CMD_SEQIN, 300, 0x12345,
		  { { 0x01, 0x83 }, { 0x80, 0x03 }, { 44, 0x85 }, { 0x45, 0x05 }, { 0x23, 0x05 }, { 0x01, 0x05 }, { END, 0x81 } } },
		{ "small-page program at column 10", small_32m, NAND_CMD_SEQIN, 10, 0x1234,
		  { { 0x00, 0x83 }, { 0x80, 0x03 }, { 10, 0x85 }, { 0x34, 0x05 }, { 0x12, 0x05 }, { END, 0x81 } } },
		{ "32 MiB small page: two page bytes", small_32m, NAND_CMD_READ0, 0, 0x1234,
		  { { 0x00, 0x83 }, { 0x00, 0x85 }, { 0x34, 0x05 }, { 0x12, 0x05 }, { END, 0x81 } } },
		{ "small-page erase: page bytes only", small_64m, NAND_CMD_ERASE1, -1, 0x20020,
		  { { 0x60, 0x83 }, { 0x20, 0x85 }, { 0x00, 0x05 }, { 0x02, 0x05 }, { END, 0x81 } } },
		{ "128 MiB large page: two page bytes", large_128m, NAND_CMD_READ0, 0x804, 0x1234,
		  { { 0x00, 0x83 }, { 0x04, 0x85 }, { 0x08, 0x05 }, { 0x34, 0x05 }, { 0x12, 0x05 }, { END, 0x81 }, { 0x30, 0x83 }, { END, 0x81 } } },
		{ "256 MiB large page: three", large_256m, NAND_CMD_READ0, 0, 0x12345,
		  { { 0x00, 0x83 }, { 0x00, 0x85 }, { 0x00, 0x05 }, { 0x45, 0x05 }, { 0x23, 0x05 }, { 0x01, 0x05 }, { END, 0x81 }, { 0x30, 0x83 }, { END, 0x81 } } },
		{ "large-page OOB read is a read past the data", large_128m, NAND_CMD_READOOB, 2, 5,
		  { { 0x00, 0x83 }, { 0x02, 0x85 }, { 0x08, 0x05 }, { 0x05, 0x05 }, { 0x00, 0x05 }, { END, 0x81 }, { 0x30, 0x83 }, { END, 0x81 } } },
		{ "random output", large_128m, NAND_CMD_RNDOUT, 512, -1,
		  { { 0x05, 0x83 }, { 0x00, 0x85 }, { 0x02, 0x05 }, { END, 0x81 }, { 0xe0, 0x83 }, { END, 0x81 } } },
		{ "status: no address", large_128m, NAND_CMD_STATUS, -1, -1, { { 0x70, 0x83 }, { END, 0x81 } } },
	};
	for (const auto &c : cases) {
		pr_info("nand_cmd case: %s\n", c.what);
		KT_ASSERT_TRUE(bring_up(c.id));
		f.chip.command(&f.mtd, c.cmd, c.column, c.page);
		int n = 0;
		// Entries left out of the table are zero, and real cycles have a nonzero ctrl, so the
		// first zero ctrl ends the list.
		while (n < 10 && c.want[n].ctrl)
			n++;
		KT_EXPECT_EQ(f.nlog, n);
		for (int i = 0; i < n && i < f.nlog; i++) {
			KT_EXPECT_EQ(f.log[i].data, c.want[i].data);
			KT_EXPECT_EQ(f.log[i].ctrl, c.want[i].ctrl);
		}
	}
}

KTEST(nand_cmd, reset_without_ready_line_waits_for_the_status_bit)
{
	static const u8 *const ids[] = { small_64m, large_128m };
	for (const u8 *id : ids) {
		KT_ASSERT_TRUE(bring_up(id));
		// The status command restarts the chip's count of status reads. Reads one to three then
		// show busy and the fourth shows ready, hence the four expected below.
		f.busy_reads = 3;
		f.chip.command(&f.mtd, NAND_CMD_RESET, -1, -1);
		static const latch want[] = { { 0xff, 0x83 }, { END, 0x81 }, { 0x70, 0x83 }, { END, 0x81 } };
		KT_ASSERT_EQ(f.nlog, 4);
		for (int i = 0; i < 4; i++) {
			KT_EXPECT_EQ(f.log[i].data, want[i].data);
			KT_EXPECT_EQ(f.log[i].ctrl, want[i].ctrl);
		}
		KT_EXPECT_EQ(f.status_reads, 4);

		/* A chip that never gets ready does not hold the reset for ever. */
		f.busy_reads = 1 << 30;
		f.chip.command(&f.mtd, NAND_CMD_RESET, -1, -1);
		KT_EXPECT_LE(f.status_reads, 21);
		KT_EXPECT_GE(f.status_reads, 2);
	}
}

// Keeps the chip busy for good, so that nand_wait runs into its limit, and measures that limit in
// jiffies for a program and for an erase.
KTEST(nand_cmd, wait_allows_erase_more_time_than_program)
{
	kt_expect_warning("nand_wait");
	KT_ASSERT_TRUE(bring_up(large_1g));
	f.busy_reads = 1 << 30;
	static const int states[] = { CHIP_WRITING, CHIP_ERASING };
	for (int state : states) {
		f.chip.state = state;
		/* The clock ticks only with interrupts on. */
		local_irq_enable();
		unsigned long start = jiffies;
		int status = nand_wait(&f.mtd, &f.chip);
		unsigned long took = jiffies - start;
		local_irq_disable();
		// A wait that timed out returns the last status read, with the ready bit still clear.
		KT_EXPECT_EQ(status & NAND_STATUS_READY, 0);
		if (state == CHIP_ERASING) {
			// The lower bound shows that the longer erase limit was used; the upper one leaves
			// room for ticks and polling.
			KT_EXPECT_GE(took, msecs_to_jiffies(400));
			KT_EXPECT_LT(took, msecs_to_jiffies(500));
		} else {
			KT_EXPECT_GE(took, msecs_to_jiffies(20));
			KT_EXPECT_LT(took, msecs_to_jiffies(100));
		}
	}
	f.chip.state = CHIP_READY;

	/* Erasing an AND chip asks for the status of all planes. */
	f.busy_reads = 0;
	f.chip.state = CHIP_ERASING;
	f.chip.options |= NAND_OPT_AND_CHIP;
	f.reset_log();
	KT_EXPECT_EQ(nand_wait(&f.mtd, &f.chip), NAND_STATUS_READY | NAND_STATUS_WP);
	// The first cycle logged is the multi-plane status command, 0x71, in place of the usual 0x70.
	KT_EXPECT_EQ(f.log[0].data, 0x71);
	f.chip.state = CHIP_READY;
}

// The page is coded as eight 256-byte steps of three bytes each, and the 24 code bytes take the
// end of the 64-byte OOB area, from offset 40.
KTEST(nand_cmd, software_ecc_page_round_trip_and_correction)
{
	KT_ASSERT_TRUE(bring_up(large_1g));
	fill_pattern(page_data, 2048, 7);
	KT_ASSERT_EQ(write_page(3), 0);
	KT_EXPECT_MEMEQ(f.store[3], page_data, 2048);
	KT_EXPECT_MEMEQ(f.store[3] + 2048 + 40, reference_codes, 24);
	for (int i = 0; i < 40; i++)
		KT_EXPECT_EQ(f.store[3][2048 + i], 0xff);
	KT_EXPECT_EQ(f.log[0].data, NAND_CMD_SEQIN);

	KT_EXPECT_EQ(read_page(3), 0);
	KT_EXPECT_MEMEQ(readback, page_data, 2048);

	/* One flipped bit: repaired and counted. */
	mtd_ecc_stats before = f.mtd.ecc_stats;
	// Byte 712 lies in step 2. The read repairs only the caller's buffer, so the flip stays in the
	// store and is corrected again by the next read.
	f.store[3][512 + 200] ^= 1 << 5;
	KT_EXPECT_EQ(read_page(3), 1);
	KT_EXPECT_MEMEQ(readback, page_data, 2048);
	KT_EXPECT_EQ(f.mtd.ecc_stats.corrected, before.corrected + 1);
	KT_EXPECT_EQ(f.mtd.ecc_stats.failed, before.failed);

	/* Two in another step: that step fails and stays as read. */
	f.store[3][1024 + 7] ^= 0x11;
	u64 mark = ring_mark();
	// Still 1 and not an error: the result comes from step 2, corrected once more, while the step
	// that failed shows only in the failed counter.
	KT_EXPECT_EQ(read_page(3), 1);
	KT_EXPECT_EQ(f.mtd.ecc_stats.failed, before.failed + 1);
	KT_EXPECT_EQ(readback[1024 + 7], u8(page_data[1024 + 7] ^ 0x11));
	KT_EXPECT_MEMEQ(readback, page_data, 1024);
	KT_EXPECT_TRUE(ring_logged_since(mark, "__nand_correct_data: uncorrectable ECC error"));

	/* A failed program, and one a driver's error-status hook clears. */
	f.status |= NAND_STATUS_FAIL;
	// The chip reports the failure in its status byte, which the layer reads after the program and
	// turns into -EIO.
	KT_EXPECT_EQ(write_page(4), -EIO);
	f.chip.error_status = [](mtd_info *, nand_chip *, int state, int status, int) {
		return state == CHIP_WRITING ? status & ~NAND_STATUS_FAIL : status;
	};
	// The status still carries the fail bit, but the hook strips it while the chip is in its
	// writing state, so the program counts as done.
	KT_EXPECT_EQ(write_page(5), 0);
	f.chip.error_status = nullptr;
	f.status &= ~NAND_STATUS_FAIL;
}

// The range 600 to 899 touches steps 600 / 256 = 2 to 899 / 256 = 3, so bytes 512 to 1023 are
// read. Their codes are at OOB offset 40 + 2 * 3 = 46, six bytes long.
KTEST(nand_cmd, subpage_read_takes_only_the_steps_covering_the_range)
{
	KT_ASSERT_TRUE(bring_up(large_1g));
	KT_ASSERT_TRUE(f.chip.options & NAND_OPT_SUBPAGE_READ);
	fill_pattern(page_data, 2048, 7);
	KT_ASSERT_EQ(write_page(2), 0);
	// Byte 900 lies just past the requested range, but a step can be checked only as a whole, so
	// the flip is still found and repaired.
	f.store[2][900] ^= 0x04; /* in step 3 */

	// Sent before the log is cleared, so that the random output command is the first cycle
	// recorded.
	f.chip.command(&f.mtd, NAND_CMD_READ0, 0, 2);
	f.reset_log();
	memset(readback, 0, sizeof(readback));
	u32 corrected = f.mtd.ecc_stats.corrected;
	KT_EXPECT_EQ(f.chip.ecc.read_subpage(&f.mtd, &f.chip, 600, 300, readback), 1);
	KT_EXPECT_EQ(f.mtd.ecc_stats.corrected, corrected + 1);
	KT_EXPECT_MEMEQ(readback + 512, page_data + 512, 512);
	KT_EXPECT_EQ(readback[0], 0);
	KT_EXPECT_EQ(readback[1024], 0);
	/* Random output to column 512, both steps, then only their six ECC bytes. */
	KT_EXPECT_EQ(f.log[0].data, NAND_CMD_RNDOUT);
	KT_ASSERT_EQ(f.nxfers, 2);
	KT_EXPECT_EQ(f.xfers[0].offset, 512);
	KT_EXPECT_EQ(f.xfers[0].len, 512);
	KT_EXPECT_EQ(f.xfers[1].offset, 2048 + 40 + 6);
	KT_EXPECT_EQ(f.xfers[1].len, 6);

	/* A layout whose ECC bytes have gaps: the whole OOB area is read, and the right codes used. */
	static nand_oob_layout gapped = { .eccbytes = 24, .eccpos = {}, .oobavail = 0, .oobfree = { { 2, 6 } } };
	// Puts the codes at every second OOB byte, 8 to 54, so no two of them are adjacent.
	for (int j = 0; j < 24; j++)
		gapped.eccpos[j] = u32(8 + j * 2);
	f.chip.ecc.layout = &gapped;
	KT_ASSERT_EQ(write_page(6), 0);
	for (int j = 0; j < 24; j++)
		KT_EXPECT_EQ(f.store[6][2048 + 8 + 2 * j], reference_codes[j]);
	f.store[6][800] ^= 0x80;
	f.chip.command(&f.mtd, NAND_CMD_READ0, 0, 6);
	f.reset_log();
	memset(readback, 0, sizeof(readback));
	KT_EXPECT_EQ(f.chip.ecc.read_subpage(&f.mtd, &f.chip, 600, 300, readback), 1);
	KT_EXPECT_MEMEQ(readback + 512, page_data + 512, 512);
	KT_ASSERT_EQ(f.nxfers, 2);
	KT_EXPECT_EQ(f.xfers[1].offset, 2048);
	KT_EXPECT_EQ(f.xfers[1].len, 64);
	f.chip.ecc.layout = &nand_oob_64;
}

KTEST(nand_cmd, subpage_read_on_a_16_bit_bus_reads_whole_words_of_ecc)
{
	/* A driver layout whose last ECC byte sits at an even position: the run ends in the middle of a word. */
	static nand_oob_layout odd_end = { .eccbytes = 24, .eccpos = {}, .oobavail = 0, .oobfree = { { 2, 36 } } };
	// The codes take OOB bytes 39 to 62. The last step's three sit at 60 to 62, and a 16-bit bus
	// has to fetch four bytes from 60 to get them all.
	for (int j = 0; j < 24; j++)
		odd_end.eccpos[j] = u32(39 + j);
	KT_ASSERT_TRUE(bring_up(large_1g));
	f.chip.ecc.layout = &odd_end;
	// Set after the scan, which ran on an 8-bit bus. The layer's option and the chip's flag must
	// change together, since the chip doubles the columns it is sent once its flag is set.
	f.chip.options |= NAND_OPT_BUS16;
	f.bus16 = true;
	fill_pattern(page_data, 2048, 7);
	KT_ASSERT_EQ(write_page(0), 0);
	KT_EXPECT_MEMEQ(f.store[0] + 2048 + 39, reference_codes, 24);

	f.store[0][1792 + 17] ^= 0x02; /* in the last step */
	// A code byte the transfer fails to deliver stays zero, and is not hidden by what the write
	// left in the buffer.
	memset(f.chip.oob_buf, 0, f.mtd.oobsize);
	memset(readback, 0, sizeof(readback));
	f.chip.command(&f.mtd, NAND_CMD_READ0, 0, 0);
	f.reset_log();
	KT_EXPECT_EQ(f.chip.ecc.read_subpage(&f.mtd, &f.chip, 1792, 256, readback), 1);
	KT_EXPECT_MEMEQ(readback + 1792, page_data + 1792, 256);
	KT_ASSERT_EQ(f.nxfers, 2);
	KT_EXPECT_EQ(f.xfers[1].offset, 2048 + 60);
	KT_EXPECT_EQ(f.xfers[1].len, 4);
	f.bus16 = false;
	f.chip.options &= ~NAND_OPT_BUS16;
	f.chip.ecc.layout = &nand_oob_64;
}

KTEST(nand_cmd, syndrome_raw_transfers_and_oob_area)
{
	KT_ASSERT_TRUE(bring_up(large_1g));
	/* Four 512-byte steps, each followed by 2 + 8 + 2 bytes; 16 OOB bytes after. */
	nand_ecc saved = f.chip.ecc;
	// Each step takes 512 + 2 + 8 + 2 = 524 bytes. Four take 2096, and the last 16 OOB bytes fill
	// the page up to 2112. In the OOB buffer, step k owns bytes 12 * k to 12 * k + 11.
	f.chip.ecc.size = 512;
	f.chip.ecc.steps = 4;
	f.chip.ecc.bytes = 8;
	f.chip.ecc.prepad = 2;
	f.chip.ecc.postpad = 2;
	fill_pattern(page_data, 2048, 7);
	fill_pattern(f.chip.oob_buf, 64, 99);
	u8 oob[64];
	memcpy(oob, f.chip.oob_buf, 64);
	// The raw page functions only move data, so the caller sends the program or read command
	// first.
	f.chip.command(&f.mtd, NAND_CMD_SEQIN, 0, 1);
	KT_EXPECT_EQ(nand_write_page_raw_syndrome(&f.mtd, &f.chip, page_data, 1), 0);
	for (int k = 0; k < 4; k++) {
		KT_EXPECT_MEMEQ(f.store[1] + k * 524, page_data + k * 512, 512);
		KT_EXPECT_MEMEQ(f.store[1] + k * 524 + 512, oob + k * 12, 12);
	}
	KT_EXPECT_MEMEQ(f.store[1] + 4 * 524, oob + 48, 16);

	memset(f.chip.oob_buf, 0, 64);
	f.chip.command(&f.mtd, NAND_CMD_READ0, 0, 1);
	KT_EXPECT_EQ(nand_read_page_raw_syndrome(&f.mtd, &f.chip, readback, 1, 1), 0);
	KT_EXPECT_MEMEQ(readback, page_data, 2048);
	KT_EXPECT_MEMEQ(f.chip.oob_buf, oob, 64);

	/* The syndrome OOB read gathers the chunks between the steps. */
	memset(f.chip.oob_buf, 0, 64);
	// Unlike the raw page read, this call follows no read command here: it addresses the chunks
	// itself.
	KT_EXPECT_EQ(nand_read_oob_syndrome(&f.mtd, &f.chip, 1), 0);
	KT_EXPECT_MEMEQ(f.chip.oob_buf, oob, 64);
	// The plain OOB functions below are checked against an area that starts at byte 2048, so the
	// syndrome geometry is taken back first.
	f.chip.ecc = saved;

	/* The plain OOB area, in one piece. */
	fill_pattern(f.chip.oob_buf, 64, 5);
	memcpy(oob, f.chip.oob_buf, 64);
	KT_EXPECT_EQ(nand_write_oob_std(&f.mtd, &f.chip, 7), 0);
	KT_EXPECT_MEMEQ(f.store[7] + 2048, oob, 64);
	memset(f.chip.oob_buf, 0, 64);
	KT_EXPECT_EQ(nand_read_oob_std(&f.mtd, &f.chip, 7), 0);
	KT_EXPECT_MEMEQ(f.chip.oob_buf, oob, 64);
	f.status |= NAND_STATUS_FAIL;
	KT_EXPECT_EQ(nand_write_oob_std(&f.mtd, &f.chip, 7), -EIO);
	f.status &= ~NAND_STATUS_FAIL;

	/* Write protection shows as a clear bit 0x80, unless the driver distrusts it. */
	KT_EXPECT_EQ(nand_check_wp(&f.mtd), 0);
	f.status &= ~NAND_STATUS_WP;
	KT_EXPECT_EQ(nand_check_wp(&f.mtd), 1);
	f.chip.options |= NAND_OPT_BROKEN_XD;
	// The write-protect bit is still clear here, so the 0 comes from the option alone. The next
	// bring-up restores both.
	KT_EXPECT_EQ(nand_check_wp(&f.mtd), 0);
}

namespace {

/* An engine computing the same Hamming code; given no computed code it works one out from the data. */
int engine_modes[32];
int engine_nmodes;

// Records the mode of each call in order, so that the tests can tell which transfer the engine was
// armed for.
void engine_enable(mtd_info *, int mode)
{
	if (engine_nmodes < 32)
		engine_modes[engine_nmodes++] = mode;
}

int engine_correct(mtd_info *mtd, u8 *dat, u8 *read_ecc, u8 *calc_ecc)
{
	u8 own[3];
	if (!calc_ecc) {
		nand_calculate_ecc(mtd, dat, own);
		calc_ecc = own;
	}
	return nand_correct_data(mtd, dat, read_ecc, calc_ecc);
}

// Like bring_up, but with the engine's hooks and a step of 256 bytes with three code bytes, which
// makes its codes comparable with reference_codes. The hooks must be in place before the scan, and
// the record of modes is emptied after it.
bool bring_up_engine(int mode, int prepad = 0)
{
	if (f.chip.bufs)
		nand_release(&f.mtd);
	f.init(large_1g);
	f.chip.ecc.mode = mode;
	f.chip.ecc.size = 256;
	f.chip.ecc.bytes = 3;
	f.chip.ecc.strength = 1;
	f.chip.ecc.prepad = prepad;
	f.chip.ecc.hw_enable = engine_enable;
	f.chip.ecc.calculate = nand_calculate_ecc;
	f.chip.ecc.correct = engine_correct;
	if (nand_scan_ident(&f.mtd, 1, nullptr) || nand_scan_tail(&f.mtd))
		return false;
	f.follow_geometry();
	engine_nmodes = 0;
	return true;
}

} // namespace

// Runs the engine through the modes that keep codes in the OOB area, then through the syndrome
// mode, which interleaves them with the data.
KTEST(nand_cmd, hardware_ecc_pages_place_and_check_codes)
{
	/* Codes at the layout's positions, read after the data or before it. */
	static const int modes[] = { NAND_ECC_HARDWARE, NAND_ECC_HARDWARE_OOB_FIRST };
	for (int mode : modes) {
		KT_ASSERT_TRUE(bring_up_engine(mode));
		fill_pattern(page_data, 2048, 7);
		KT_ASSERT_EQ(write_page(1), 0);
		KT_EXPECT_MEMEQ(f.store[1], page_data, 2048);
		KT_EXPECT_MEMEQ(f.store[1] + 2048 + 40, reference_codes, 24);
		KT_EXPECT_EQ(engine_modes[0], NAND_ECC_WRITE);
		f.store[1][1500] ^= 0x40;
		u32 corrected = f.mtd.ecc_stats.corrected;
		KT_EXPECT_EQ(read_page(1), 1);
		KT_EXPECT_MEMEQ(readback, page_data, 2048);
		KT_EXPECT_EQ(f.mtd.ecc_stats.corrected, corrected + 1);
		// The write armed the engine once for each of the eight steps, entries 0 to 7, so entry 8
		// is the first of the read.
		KT_EXPECT_EQ(engine_modes[8], NAND_ECC_READ);
		nand_release(&f.mtd);
	}

	/* Syndrome: each step's prepad and code right after its data, the rest of the OOB area last. */
	KT_ASSERT_TRUE(bring_up_engine(NAND_ECC_HARDWARE_SYNDROME, 1));
	fill_pattern(page_data, 2048, 7);
	fill_pattern(f.chip.oob_buf, 64, 11);
	u8 oob[64];
	memcpy(oob, f.chip.oob_buf, 64);
	KT_ASSERT_EQ(f.chip.write_page(&f.mtd, &f.chip, page_data, 1, 2, 0, 0), 0);
	for (int k = 0; k < 8; k++) {
		// A step takes 256 + 1 + 3 = 260 bytes: data, one prepad byte from the OOB buffer, then
		// the computed code, which replaces the buffer's own three bytes. Eight steps end at 2080,
		// leaving 32 OOB bytes.
		KT_EXPECT_MEMEQ(f.store[2] + k * 260, page_data + k * 256, 256);
		KT_EXPECT_EQ(f.store[2][k * 260 + 256], oob[k * 4]);
		KT_EXPECT_MEMEQ(f.store[2] + k * 260 + 257, reference_codes + 3 * k, 3);
	}
	KT_EXPECT_MEMEQ(f.store[2] + 8 * 260, oob + 32, 32);

	f.store[2][3 * 260 + 10] ^= 0x01;
	engine_nmodes = 0;
	u32 corrected = f.mtd.ecc_stats.corrected;
	KT_EXPECT_EQ(read_page(2), 1);
	KT_EXPECT_MEMEQ(readback, page_data, 2048);
	KT_EXPECT_EQ(f.mtd.ecc_stats.corrected, corrected + 1);
	KT_EXPECT_EQ(engine_modes[0], NAND_ECC_READ);
	// Within one step the engine is armed first for the data and then again for the code.
	KT_EXPECT_EQ(engine_modes[1], NAND_ECC_READSYN);
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(f.chip.oob_buf[k * 4], oob[k * 4]);
	KT_EXPECT_MEMEQ(f.chip.oob_buf + 32, oob + 32, 32);

	/* The syndrome OOB write puts the chunks back between the steps. */
	fill_pattern(f.chip.oob_buf, 64, 12);
	memcpy(oob, f.chip.oob_buf, 64);
	// The page was programmed above, and programming can only clear bits, so the new OOB bytes
	// would mix with the old ones without an erase.
	f.chip.command(&f.mtd, NAND_CMD_ERASE1, -1, 0);
	f.chip.command(&f.mtd, NAND_CMD_ERASE2, -1, -1);
	KT_EXPECT_EQ(nand_write_oob_syndrome(&f.mtd, &f.chip, 2), 0);
	for (int k = 0; k < 8; k++) {
		KT_EXPECT_MEMEQ(f.store[2] + k * 260 + 256, oob + k * 4, 4);
		// The data between the chunks is not programmed and stays erased.
		KT_EXPECT_EQ(f.store[2][k * 260 + 10], 0xff);
	}
	KT_EXPECT_MEMEQ(f.store[2] + 8 * 260, oob + 32, 32);
	nand_release(&f.mtd);
}

/*
 * Checks the UBI I/O layer against a simulated flash: what header reads, raw reads, writes,
 * erasures and bad-block calls return, what they log, and how often they touch the device. Each
 * test builds its own flash, puts bytes straight into it through the fixture, arms a fault by
 * setting a field or swapping a device handler, and then makes the call it examines. An armed
 * fault stays until the test clears it, so the order of statements within a test matters. Log
 * checks look only at text after a ring mark, which therefore has to be taken before the call.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 PEB = 16384;
// The header table uses its row index as the PEB number, so it may not have more rows than this;
// its 12 rows take PEBs 0 to 11.
constexpr int PEBS = 16;
constexpr int FLIP = 1; /* one corrected bit: -EUCLEAN with a threshold of 1 */

/* A NOR-like device whose reads can report corrected flips. */
struct flash : ubifx::rig {
	explicit flash(u32 peb = PEB) : rig(PEBS, peb) {}
};

enum content { ERASED, GOOD, BAD_CRC, GARBAGE };

// Nothing is erased here, and ERASED writes nothing at all, so the caller must pass a PEB that is
// still blank.
void lay_out(flash &f, int pnum, content what)
{
	u8 junk[64];
	// Read as a magic number, this filler gives 12121212, which the verbose test looks for in the
	// log.
	memset(junk, 0x12, sizeof(junk));
	ubifx::vid v;
	v.vol_id = 3;
	v.lnum = 7;
	v.sqnum = 99;
	switch (what) {
	case ERASED:
		break;
	case GOOD:
	case BAD_CRC:
		ubifx::put_ec(f.f, f.l(), pnum, 5);
		ubifx::put_vid(f.f, f.l(), pnum, v);
		// Both altered bytes lie behind the four magic bytes, so a read accepts the magic and
		// fails on the CRC. Changing a byte below offset 4 would test the magic check instead.
		if (what == BAD_CRC) {
			u8 b = 0x77;
			f.f.put(ubifx::peb_addr(f.l(), pnum) + 9, &b, 1);
			f.f.put(ubifx::peb_addr(f.l(), pnum) + u64(f.l().vid_hdr_offset) + 13, &b, 1);
		}
		break;
	case GARBAGE:
		f.f.put(ubifx::peb_addr(f.l(), pnum), junk, sizeof(junk));
		f.f.put(ubifx::peb_addr(f.l(), pnum) + u64(f.l().vid_hdr_offset), junk, sizeof(junk));
		break;
	}
}

// One expected result serves both header kinds, since EC and VID reads must classify the same
// damage alike.
struct read_case {
	content what;
	int mtd_result;
	int want;
};

// Content and device result together decide the outcome: an ECC error on blank or damaged headers
// is told apart from plain damage, while a hard -EIO passes through even over good bytes. Row 3
// must stay the good, error-free one, because the test reads PEB 3 again after the loop.
const read_case header_cases[] = {
	{ ERASED, 0, UBI_IO_EMPTY },
	{ ERASED, FLIP, UBI_IO_EMPTY_BITFLIPS },
	{ ERASED, -EBADMSG, UBI_IO_BAD_HDR_ECC },
	{ GOOD, 0, 0 },
	{ GOOD, FLIP, UBI_IO_BITFLIPS },
	{ GOOD, -EBADMSG, UBI_IO_BITFLIPS }, /* the CRC still matches */
	{ BAD_CRC, 0, UBI_IO_BAD_HDR },
	{ BAD_CRC, FLIP, UBI_IO_BAD_HDR },
	{ BAD_CRC, -EBADMSG, UBI_IO_BAD_HDR_ECC },
	{ GARBAGE, 0, UBI_IO_BAD_HDR },
	{ GARBAGE, -EBADMSG, UBI_IO_BAD_HDR_ECC },
	{ GOOD, -EIO, -EIO },
};

} // namespace

KTEST(ubi_io, header_reads_give_the_numbered_results)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(f.u.ubi, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(vid);
	for (unsigned i = 0; i < ARRAY_SIZE(header_cases); i++) {
		const read_case &c = header_cases[i];
		lay_out(f, int(i), c.what);
		f.f.read_result = c.mtd_result;
		ubi_ec_hdr ec;
		KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, int(i), &ec, 1), c.want);
		KT_EXPECT_EQ(ubi_io_read_vid_hdr(f.u.ubi, int(i), vid, 1), c.want);
		// Without this the -EIO of the last row would still be armed for the reads after the loop.
		f.f.read_result = 0;
	}
	/* The good headers' fields come back from the big-endian bytes. */
	ubi_ec_hdr ec;
	KT_ASSERT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 3, &ec, 0), 0);
	KT_EXPECT_EQ(ec.ec.get(), 5ull);
	KT_ASSERT_EQ(ubi_io_read_vid_hdr(f.u.ubi, 3, vid, 0), 0);
	KT_EXPECT_EQ(vid->lnum.get(), 7u);
	KT_EXPECT_EQ(vid->sqnum.get(), 99ull);
	ubi_free_vid_hdr(f.u.ubi, vid);
}

KTEST(ubi_io, verbose_reads_say_why)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	lay_out(f, 1, GARBAGE);
	lay_out(f, 2, BAD_CRC);
	ubi_ec_hdr ec;
	// PEB 0 is left blank on purpose, so the three reads below meet three different reasons for
	// refusal.
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 0, &ec, 1), UBI_IO_EMPTY);
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 1, &ec, 1), UBI_IO_BAD_HDR);
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 2, &ec, 1), UBI_IO_BAD_HDR);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_io_read_ec_hdr: no EC header found at PEB 0, only 0xFF bytes\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_io_read_ec_hdr: bad magic number at PEB 1: 12121212 instead of 55424923\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_io_read_ec_hdr: bad EC header CRC at PEB 2, calculated 0x"));
	// This line of the header dump can only come from PEB 2, whose magic is intact; PEB 1 would
	// show 12121212.
	KT_EXPECT_TRUE(ring_logged_since(mark, "\tmagic          0x55424923\n"));
	/* Quiet reads print nothing. */
	mark = ring_mark();
	// The same PEB gives the same code as above; only the verbose argument has changed.
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 1, &ec, 0), UBI_IO_BAD_HDR);
	KT_EXPECT_FALSE(ring_logged_since(mark, "UBI"));
}

namespace {

struct ec_case {
	u8 version;
	u32 vid_hdr_offset, data_offset;
	u64 ec;
	const char *says;
};

// The last row is the valid one, and each other row departs from it in one field. The erase
// counter is tried on both sides of its limit: 2147483647 is accepted, 2147483648 is not.
const ec_case ec_cases[] = {
	{ 2, 64, 128, 0, "node with incompatible UBI version found: this UBI version is 1, image version is 2" },
	{ 1, 128, 128, 0, "bad VID header offset 128, expected 64" },
	{ 1, 64, 256, 0, "bad data offset 256, expected 128" },
	{ 1, 64, 128, 0x80000000ull, "bad erase counter 2147483648" },
	{ 1, 64, 128, 0x7FFFFFFFull, nullptr },
};

} // namespace

KTEST(ubi_io, ec_header_contents_are_validated)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	for (const ec_case &c : ec_cases) {
		ubi_ec_hdr h = {};
		h.magic.set(UBI_EC_HDR_MAGIC);
		h.version = c.version;
		h.ec.set(c.ec);
		h.vid_hdr_offset.set(c.vid_hdr_offset);
		h.data_offset.set(c.data_offset);
		// The CRC comes last, over the finished fields. With a stale one the read would end as
		// UBI_IO_BAD_HDR and never reach the validation.
		h.hdr_crc.set(ubi_crc32(&h, UBI_EC_HDR_SIZE_CRC));
		f.f.put(ubifx::peb_addr(f.l(), 3), &h, sizeof(h));
		u64 mark = ring_mark();
		ubi_ec_hdr got;
		// The verbose argument is 0, yet the messages below are expected: failed validation is
		// logged regardless of it.
		int ret = ubi_io_read_ec_hdr(f.u.ubi, 3, &got, 0);
		if (!c.says) {
			KT_EXPECT_EQ(ret, 0);
			continue;
		}
		KT_EXPECT_EQ(ret, -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
		KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: validate_ec_hdr: bad EC header\n"));
		KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_io_read_ec_hdr: validation failed for PEB 3\n"));
	}
}

namespace {

struct vid_case {
	ubifx::vid v;
	const char *says; /* null: valid */
};

// Fields not named here keep the fixture's defaults, so a row fails only for the LEB number, LEB
// count or size it gives.
ubifx::vid static_leb(int lnum, u32 used_ebs, u32 data_size)
{
	ubifx::vid v;
	v.vol_type = UBI_VID_STATIC;
	v.lnum = lnum;
	v.used_ebs = used_ebs;
	v.data_size = data_size;
	return v;
}

// The header is taken by value, so the shared dynamic base stays as it was for the next row. The
// LEB number and used_ebs are left alone.
ubifx::vid with(ubifx::vid v, int vol_id, u8 compat, u8 copy_flag, u32 data_size, u32 data_crc, u32 data_pad)
{
	v.vol_id = vol_id;
	v.compat = compat;
	v.copy_flag = copy_flag;
	v.data_size = data_size;
	v.data_crc = data_crc;
	v.data_pad = data_pad;
	return v;
}

} // namespace

KTEST(ubi_io, vid_header_contents_are_validated)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	const int usable = f.l().leb_size; /* data_pad 0 */
	const ubifx::vid dyn;
	// The table is local because its limits depend on the LEB size of the attached flash. With
	// 16384-byte PEBs and data at 128 that is 16256: a data_pad of 8127 passes and 8128 fails.
	// With a pad of 2048 there is room for 14208 bytes, and the row asks for 14209.
	const vid_case cases[] = {
		{ static_leb(1, 2, 100), nullptr },             /* the last LEB may be short */
		{ static_leb(0, 2, u32(usable)), nullptr },
		{ static_leb(0, 2, 100), "bad data_size" },    /* one before the last must be full */
		{ static_leb(2, 2, 100), "too high lnum" },    /* lnum = used_ebs */
		{ static_leb(0, 0, 100), "zero used_ebs" },
		{ static_leb(0, 1, 0), "zero data_size" },
		{ with(dyn, 0, 0, 0, 0, 0x1234, 0), "non-zero data CRC" },
		{ with(dyn, 0, 0, 0, 4, 0, 0), "non-zero data_size" },
		{ with(dyn, 0, 0, 1, 0, 0, 0), "zero data_size of copy" },
		{ with(dyn, 0, 0, 1, 4, 0x1234, 0), nullptr },
		{ with(dyn, 0, 0, 2, 0, 0, 0), "bad copy_flag" },
		{ with(dyn, 128, 0, 0, 0, 0, 0), "bad vol_id" },
		{ with(dyn, -1, 0, 0, 0, 0, 0), "negative values" },
		{ with(dyn, 5, UBI_COMPAT_DELETE, 0, 0, 0, 0), "bad compat" },
		{ with(dyn, UBI_LAYOUT_VOLUME_ID, 3, 0, 0, 0, 0), "bad compat" },
		{ with(dyn, UBI_LAYOUT_VOLUME_ID, UBI_COMPAT_REJECT, 0, 0, 0, 0), nullptr },
		{ with(dyn, 0, 0, 0, 0, 0, u32(f.l().leb_size / 2)), "bad data_pad" },
		{ with(dyn, 0, 0, 0, 0, 0, u32(f.l().leb_size / 2 - 1)), nullptr },
		/* More data than a LEB holds: every reader reads data_size bytes into a LEB-sized buffer. */
		{ with(dyn, 0, 0, 1, u32(usable), 0x1234, 0), nullptr },
		{ with(dyn, 0, 0, 1, u32(usable) + 1, 0x1234, 0), "bad data_size" },
		{ with(dyn, 0, 0, 1, u32(usable) - 2047, 0x1234, 2048), "bad data_size" },
		{ static_leb(1, 2, u32(usable) + 1), "bad data_size" },
		{ static_leb(1, 2, 0x7fffff00), "bad data_size" },
	};
	ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(f.u.ubi, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(vid);
	for (const vid_case &c : cases) {
		ubifx::put_vid(f.f, f.l(), 4, c.v);
		u64 mark = ring_mark();
		int ret = ubi_io_read_vid_hdr(f.u.ubi, 4, vid, 0);
		if (!c.says) {
			KT_EXPECT_EQ(ret, 0);
			continue;
		}
		KT_EXPECT_EQ(ret, -EINVAL);
		char line[96];
		// The function prefix and the newline make the match exact: "zero data_size" is not
		// satisfied by "non-zero data_size" or by "zero data_size of copy".
		snprintf(line, sizeof(line), "UBI error: validate_vid_hdr: %s\n", c.says);
		KT_EXPECT_TRUE(ring_logged_since(mark, line));
		KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_io_read_vid_hdr: validation failed for PEB 4\n"));
	}
	/* A wrong vol_type alone. */
	ubifx::vid v;
	// Neither the dynamic nor the static type, with every other field at its default.
	v.vol_type = 3;
	ubifx::put_vid(f.f, f.l(), 4, v);
	KT_EXPECT_EQ(ubi_io_read_vid_hdr(f.u.ubi, 4, vid, 0), -EINVAL);
	ubi_free_vid_hdr(f.u.ubi, vid);
}

KTEST(ubi_io, reads_retry_uncorrectable_errors_but_not_corrected_ones)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	u8 buf[256];
	struct {
		int mtd_result;
		// Caps the bytes a read delivers; 0 means no cap. With 100 of 256 bytes delivered, the ECC
		// error is turned into -EIO.
		size_t io_limit;
		int want, reads;
	} cases[] = {
		{ FLIP, 0, UBI_IO_BITFLIPS, 1 },
		{ -EBADMSG, 0, -EBADMSG, 4 },
		{ -EBADMSG, 100, -EIO, 4 }, /* not even every byte came */
		{ -EIO, 0, -EIO, 4 },
		{ 0, 0, 0, 1 },
	};
	for (auto &c : cases) {
		f.f.read_result = c.mtd_result;
		f.f.io_limit = c.io_limit;
		// The counters are cleared for each case, so the expected reads are those of one call: the
		// first try and up to three retries.
		f.f.seen = {};
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubi_io_read(f.u.ubi, buf, 2, 100, sizeof(buf)), c.want);
		KT_EXPECT_EQ(f.f.seen.reads, c.reads);
		KT_EXPECT_EQ(f.f.seen.last_addr, 2ull * PEB + 100);
		// The last failure is logged as an error without the retry suffix, so four reads leave
		// three such lines.
		KT_EXPECT_EQ(logged_times(mark, ", retry\n"), c.reads - 1);
	}
	f.f.read_result = -EBADMSG;
	f.f.io_limit = 0;
	u64 mark = ring_mark();
	ubi_io_read(f.u.ubi, buf, 2, 100, sizeof(buf));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_io_read: error -77 (ECC error) while reading 256 bytes from PEB 2:100, read only 256 bytes, retry\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_io_read: error -77 (ECC error) while reading 256 bytes from PEB 2:100, read 256 bytes\n"));
}

KTEST(ubi_io, written_headers_read_back_and_read_only_mode_refuses)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	f.u->image_seq = 0x1234;
	// Only the erase counter is filled in. The write has to supply the magic, version, offsets,
	// image sequence and CRC, which the byte comparison below then proves.
	auto *ec = static_cast<ubi_ec_hdr *>(kmalloc(size_t(f.u->ec_hdr_aligned_size), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(ec);
	ec->ec.set(41);
	KT_EXPECT_EQ(ubi_io_write_ec_hdr(f.u.ubi, 5, ec), 0);
	ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(f.u.ubi, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(vid);
	vid->vol_type = UBI_VID_DYNAMIC;
	vid->vol_id.set(2);
	vid->lnum.set(9);
	// Has a bit set in each 32-bit half, so losing either half shows on the way back.
	vid->sqnum.set(0x100000001ull);
	KT_EXPECT_EQ(ubi_io_write_vid_hdr(f.u.ubi, 5, vid), 0);

	/* Byte for byte what the fixture lays out for the same fields. */
	ubi_ec_hdr want_ec;
	ubifx::fill_ec(&want_ec, f.l(), 41, 0x1234);
	u8 got[64];
	for (int i = 0; i < 64; i++)
		got[i] = f.f.byte(5ull * PEB + u64(i));
	KT_EXPECT_MEMEQ(got, &want_ec, 64);
	ubi_ec_hdr back;
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 5, &back, 0), 0);
	KT_EXPECT_EQ(back.image_seq.get(), 0x1234u);
	// Cleared so that the values checked next must come from the flash and not from the header
	// just written.
	memset(vid, 0, 64);
	KT_EXPECT_EQ(ubi_io_read_vid_hdr(f.u.ubi, 5, vid, 0), 0);
	KT_EXPECT_EQ(vid->sqnum.get(), 0x100000001ull);
	KT_EXPECT_EQ(vid->vol_id.get(), 2u);

	// From here each change must be refused before it reaches the device: three calls, three log
	// lines, no write and no erase.
	f.u->ro_mode = 1;
	f.f.seen = {};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_write_ec_hdr(f.u.ubi, 6, ec), -EROFS);
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 6, 0), -EROFS);
	KT_EXPECT_EQ(ubi_io_mark_bad(f.u.ubi, 6), -EROFS);
	KT_EXPECT_EQ(f.f.seen.writes + f.f.seen.erases, 0);
	KT_EXPECT_EQ(logged_times(mark, ": read-only mode\n"), 3);
	kfree(ec);
	ubi_free_vid_hdr(f.u.ubi, vid);
}

namespace {

/* An erase that never completes: the wait can only end by a signal. */
int hanging_erase(mtd_info *, erase_info *) { return 0; }

// Kept outside the handler because the handler is given nothing of the test's own. It is not
// reset, so the expected 4 holds for a single use.
int failed_erases;
/* An erase accepted and then reported failed. */
int failing_erase(mtd_info *, erase_info *instr)
{
	failed_erases++;
	// The state is set before the callback, which tells the waiter to look at it. The return of 0
	// means that the request was accepted, so the failure shows only in the state.
	instr->state = MTD_ERASE_STATE_FAILED;
	mtd_erase_callback(instr);
	return 0;
}

int failing_write(mtd_info *, u64, size_t, size_t *retlen, const u8 *)
{
	*retlen = 0;
	return -EIO;
}

} // namespace

KTEST(ubi_io, erasure_is_tried_four_times_in_all)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	// Turns off the NOR preparation, which would write to the headers before each erasure.
	f.u->nor_flash = 0;
	ubifx::put_ec(f.f, f.l(), 3, 1);
	// Success returns the number of erasures done, here one.
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 3, 0), 1);
	KT_EXPECT_EQ(f.f.byte(3ull * PEB), 0xff);

	// Any erase covering this address fails, so an offset inside PEB 3 is enough. Each of the four
	// tries meets it again, and three of them announce a retry.
	f.f.fail_erase_at = 3ull * PEB + 10; /* mtd_erase fails */
	f.f.seen = {};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 3, 0), -EIO);
	KT_EXPECT_EQ(f.f.seen.erases, 4);
	KT_EXPECT_EQ(logged_times(mark, "UBI warning: do_sync_erase: error -5 while erasing PEB 3, retry\n"), 3);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: do_sync_erase: cannot erase PEB 3, error -5\n"));
	f.f.fail_erase_at = ~0ull;

	// This replaces the fixture's handler, so the tries are counted in failed_erases.
	f.f.mtd.erase = failing_erase; /* accepted, then ends failed */
	mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 3, 0), -EIO);
	KT_EXPECT_EQ(failed_erases, 4);
	KT_EXPECT_EQ(logged_times(mark, "UBI warning: do_sync_erase: error while erasing PEB 3, retry\n"), 3);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: do_sync_erase: cannot erase PEB 3\n"));

	f.f.mtd.erase = hanging_erase;
	// The signal is pending before the wait begins; otherwise the wait would never end. The flag
	// belongs to the running task and has to be cleared again afterwards.
	task_thread_info(current)->flags |= _TIF_SIGPENDING;
	mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 3, 0), -EINTR);
	task_thread_info(current)->flags &= ~_TIF_SIGPENDING;
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: do_sync_erase: interrupted PEB 3 erasure\n"));
}

KTEST(ubi_io, torture_test_erases_three_times_more)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	ubifx::put_leb(f.f, f.l(), 7, 3, ubifx::vid());
	f.f.seen = {};
	u64 mark = ring_mark();
	// One ordinary erasure plus one for each of the three patterns makes four.
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 7, 1), 4);
	KT_EXPECT_EQ(f.f.seen.erases, 4);
	/* Two invalidating writes of 4 bytes, then one whole-PEB write per pattern. */
	KT_EXPECT_EQ(f.f.seen.writes, 2 + 3);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: run torture test for PEB 7\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: PEB 7 passed torture test, do not mark it as bad\n"));
	for (u32 i = 0; i < PEB; i += 1021)
		KT_EXPECT_EQ(f.f.byte(7ull * PEB + i), 0xff);

	/* A PEB that reads back with corrections after an erase is worn out. */
	f.f.read_result = FLIP;
	mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 7, 1), -EIO);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: torture_peb: read problems on freshly erased PEB 7, must be bad\n"));
}

KTEST(ubi_io, nor_erasure_spoils_both_headers_first)
{
	// The argument shrinks the PEB, so addresses below use the local size and not the constant of
	// the file.
	flash f(1024); /* small: the whole PEB is dumped when it cannot be invalidated */
	const u64 peb = 1024;
	KT_ASSERT_TRUE(f.ok());
	KT_ASSERT_TRUE(f.u->nor_flash);
	ubifx::put_leb(f.f, f.l(), 2, 3, ubifx::vid());
	/* Stop the erase itself: what the preparation did stays visible. */
	f.f.erase_refusal = -EIO;
	ubi_io_sync_erase(f.u.ubi, 2, 0);
	ubi_ec_hdr ec;
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(f.u.ubi, 2, &ec, 0), UBI_IO_BAD_HDR);
	// The first four bytes of each header hold its magic; the EC header starts at 0 and the VID
	// header at 64.
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(f.f.byte(2 * peb + u64(i)), 0);
		KT_EXPECT_EQ(f.f.byte(2 * peb + 64 + u64(i)), 0);
	}
	f.f.erase_refusal = 0;

	/* The spoiling writes fail: erasing goes on only when neither header still reads as valid. */
	ubifx::put_leb(f.f, f.l(), 4, 3, ubifx::vid());
	// Stays in force to the end of the test, so PEB 9 is also erased without a working write: its
	// headers are blank and need no spoiling.
	f.f.mtd.write = failing_write;
	f.f.seen = {};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 4, 0), -EIO);
	KT_EXPECT_EQ(f.f.seen.erases, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: nor_erase_prepare: cannot invalidate PEB 4, write returned -5 read returned 0\n"));
	KT_EXPECT_EQ(ubi_io_sync_erase(f.u.ubi, 9, 0), 1); /* erased already: both read empty */
}

KTEST(ubi_io, bad_blocks_only_where_the_device_has_them)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	// With bad_allowed unset both calls return 0, and marking does not reach the device.
	KT_EXPECT_EQ(ubi_io_is_bad(f.u.ubi, 3), 0);
	KT_EXPECT_EQ(ubi_io_mark_bad(f.u.ubi, 3), 0);
	KT_EXPECT_EQ(f.f.seen.markbads, 0);

	// Marked directly in the simulated flash, which does not count as a call from UBI; the counter
	// below expects only the later one.
	f.f.mark_bad(3ull * PEB);
	f.u->bad_allowed = 1;
	KT_EXPECT_EQ(ubi_io_is_bad(f.u.ubi, 3), 1);
	KT_EXPECT_EQ(ubi_io_is_bad(f.u.ubi, 4), 0);
	KT_EXPECT_EQ(ubi_io_mark_bad(f.u.ubi, 4), 0);
	KT_EXPECT_EQ(f.f.seen.markbads, 1);
	KT_EXPECT_EQ(ubi_io_is_bad(f.u.ubi, 4), 1);
}

KTEST(ubi_io, io_self_checks_run_only_when_switched_on)
{
	flash f;
	KT_ASSERT_TRUE(f.ok());
	u8 data[64];
	memset(data, 0x3c, sizeof(data));
	ubifx::put_ec(f.f, f.l(), 6, 0);
	/* Data where no VID header is: refused by the check, not without it. */
	f.u->check_io = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_io_write_data(f.u.ubi, data, 6, 0, sizeof(data)), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: self_check_peb_vid_hdr: bad VID header CRC at PEB 6"));
	/* A write over bytes that are not erased. */
	mark = ring_mark();
	// The offset here counts from the start of the PEB, where the EC header lies, whereas
	// ubi_io_write_data counts from the data area.
	KT_EXPECT_EQ(ubi_io_write(f.u.ubi, data, 6, 0, sizeof(data)), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_self_check_all_ff: flash region at PEB 6:0, length 64 does not contain all 0xFF bytes\n"));
	f.u->check_io = 0;
	// The very write refused above goes through once the checks are off.
	KT_EXPECT_EQ(ubi_io_write_data(f.u.ubi, data, 6, 0, sizeof(data)), 0);
}

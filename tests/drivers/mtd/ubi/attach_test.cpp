/*
 * Checks how UBI attaches a device. A test lays out PEBs on simulated flash with the ubifx
 * helpers, runs ubi_scan or ubi_attach over them and compares the resulting lists, volume trees,
 * counters and log lines. A successful ubi_scan hands over attach information that the test reads
 * and then frees with ubi_destroy_ai, while a refused one returns an error pointer and leaves
 * nothing to free. Log checks need ring_mark taken before the call they watch. The expected list
 * orders rest on PEBs being scanned in ascending order and on which end of a list a PEB joins.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 PEB = 16384;
// Used as a peb_result: the read reports corrected bits, unlike -EBADMSG, which stands for data
// beyond repair.
constexpr int FLIP = 1;

// Defaults to 16 KiB PEBs with a 1-byte I/O unit; a test that needs page-sized rounding passes its
// own write size.
struct dev : ubifx::rig {
	explicit dev(int pebs, u32 peb = PEB, u32 writesize = 1) : rig(pebs, peb, writesize) {}
};


// Walks the whole tree comparing numbers, so it finds a LEB even if the tree were ordered wrongly.
// Null means that either the volume or the LEB is absent. The entry belongs to ai and is gone
// after ubi_destroy_ai.
const ubi_aeb *leb_of(const ubi_attach_info *ai, int vol_id, int lnum)
{
	const ubi_av *av = ubi_find_av(ai, vol_id);
	if (!av)
		return nullptr;
	for (rb_node *rb = rb_first(&av->root); rb; rb = rb_next(rb)) {
		const ubi_aeb *aeb = rb_entry(rb, ubi_aeb, u.rb);
		if (aeb->lnum == lnum)
			return aeb;
	}
	return nullptr;
}

// The bytes are neither 0xFF nor a valid header, so the area reads as corrupted and not as empty.
// The EC header and the data stay as they were; whether the data area is blank then decides
// between erasing and preserving the PEB.
void put_garbage_vid(dev &d, int pnum)
{
	u8 junk[64];
	memset(junk, 0x12, sizeof(junk));
	d.f.put(ubifx::peb_addr(d.l(), pnum) + u64(d.l().vid_hdr_offset), junk, sizeof(junk));
}


// Describes LEB 0 of an internal volume with sequence number 3. The compat value tells the scan
// what to do with a volume it does not know.
ubifx::vid internal(int vol_id, u8 compat)
{
	ubifx::vid v = ubifx::leb(vol_id, 0, 3);
	v.compat = compat;
	return v;
}

} // namespace

// An erased device must attach by writing a fresh volume table in two copies, each a LEB of the
// layout volume in a PEB of its own.
KTEST(ubi_attach, empty_flash_gets_two_layout_lebs_of_empty_records)
{
	dev d(16);
	KT_ASSERT_TRUE(d.ok());
	u64 mark = ring_mark();
	KT_ASSERT_EQ(ubi_attach(d.u.ubi, 0), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: scanning is finished\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: empty MTD device detected\n"));

	/* The erase list's head is erased first: PEB 0 takes copy #1, PEB 1 copy #2. */
	ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(d.u.ubi, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(vid);
	for (int copy = 0; copy < 2; copy++) {
		ubi_ec_hdr ec;
		KT_EXPECT_EQ(ubi_io_read_ec_hdr(d.u.ubi, copy, &ec, 0), 0);
		// No counter was known before, so the mean is 0 and the single erasure makes it 1.
		KT_EXPECT_EQ(ec.ec.get(), 1ull);
		KT_EXPECT_EQ(int(ec.image_seq.get()), d.u->image_seq);
		KT_ASSERT_EQ(ubi_io_read_vid_hdr(d.u.ubi, copy, vid, 0), 0);
		KT_EXPECT_EQ(vid->vol_id.get(), u32(UBI_LAYOUT_VOLUME_ID));
		KT_EXPECT_EQ(vid->lnum.get(), u32(copy));
		KT_EXPECT_EQ(vid->compat, UBI_COMPAT_REJECT);
		KT_EXPECT_EQ(vid->vol_type, UBI_VID_DYNAMIC);
		KT_EXPECT_EQ(vid->sqnum.get(), u64(copy + 1));
		/* 94 slots of 168 zero bytes and F1 16 C3 6B, zeros to the end of vtbl_size. */
		bool records_ok = true;
		u64 base = ubifx::peb_addr(d.l(), copy) + u64(d.l().leb_start);
		for (int slot = 0; slot < 94; slot++)
			for (int i = 0; i < UBI_VTBL_RECORD_SIZE; i++) {
				// The last 4 of a record's 172 bytes are its checksum, so an empty record is not
				// all zeros on flash.
				static const u8 crc[4] = { 0xF1, 0x16, 0xC3, 0x6B };
				u8 want = i < 168 ? 0 : crc[i - 168];
				records_ok &= d.f.byte(base + u64(slot * UBI_VTBL_RECORD_SIZE + i)) == want;
			}
		KT_EXPECT_TRUE(records_ok);
		KT_EXPECT_EQ(d.f.byte(base + 94 * 172), 0xff); /* vtbl_size ends there with a 1-byte I/O unit */
	}
	ubi_free_vid_hdr(d.u.ubi, vid);

	// 94 records take 94 * 172 = 16168 bytes. A 95th would end at 16340, and the remaining 44
	// bytes of the 16384-byte PEB could not hold the two 64-byte headers.
	KT_EXPECT_EQ(d.u->vtbl_slots, 94);
	KT_EXPECT_EQ(d.u->vol_count, 1);
	// Internal volumes are stored behind the user slots 0 to 93, so the first one has index 94.
	ubi_volume *layout = d.u->volumes[94];
	KT_ASSERT_NOT_NULL(layout);
	KT_EXPECT_STREQ(layout->name, "layout volume");
	KT_EXPECT_EQ(layout->used_bytes, 2ll * d.l().leb_size);
	/* The layout volume's 2, one each for the association and wear levelling. */
	KT_EXPECT_EQ(d.u->avail_pebs, 16 - 2 - 1 - 1);
}

KTEST(ubi_attach, unreadable_pebs_of_an_empty_flash)
{
	/* Both headers unreadable with ECC errors: up to 2 still an empty flash, 3 refuse it. */
	for (int unreadable = 2; unreadable <= 3; unreadable++) {
		dev d(16);
		KT_ASSERT_TRUE(d.ok());
		for (int p = 0; p < unreadable; p++)
			d.f.peb_result[5 + p] = -EBADMSG;
		u64 mark = ring_mark();
		int ret = ubi_attach(d.u.ubi, 0);
		if (unreadable == 2) {
			KT_EXPECT_EQ(ret, 0);
			KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: empty MTD device detected\n"));
		} else {
			KT_EXPECT_EQ(ret, -EINVAL);
			KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: late_analysis: MTD device is not UBI-formatted and possibly contains non-UBI data - refusing it\n"));
		}
		// The rig is rebuilt on the next turn, so volumes made by the attach are dropped first.
		d.u.drop_volumes();
	}
}

// PEBs 0 and 1 hold the layout volume, and 2 to 11 take one situation each. Together they show how
// the state of the two headers, the data and the compat value choose between the free, erase,
// corrupted and alien lists and the volume tree.
KTEST(ubi_attach, every_peb_lands_where_its_headers_send_it)
{
	dev d(12, 1024); /* small: the corrupted PEB's data are dumped to the log */
	KT_ASSERT_TRUE(d.ok());
	const ubifx::layout &l = d.l();
	ubifx::put_layout(d.f, l, 0, 1, nullptr, 0);
	ubifx::put_ec(d.f, l, 2, 20, 77);                     /* free; the image's number */
	ubifx::put_leb(d.f, l, 3, 99, ubifx::leb(0, 0, 5));          /* EC header spoilt below */
	// Offset 10 is inside the EC header, so its checksum no longer matches, while the VID header
	// stays valid.
	u8 spoil = 0x55;
	d.f.put(ubifx::peb_addr(l, 3) + 10, &spoil, 1);
	/* 4: erased */
	ubifx::put_ec(d.f, l, 5, 30);                         /* empty VID area read with a flip */
	d.f.peb_result[5] = FLIP;
	ubifx::put_ec(d.f, l, 6, 40);                         /* bad VID header, data all 0xFF */
	put_garbage_vid(d, 6);
	ubifx::put_ec(d.f, l, 7, 50);                         /* bad VID header over data */
	put_garbage_vid(d, 7);
	u8 data[16] = { 1, 2, 3 };
	// This is what separates PEB 7 from PEB 6: data that are not all 0xFF may be worth keeping, so
	// the PEB is preserved and not erased.
	ubifx::put_data(d.f, l, 7, 100, data, sizeof(data));
	d.f.mark_bad(8ull * 1024);
	d.u->bad_allowed = 1;
	ubifx::put_leb(d.f, l, 9, 70, internal(0x7FFFF010, UBI_COMPAT_PRESERVE));
	ubifx::put_leb(d.f, l, 10, 80, internal(0x7FFFF005, UBI_COMPAT_DELETE));
	ubifx::put_ec(d.f, l, 11, 60, 0);                     /* no image number: accepted */
	ubifx::put_vid(d.f, l, 11, ubifx::leb(0, 1, 6));

	u64 mark = ring_mark();
	ubi_attach_info *ai = ubi_scan(d.u.ubi);
	KT_ASSERT_FALSE(IS_ERR(ai));
	KT_EXPECT_STREQ(ubifx::pnums(&ai->free), "2");
	// Printed from the head. PEB 4 was found first, and 5, 6 and 10 each went in ahead of it.
	KT_EXPECT_STREQ(ubifx::pnums(&ai->erase), "10 6 5 4");
	KT_EXPECT_STREQ(ubifx::pnums(&ai->corr), "7");
	KT_EXPECT_STREQ(ubifx::pnums(&ai->alien), "9");
	// Counts PEB 4, which has neither header; PEB 5 still has its EC header and is left out.
	KT_EXPECT_EQ(ai->empty_peb_count, 1);
	KT_EXPECT_EQ(ai->alien_peb_count, 1);
	/* Statistics of the good EC headers, the internal volumes' left out: (0 + 0 + 20 + 30 + 40 + 50 + 60) / 7. */
	KT_EXPECT_EQ(d.u->mean_ec, 28);
	KT_EXPECT_EQ(d.u->max_ec, 60);
	KT_EXPECT_EQ(d.u->bad_peb_count, 1);
	KT_EXPECT_EQ(d.u->good_peb_count, 11);
	KT_EXPECT_EQ(d.u->corr_peb_count, 1);
	KT_EXPECT_EQ(d.u->image_seq, 77);

	const ubi_aeb *lost_ec = leb_of(ai, 0, 0);
	KT_ASSERT_NOT_NULL(lost_ec);
	KT_EXPECT_EQ(lost_ec->pnum, 3);
	// With its own counter lost, the PEB is given the mean, and the scrub mark has its contents
	// moved so that it gets a new EC header.
	KT_EXPECT_EQ(lost_ec->ec, 28);
	KT_EXPECT_TRUE(lost_ec->scrub);
	const ubi_aeb *plain = leb_of(ai, 0, 1);
	KT_ASSERT_NOT_NULL(plain);
	KT_EXPECT_EQ(plain->ec, 60);
	KT_EXPECT_FALSE(plain->scrub);
	// PEB 10 keeps the number of the volume it came from while it waits for erasure.
	KT_EXPECT_EQ(list_first_entry(&ai->erase, ubi_aeb, u.list)->vol_id, 0x7FFFF005);
	KT_EXPECT_EQ(list_last_entry(&ai->erase, ubi_aeb, u.list)->ec, 28);

	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: scan_peb: valid VID header but corrupted EC header at PEB 3\n"));
	// The log shows volume numbers in decimal: 0x7FFFF005 is 2147479557.
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: \"delete\" compatible internal volume 2147479557:0 found, will remove it\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: \"preserve\" compatible internal volume 2147479568:0 found\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: check_corruption: PEB 7 contains corrupted VID header, and the data does not contain all 0xFF\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: late_analysis: 1 PEBs are corrupted and preserved\nCorrupted PEBs are: 7\n"));
	// Frees the entries that lost_ec and plain point to, so it comes after the last use of both.
	ubi_destroy_ai(ai);
}

// PEB 2 fixes the image number at 77 and PEB 3 is the one at fault. The second row gives PEB 3 the
// number 0, which is accepted, so its refusal can come from the volume alone.
KTEST(ubi_attach, refusals_of_the_scan)
{
	struct {
		int vol_id;
		u8 compat;
		u32 image_seq;
		const char *says;
	} cases[] = {
		{ 0, 0, 78, "UBI error: check_image_seq: bad image sequence number 78 in PEB 3, expected 77\n" },
		{ 0x7FFFF030, UBI_COMPAT_REJECT, 0, "UBI error: internal_volume: incompatible internal volume 2147479600:0 found\n" },
	};
	for (auto &c : cases) {
		dev d(8);
		KT_ASSERT_TRUE(d.ok());
		ubifx::put_layout(d.f, d.l(), 0, 1, nullptr, 0);
		ubifx::put_ec(d.f, d.l(), 2, 0, 77);
		ubifx::put_ec(d.f, d.l(), 3, 0, c.image_seq);
		// A volume number of 0 selects an ordinary user LEB; others describe an internal volume.
		ubifx::put_vid(d.f, d.l(), 3, c.vol_id ? internal(c.vol_id, c.compat) : ubifx::leb(0, 0, 4));
		u64 mark = ring_mark();
		KT_EXPECT_EQ(PTR_ERR(ubi_scan(d.u.ubi)), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
	}

	/* Read-only compatible: kept as a volume, the device read-only. */
	dev d(8);
	KT_ASSERT_TRUE(d.ok());
	ubifx::put_layout(d.f, d.l(), 0, 1, nullptr, 0);
	ubifx::put_leb(d.f, d.l(), 3, 0, internal(0x7FFFF020, UBI_COMPAT_RO));
	// This number is deleted without a message, which is why no "delete" line may appear below.
	ubifx::put_leb(d.f, d.l(), 4, 0, internal(UBI_QUIET_DELETE_VOL_ID1, UBI_COMPAT_DELETE));
	u64 mark = ring_mark();
	ubi_attach_info *ai = ubi_scan(d.u.ubi);
	KT_ASSERT_FALSE(IS_ERR(ai));
	KT_EXPECT_TRUE(d.u->ro_mode);
	KT_EXPECT_NOT_NULL(leb_of(ai, 0x7FFFF020, 0));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: read-only compatible internal volume 2147479584:0 found, switch to read-only mode\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "\"delete\""));
	ubi_destroy_ai(ai);
}

// For 400 PEBs the limit is 400 / 20 = 20, and reaching it is enough: 19 attach and 20 do not. For
// 16 PEBs the division gives 0, so 8 applies, and 7 attach.
KTEST(ubi_attach, too_many_corrupted_pebs_refuse_the_device)
{
	/* The limit is a twentieth of the usable PEBs, or 8 when that is 0. */
	struct {
		int pebs, corrupted;
		bool attaches;
	} cases[] = {
		{ 400, 19, true },
		{ 400, 20, false },
		{ 16, 7, true },
		{ 16, 8, false },
	};
	for (auto &c : cases) {
		dev d(c.pebs, 4096);
		KT_ASSERT_TRUE(d.ok());
		ubifx::put_layout(d.f, d.l(), 0, 1, nullptr, 0);
		// Gives the PEBs from 2 on an EC header. The loop then spoils the first of them, and the
		// rest remain free.
		ubifx::put_free(d.f, d.l(), 2);
		u8 data[8] = { 0xde, 0xad };
		for (int p = 2; p < 2 + c.corrupted; p++) {
			put_garbage_vid(d, p);
			// Without data the PEB would count as erasable, not as corrupted.
			ubifx::put_data(d.f, d.l(), p, 0, data, sizeof(data));
		}
		u64 mark = ring_mark();
		ubi_attach_info *ai = ubi_scan(d.u.ubi);
		KT_EXPECT_EQ(!IS_ERR(ai), c.attaches);
		char line[64];
		snprintf(line, sizeof(line), "UBI error: late_analysis: %d PEBs are corrupted and preserved\n", c.corrupted);
		KT_EXPECT_TRUE(ring_logged_since(mark, line));
		KT_EXPECT_EQ(ring_logged_since(mark, "UBI error: late_analysis: too many corrupted PEBs, refusing\n"), !c.attaches);
		// The newest find is listed first, hence the descending numbers.
		if (c.corrupted == 7)
			KT_EXPECT_TRUE(ring_logged_since(mark, "Corrupted PEBs are: 8 7 6 5 4 3 2\n"));
		if (!IS_ERR(ai)) {
			KT_EXPECT_EQ(ai->corr_peb_count, c.corrupted);
			ubi_destroy_ai(ai);
		}
	}
}

namespace {

// One pair of PEBs, 3 and 4, that both claim LEB 0 of volume 0. For each it gives the sequence
// number, the copy flag and whether the data are damaged after writing.
struct copy_case {
	u64 sq3;
	u8 cf3;
	bool bad3;
	u64 sq4;
	u8 cf4;
	bool bad4;
	int winner;        /* 0: the scan is refused */
	const char *erase; /* the erase list after; PEB 2 was put there first */
	// The message of a refused scan; null where a winner is expected, and then not looked at.
	const char *says;
};

// The fifth row, traced: PEB 3 is recorded first with number 9. When PEB 4 turns up with 5, PEB
// 3's data are checked because it is marked as a copy. They fail, so PEB 4 takes its place and PEB
// 3 goes to the head of the erase list, giving "3 2".
const copy_case copy_cases[] = {
	{ 5, 0, false, 9, 0, true, 4, "2 3", nullptr },      /* no copy: the data are not read */
	{ 9, 0, false, 5, 0, false, 3, "2 4", nullptr },
	{ 5, 0, false, 9, 1, false, 4, "2 3", nullptr },
	{ 5, 0, false, 9, 1, true, 3, "4 2", nullptr },       /* a cut copy loses, to the head */
	{ 9, 1, true, 5, 0, false, 4, "3 2", nullptr },       /* the same, found first */
	{ 7, 0, false, 7, 0, false, 0, nullptr, "UBI error: ubi_add_to_av: two LEBs with same sequence number 7\n" },
	{ 0, 0, false, 0, 0, false, 0, nullptr, "UBI error: ubi_compare_lebs: unsupported on-flash UBI format\n" },
};

// Fills the data with the PEB number, so the two copies differ in content as well.
void put_copy(dev &d, int pnum, u64 sqnum, u8 copy_flag, bool bad_crc)
{
	u8 data[100];
	memset(data, u8(pnum), sizeof(data));
	ubifx::vid v = ubifx::leb(0, 0, sqnum);
	v.copy_flag = copy_flag;
	// A copy carries a checksum of its data in the VID header, which lets the scan notice a move
	// that was cut short.
	if (copy_flag) {
		ubifx::put_leb_with_crc(d.f, d.l(), pnum, 1, v, data, sizeof(data));
	} else {
		ubifx::put_leb(d.f, d.l(), pnum, 1, v, data, sizeof(data));
	}
	if (bad_crc) {
		// The data bytes are 3 or 4, so a 0 is sure to differ. It is written last, after the
		// checksum has been computed from the intact data.
		u8 changed = 0;
		ubifx::put_data(d.f, d.l(), pnum, 50, &changed, 1);
	}
}

} // namespace

KTEST(ubi_attach, of_two_copies_the_newer_good_one_wins)
{
	for (const copy_case &c : copy_cases) {
		dev d(8);
		KT_ASSERT_TRUE(d.ok());
		ubifx::put_layout(d.f, d.l(), 0, 1, nullptr, 0);
		// Makes the PEBs from 5 on free, which keeps them off the erase list: just PEB 2 and the
		// loser are left there.
		ubifx::put_free(d.f, d.l(), 5);
		/* PEB 2 erased: first on the erase list. */
		put_copy(d, 3, c.sq3, c.cf3, c.bad3);
		put_copy(d, 4, c.sq4, c.cf4, c.bad4);
		u64 mark = ring_mark();
		ubi_attach_info *ai = ubi_scan(d.u.ubi);
		if (!c.winner) {
			KT_EXPECT_EQ(PTR_ERR(ai), -EINVAL);
			KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
			continue;
		}
		KT_ASSERT_FALSE(IS_ERR(ai));
		const ubi_aeb *aeb = leb_of(ai, 0, 0);
		KT_ASSERT_NOT_NULL(aeb);
		KT_EXPECT_EQ(aeb->pnum, c.winner);
		KT_EXPECT_EQ(aeb->sqnum, c.winner == 3 ? c.sq3 : c.sq4);
		KT_EXPECT_STREQ(ubifx::pnums(&ai->erase), c.erase);
		// The highest number counts even when its PEB lost: in the fourth row the winner has 5 and
		// the maximum is still 9.
		KT_EXPECT_EQ(ai->max_sqnum, 9ull);
		ubi_destroy_ai(ai);
	}
}

// PEB 2 is scanned first and settles volume 0 as dynamic with no padding. PEB 3 is valid by itself
// but contradicts that, so the whole scan is refused.
KTEST(ubi_attach, lebs_of_one_volume_must_agree)
{
	struct {
		u8 vol_type;
		u32 used_ebs, data_pad;
		const char *says;
	} cases[] = {
		{ UBI_VID_STATIC, 2, 0, "UBI error: validate_vid_hdr: inconsistent vol_type\n" },
		{ UBI_VID_DYNAMIC, 0, 16, "UBI error: validate_vid_hdr: inconsistent data_pad\n" },
	};
	for (auto &c : cases) {
		dev d(8);
		KT_ASSERT_TRUE(d.ok());
		ubifx::put_layout(d.f, d.l(), 0, 1, nullptr, 0);
		ubifx::put_leb(d.f, d.l(), 2, 0, ubifx::leb(0, 0, 4));
		ubifx::vid v = ubifx::leb(0, 1, 5);
		v.vol_type = c.vol_type;
		v.used_ebs = c.used_ebs;
		v.data_pad = c.data_pad;
		// LEB 1 is the last of the 2 in use and may be short, so 10 bytes make a well-formed
		// static header and the type is all that is wrong.
		v.data_size = c.vol_type == UBI_VID_STATIC ? 10 : 0;
		ubifx::put_leb(d.f, d.l(), 3, 0, v);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(PTR_ERR(ubi_scan(d.u.ubi)), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
		KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: validate_vid_hdr: inconsistent VID header at PEB 3\n"));
	}
}

// Traces three requests. The first takes free PEB 3 without erasing it. The second goes through
// the erase list from the head, passes over 6 because its counter would overflow, and erases 5.
// The third passes over 6 and 4 and erases 2.
KTEST(ubi_attach, early_pebs_come_free_first_then_erased)
{
	dev d(7);
	KT_ASSERT_TRUE(d.ok());
	const ubifx::layout &l = d.l();
	ubifx::put_layout(d.f, l, 0, 1, nullptr, 0);
	/* 2: erased, unknown counter */
	ubifx::put_ec(d.f, l, 3, 6);
	ubifx::put_ec(d.f, l, 4, 0x7FFFFFFE); /* one more erasure would overflow */
	put_garbage_vid(d, 4);
	ubifx::put_ec(d.f, l, 5, 6);
	put_garbage_vid(d, 5);
	ubifx::put_ec(d.f, l, 6, 0x7FFFFFFF); /* the largest a header holds: one more is past an int */
	put_garbage_vid(d, 6);
	ubi_attach_info *ai = ubi_scan(d.u.ubi);
	KT_ASSERT_FALSE(IS_ERR(ai));
	KT_EXPECT_STREQ(ubifx::pnums(&ai->erase), "6 5 4 2");

	ubi_aeb *got[3];
	u64 mark = ring_mark();
	for (ubi_aeb *&g : got)
		g = ubi_early_get_peb(d.u.ubi, ai);
	KT_ASSERT_FALSE(IS_ERR(got[0]) || IS_ERR(got[1]) || IS_ERR(got[2]));
	KT_EXPECT_EQ(got[0]->pnum, 3); /* free: as it is */
	KT_EXPECT_EQ(got[0]->ec, 6);
	KT_EXPECT_EQ(got[1]->pnum, 5);
	KT_EXPECT_EQ(got[1]->ec, 7);
	KT_EXPECT_EQ(got[2]->pnum, 2); /* unknown: the mean of the six counters */
	// The sum is 4294967305, past 32 bits, hence the ull. Divided by 6 it gives 715827884, and the
	// erasure adds 1.
	KT_EXPECT_EQ(got[2]->ec, int((0x7FFFFFFEull + 0x7FFFFFFFull + 12) / 6) + 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: early_erase_peb: erase counter overflow at PEB 4, EC 2147483647\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: early_erase_peb: erase counter overflow at PEB 6, EC 2147483648\n"));
	ubi_ec_hdr ec;
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(d.u.ubi, 5, &ec, 0), 0);
	KT_EXPECT_EQ(ec.ec.get(), 7ull);
	KT_EXPECT_EQ(ubi_io_read_ec_hdr(d.u.ubi, 6, &ec, 0), 0); /* left as it was */
	KT_EXPECT_EQ(ec.ec.get(), 0x7FFFFFFFull);
	ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(d.u.ubi, GFP_KERNEL);
	// The garbage is gone: the PEB was really erased before its new EC header was written.
	KT_EXPECT_EQ(ubi_io_read_vid_hdr(d.u.ubi, 5, vid, 0), UBI_IO_EMPTY);
	ubi_free_vid_hdr(d.u.ubi, vid);

	mark = ring_mark();
	// PEBs 4 and 6 are all that is left, and neither can be erased once more.
	KT_EXPECT_EQ(PTR_ERR(ubi_early_get_peb(d.u.ubi, ai)), -ENOSPC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_early_get_peb: no free eraseblocks\n"));
	// Entries handed out are no longer on a list, so the caller returns them to the cache, and
	// does so before ubi_destroy_ai takes the cache down.
	for (ubi_aeb *g : got)
		kmem_cache_free(ai->aeb_slab_cache, g);
	ubi_destroy_ai(ai);
}

// Trailing 0xFF bytes are dropped and the rest is rounded up to the 2048-byte I/O unit. A last
// byte at index 4096 means 4097 bytes, so 6144; a blank buffer gives 0.
KTEST(ubi_attach, data_length_of_a_static_leb)
{
	dev d(4, 128 * 1024, 2048);
	KT_ASSERT_TRUE(d.ok());
	static u8 buf[8192];
	struct {
		int last; /* index of the last byte that is not 0xFF, or -1 */
		int want;
	} cases[] = { { -1, 0 }, { 0, 2048 }, { 2047, 2048 }, { 4096, 6144 }, { 8191, 8192 } };
	for (auto &c : cases) {
		memset(buf, 0xff, sizeof(buf));
		if (c.last >= 0)
			buf[c.last] = 0;
		KT_EXPECT_EQ(ubi_calc_data_len(d.u.ubi, buf, sizeof(buf)), c.want);
	}
}

KTEST(ubi_attach, bad_peb_reserve)
{
	dev d(4);
	KT_ASSERT_TRUE(d.ok());
	ubi_device *ubi = d.u.ubi;
	ubi->bad_peb_limit = 20;
	ubi->bad_peb_count = 5;
	ubi_calculate_reserved(ubi);
	// The limit of 20 less the 5 PEBs already bad.
	KT_EXPECT_EQ(ubi->reserved_for_bad_level, 15);

	/* Only what is available moves to the reserve. */
	ubi->reserved_for_bad = 10;
	// The reserve is 5 short of its level of 15, but 3 PEBs are available: it grows to 13, and the
	// total reserved from 100 to 103.
	ubi->avail_pebs = 3;
	ubi->total_reserved_pebs = 100;
	u64 mark = ring_mark();
	ubi_update_reserved(ubi);
	KT_EXPECT_EQ(ubi->reserved_for_bad, 13);
	KT_EXPECT_EQ(ubi->avail_pebs, 0);
	KT_EXPECT_EQ(ubi->total_reserved_pebs, 103);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: reserved more 3 PEBs for bad PEB handling\n"));
	// Still 2 short with nothing available, so a second call changes nothing.
	ubi_update_reserved(ubi);
	KT_EXPECT_EQ(ubi->reserved_for_bad, 13);

	// 20 - 25 would be negative; the level must stop at 0.
	ubi->bad_peb_count = 25;
	mark = ring_mark();
	ubi_calculate_reserved(ubi);
	KT_EXPECT_EQ(ubi->reserved_for_bad_level, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_calculate_reserved: number of bad PEBs (25) is above the expected limit (20), not reserving any PEBs for bad PEB handling, will use available PEBs (if any)\n"));
}

// The flash holds a dynamic volume with LEB 1 unmapped, a static volume with one checksummed LEB,
// and free PEBs, so the checks meet several kinds of valid content.
KTEST(ubi_attach, self_checks_pass_on_sound_flash)
{
	/* Switched on, the checks of the attach information and of every flash access find nothing wrong. */
	dev d(12);
	KT_ASSERT_TRUE(d.ok());
	const ubifx::layout &l = d.l();
	ubi_vtbl_record recs[] = { ubifx::record("dyn", 3), ubifx::record("st", 2, UBI_VID_STATIC) };
	ubifx::put_layout(d.f, l, 0, 1, recs, 2);
	ubifx::put_leb(d.f, l, 2, 4, ubifx::leb(0, 0, 10));
	ubifx::put_leb(d.f, l, 3, 6, ubifx::leb(0, 2, 11));
	u8 data[100];
	memset(data, 0x42, sizeof(data));
	ubifx::vid st = ubifx::leb(1, 0, 12);
	st.vol_type = UBI_VID_STATIC;
	st.used_ebs = 1;
	ubifx::put_leb_with_crc(d.f, l, 4, 2, st, data, sizeof(data));
	ubifx::put_free(d.f, l, 5, 3);
	// Set before the attach so that the scan itself runs under both checks.
	d.u->check_general = 1;
	d.u->check_io = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_attach(d.u.ubi, 0), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "self-check failed"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "bad attaching information"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "is not referred"));
	/* A write over a header is caught. */
	u8 over[64] = {};
	// The I/O check wants the target area to be all 0xFF, and offset 0 of PEB 5 holds its EC
	// header.
	KT_EXPECT_EQ(ubi_io_write(d.u.ubi, over, 5, 0, sizeof(over)), -EINVAL);
}

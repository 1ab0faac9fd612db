/*
 * Exercises the layer that maps a volume's LEBs to PEBs: locking, writes, reads, atomic changes,
 * copies, unmapping and attaching. A test formats a simulated flash, may plant LEBs or faults on
 * it, attaches, calls one operation and then checks the mapping table, the VID header on the flash
 * and the place the wear-levelling code keeps the PEB in. Planted LEBs must be there before the
 * attach, because that is when the mapping is built, and faults are armed just before the call
 * they are meant for.
 */
#include <qarno/ktest.h>
#include "tests/drivers/mtd/ubi/wl_fixture.h"

namespace {

// These serve both as volume ids and as indexes of the records in two_volumes, so the order there
// must match.
constexpr int DYN = 0, ST = 1;

/* A dynamic volume of 8 LEBs and a static one of 4 on 32 PEBs of 16 KiB. */
struct two_volumes : wlfx::flash {
	// Only formats the flash. Attaching is left to the test, which can first put its own LEBs on
	// it.
	explicit two_volumes(bool bad_blocks = false) : wlfx::flash(32, 16384, bad_blocks)
	{
		ubi_vtbl_record recs[] = { ubifx::record("dyn", 8), ubifx::record("st", 4, UBI_VID_STATIC) };
		format(recs, 2);
	}
};


} // namespace

KTEST(ubi_eba, leb_locks_share_readers_refuse_a_writer_and_go_when_unused)
{
	two_volumes fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	// The LEB must be mapped, because the copy attempted further down needs a PEB and a header to
	// start from.
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 3, wlfx::pattern(1), 0, 64), 0);
	KT_ASSERT_EQ(leb_read_lock(ubi, DYN, 3), 0);
	KT_ASSERT_EQ(leb_read_lock(ubi, DYN, 3), 0);
	// Both read locks share one entry with two users. It is the root of the tree, and having no
	// children shows that it is the only one.
	ubi_ltree_entry *le = rb_entry(ubi->ltree.node, ubi_ltree_entry, rb);
	KT_EXPECT_EQ(le->users, 2);
	KT_EXPECT_NULL(le->rb.left);
	KT_EXPECT_NULL(le->rb.right);

	// Here 1 means busy and 0 means locked. The refused attempt must also give back its own use of
	// the entry, so the count is still 2.
	KT_EXPECT_EQ(leb_write_trylock(ubi, DYN, 3), 1);
	KT_EXPECT_EQ(le->users, 2);
	KT_EXPECT_EQ(leb_write_trylock(ubi, DYN, 4), 0); /* another LEB of the volume */
	KT_EXPECT_EQ(leb_write_trylock(ubi, ST, 3), 0);  /* the same LEB number elsewhere */
	leb_write_unlock(ubi, ST, 3);
	leb_write_unlock(ubi, DYN, 4);

	/* A copy never waits for a LEB somebody holds. */
	leb_read_unlock(ubi, DYN, 3);
	// One reader is left at this point, which is enough to hold off the copy.
	int from = fl.vol(DYN)->eba_table[3], writes = fl.f.writes;
	ubi_vid_hdr vh;
	KT_ASSERT_TRUE(fl.vid_of(DYN, 3, &vh));
	// The copy asks to be retried and has written nothing to the target, PEB 20.
	KT_EXPECT_EQ(ubi_eba_copy_leb(ubi, from, 20, &vh), COPY_RETRY);
	KT_EXPECT_EQ(fl.f.writes, writes);
	leb_read_unlock(ubi, DYN, 3);
	// The last unlock takes the entry out of the tree, so unused locks do not pile up.
	KT_EXPECT_TRUE(RB_EMPTY_ROOT(&ubi->ltree));
}

KTEST(ubi_eba, each_kind_of_write_stamps_its_header_with_the_next_sequence_number)
{
	two_volumes fl;
	/* LEB 0 of the dynamic volume, written before with sequence number 41. */
	ubifx::vid v;
	// Attaching continues from the highest number found on the flash, so the next one handed out
	// is 42.
	v.sqnum = 41;
	ubifx::put_leb(fl.d, fl.l, 2, 0, v, "old", 3);
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_EXPECT_EQ(ubi->global_sqnum, 42u);
	int old_pnum = fl.vol(DYN)->eba_table[0];
	KT_EXPECT_EQ(old_pnum, 2);

	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 1, wlfx::pattern(1), 0, 16), 0);
	u32 st_crc = ubi_crc32(wlfx::pattern(2), 100);
	KT_ASSERT_EQ(ubi_eba_write_leb_st(ubi, fl.vol(ST), 1, wlfx::pattern(2), 100, 2), 0);
	u32 alc_crc = ubi_crc32(wlfx::pattern(3), 200);
	KT_ASSERT_EQ(ubi_eba_atomic_leb_change(ubi, fl.vol(DYN), 0, wlfx::pattern(3), 200), 0);
	// The layout volume's slot comes right after those of the user volumes.
	ubi_volume *layout = ubi->volumes[ubi->vtbl_slots];
	// The table is read and written back unchanged, so the flash can still be attached at the end.
	KT_ASSERT_EQ(ubi_eba_read_leb(ubi, layout, 0, ubi->peb_buf, 0, ubi->vtbl_size, 0), 0);
	KT_ASSERT_EQ(ubi_eba_atomic_leb_change(ubi, layout, 0, ubi->peb_buf, ubi->vtbl_size), 0);
	u32 vtbl_crc = ubi_crc32(ubi->peb_buf, size_t(ubi->vtbl_size));

	// One row per write above, in the order they were made, which is why the numbers run from 42
	// to 45. A plain dynamic write records no size or CRC, whereas static data and atomic changes
	// do. A data_size of -1 stands for the table size, known only at run time.
	static const struct {
		int vol_id, lnum;
		u8 vol_type, copy_flag, compat;
		int data_size, used_ebs;
		u64 sqnum;
	} want[] = {
		{ DYN, 1, UBI_VID_DYNAMIC, 0, 0, 0, 0, 42 },
		{ ST, 1, UBI_VID_STATIC, 0, 0, 100, 2, 43 },
		{ DYN, 0, UBI_VID_DYNAMIC, 1, 0, 200, 0, 44 },
		{ UBI_LAYOUT_VOLUME_ID, 0, UBI_VID_DYNAMIC, 1, UBI_LAYOUT_VOLUME_COMPAT, -1, 0, 45 },
	};
	// Runs parallel to the rows of want, so the two have to be reordered together.
	u32 crcs[] = { 0, st_crc, alc_crc, vtbl_crc };
	for (unsigned i = 0; i < ARRAY_SIZE(want); i++) {
		const auto &w = want[i];
		ubi_vid_hdr h;
		// The header carries the layout volume's id, but the volumes array is indexed by slot.
		int idx = w.vol_id == UBI_LAYOUT_VOLUME_ID ? ubi->vtbl_slots : w.vol_id;
		KT_ASSERT_TRUE(fl.vid_of(idx, w.lnum, &h));
		KT_EXPECT_EQ(int(h.vol_id.get()), w.vol_id);
		KT_EXPECT_EQ(int(h.lnum.get()), w.lnum);
		KT_EXPECT_EQ(h.vol_type, w.vol_type);
		KT_EXPECT_EQ(h.copy_flag, w.copy_flag);
		KT_EXPECT_EQ(h.compat, w.compat);
		KT_EXPECT_EQ(int(h.data_size.get()), w.data_size < 0 ? ubi->vtbl_size : w.data_size);
		KT_EXPECT_EQ(int(h.used_ebs.get()), w.used_ebs);
		KT_EXPECT_EQ(h.data_pad.get(), 0u);
		KT_EXPECT_EQ(h.data_crc.get(), crcs[i]);
		KT_EXPECT_EQ(h.sqnum.get(), w.sqnum);
	}
	/* The changed LEB's old PEB waits for its erasure. */
	KT_EXPECT_EQ(wlfx::place_of(ubi, old_pnum), wlfx::IN_ERASURE);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);

	/* What the flash holds now attaches, and the next header goes on from there. */
	KT_ASSERT_EQ(fl.reattach(), 0);
	// The highest number on the flash is now 45, from the layout volume's change.
	KT_EXPECT_EQ(fl.ubi()->global_sqnum, 46u);
	// The buffer is taken from the device of the new attach, not through the earlier pointer.
	u8 *got = static_cast<u8 *>(fl.ubi()->peb_buf);
	KT_ASSERT_EQ(ubi_eba_read_leb(fl.ubi(), fl.vol(DYN), 0, got, 0, 200, 0), 0);
	KT_EXPECT_MEMEQ(got, wlfx::pattern(3), 200);
	KT_ASSERT_EQ(ubi_eba_read_leb(fl.ubi(), fl.vol(ST), 1, got, 0, 100, 1), 0);
	KT_EXPECT_MEMEQ(got, wlfx::pattern(2), 100);
}

KTEST(ubi_eba, an_unmapped_leb_reads_as_erased_without_touching_the_flash)
{
	two_volumes fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	static u8 buf[300];
	// A filler other than 0xff, so that the bytes checked below must have come from the read.
	memset(buf, 0x5a, sizeof(buf));
	int reads = fl.d.seen.reads;
	KT_EXPECT_EQ(ubi_eba_read_leb(fl.ubi(), fl.vol(DYN), 5, buf, 10, 300, 1), 0);
	KT_EXPECT_EQ(fl.d.seen.reads, reads);
	for (u8 b : buf)
		KT_ASSERT_EQ(b, 0xff);
}

KTEST(ubi_eba, uncorrectable_data_fail_a_dynamic_read_and_are_checked_by_crc_in_a_static_one)
{
	// A dynamic LEB written in place has no data CRC, so nothing can vouch for its bytes and the
	// read fails. For a static one the CRC decides: if it matches, the data are returned and the
	// PEB is scrubbed. The forced message appears just when the caller had not asked for the
	// check.
	static const struct {
		int vol_id, check;
		bool corrupt; /* a data byte differs from the CRC */
		int result;
		bool forced, scrubbed;
	} cases[] = {
		{ DYN, 1, false, -EBADMSG, false, false },
		{ ST, 0, false, 0, true, true },
		{ ST, 1, false, 0, false, true },
		{ ST, 1, true, -EBADMSG, false, false },
	};
	for (const auto &c : cases) {
		// A new flash for each case, so that no fault or queued PEB carries over.
		two_volumes fl;
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		if (c.vol_id == DYN)
			KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 0, wlfx::pattern(4), 0, 512), 0);
		else
			KT_ASSERT_EQ(ubi_eba_write_leb_st(ubi, fl.vol(ST), 0, wlfx::pattern(4), 512, 1), 0);
		int pnum = fl.vol(c.vol_id)->eba_table[0];
		if (c.corrupt)
			ubifx::put_data(fl.d, fl.l, pnum, 7, "\x00", 1);
		fl.f.read_pnum = pnum;
		fl.f.read_result = -EBADMSG;
		// Spares the headers, since a checked static read needs the CRC from the VID header to
		// judge the data.
		fl.f.read_skip_hdrs = 1;
		u64 mark = ring_mark();
		static u8 buf[512];
		KT_EXPECT_EQ(ubi_eba_read_leb(ubi, fl.vol(c.vol_id), 0, buf, 0, 512, c.check), c.result);
		KT_EXPECT_EQ(wlfx::logged(mark, "UBI: force data checking"), c.forced);
		// A PEB that is not scrubbed stays in the protection queue, where its recent write put it.
		KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), c.scrubbed ? wlfx::IN_SCRUB : wlfx::IN_PQ);
		KT_EXPECT_EQ(wlfx::logged(mark, "UBI warning: ubi_eba_read_leb: CRC error: calculated"), c.corrupt);
		KT_EXPECT_FALSE(ubi->ro_mode);
	}
}

KTEST(ubi_eba, a_checked_read_finding_no_vid_header_fails_and_turns_the_device_read_only)
{
	two_volumes fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_ASSERT_EQ(ubi_eba_write_leb_st(ubi, fl.vol(ST), 0, wlfx::pattern(5), 64, 1), 0);
	static u8 ff[64];
	memset(ff, 0xff, sizeof(ff));
	// Overwrites the header in the simulated flash directly, behind the driver's back. All 0xff
	// looks like a PEB with no VID header, although the mapping table still points to it.
	fl.d.put(ubifx::peb_addr(fl.l, fl.vol(ST)->eba_table[0]) + u64(fl.l.vid_hdr_offset), ff, sizeof(ff));
	u64 mark = ring_mark();
	static u8 buf[64];
	KT_EXPECT_EQ(ubi_eba_read_leb(ubi, fl.vol(ST), 0, buf, 0, 64, 1), -EINVAL);
	KT_EXPECT_TRUE(ubi->ro_mode);
	KT_EXPECT_TRUE(wlfx::logged(mark, "UBI warning: ubi_ro_mode: switch to read-only mode"));
	// The write goes to the other volume, which shows that the whole device has stopped accepting
	// writes.
	KT_EXPECT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 0, buf, 0, 64), -EROFS);
}

KTEST(ubi_eba, a_failed_write_tries_four_pebs_where_blocks_can_go_bad_and_none_elsewhere)
{
	// Three retries after the first attempt make four PEBs. Three failures therefore still end in
	// success on the fourth PEB, while four failures use them up and turn the device read-only.
	// Without bad-block support the first failure is final.
	static const struct {
		bool bad_blocks;
		int failing_writes;
		int result;
		bool ro, mapped;
		int retries, given_back;
	} cases[] = {
		{ false, 1, -EIO, true, false, 0, 0 },
		{ true, 3, 0, false, true, 3, 3 },
		{ true, 4, -EIO, true, false, 3, 4 },
	};
	for (const auto &c : cases) {
		two_volumes fl(c.bad_blocks);
		KT_ASSERT_EQ(fl.attach(2), 0);
		ubi_device *ubi = fl.ubi();
		u64 mark = ring_mark();
		fl.f.fail_writes = c.failing_writes;
		KT_EXPECT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 2, wlfx::pattern(6), 0, 100), c.result);
		KT_EXPECT_EQ(bool(ubi->ro_mode), c.ro);
		KT_EXPECT_EQ(fl.vol(DYN)->eba_table[2] >= 0, c.mapped);
		KT_EXPECT_EQ(wlfx::logged_times(mark, "UBI: try another PEB"), c.retries);
		// Each PEB given back is one queued erasure, and no flush has run to reduce the count.
		KT_EXPECT_EQ(ubi->work_count, c.given_back);
		KT_EXPECT_EQ(wlfx::logged_times(mark, "failed to write VID header to LEB 0:2, PEB "), c.failing_writes);
		KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
		if (c.mapped) {
			ubi_vid_hdr h;
			KT_ASSERT_TRUE(fl.vid_of(DYN, 2, &h));
			/* every retry took a fresh sequence number */
			KT_EXPECT_EQ(h.sqnum.get(), u64(3 + c.retries));
		}
	}
}

KTEST(ubi_eba, a_write_error_in_a_mapped_leb_moves_its_data_to_a_new_peb)
{
	// Bad-block support is needed here, because recovery from a write error is attempted only with
	// it.
	two_volumes fl(true);
	KT_ASSERT_EQ(fl.attach(2), 0);
	ubi_device *ubi = fl.ubi();
	static u8 head[100], tail[50];
	memcpy(head, wlfx::pattern(7), sizeof(head));
	memcpy(tail, wlfx::pattern(8), sizeof(tail));
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 4, head, 0, 100), 0);
	int old_pnum = fl.vol(DYN)->eba_table[4];
	u64 mark = ring_mark();
	// The LEB is already mapped, so the next write is the data itself and not a header, and that
	// is the one that fails.
	fl.f.fail_writes = 1;
	// The caller sees success: the first 100 bytes are carried over from the old PEB and the 50
	// new ones are added behind them.
	KT_EXPECT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 4, tail, 100, 50), 0);
	int new_pnum = fl.vol(DYN)->eba_table[4];
	KT_EXPECT_NE(new_pnum, old_pnum);
	KT_EXPECT_TRUE(wlfx::logged(mark, "UBI warning: ubi_eba_write_leb: failed to write data to PEB"));
	KT_EXPECT_TRUE(wlfx::logged(mark, "UBI: data was successfully recovered"));
	KT_EXPECT_EQ(wlfx::place_of(ubi, old_pnum), wlfx::IN_ERASURE);
	KT_EXPECT_FALSE(ubi->ro_mode);
	static u8 got[150];
	KT_ASSERT_EQ(ubi_eba_read_leb(ubi, fl.vol(DYN), 4, got, 0, 150, 0), 0);
	KT_EXPECT_MEMEQ(got, head, 100);
	KT_EXPECT_MEMEQ(got + 100, tail, 50);
	ubi_vid_hdr h;
	KT_ASSERT_TRUE(fl.vid_of(DYN, 4, &h));
	// The first mapping used number 3, and the header of the replacement PEB took the next one.
	KT_EXPECT_EQ(h.sqnum.get(), 4u);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
}

KTEST(ubi_eba, an_empty_atomic_change_maps_the_leb_to_a_fresh_empty_peb)
{
	two_volumes fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 6, wlfx::pattern(9), 0, 256), 0);
	int old_pnum = fl.vol(DYN)->eba_table[6];
	// With no data this amounts to an unmap followed by a map. The header thus has neither a size
	// nor the copy flag that a change with data sets.
	KT_EXPECT_EQ(ubi_eba_atomic_leb_change(ubi, fl.vol(DYN), 6, nullptr, 0), 0);
	int pnum = fl.vol(DYN)->eba_table[6];
	KT_EXPECT_GE(pnum, 0);
	KT_EXPECT_NE(pnum, old_pnum);
	ubi_vid_hdr h;
	KT_ASSERT_TRUE(fl.vid_of(DYN, 6, &h));
	KT_EXPECT_EQ(h.data_size.get(), 0u);
	KT_EXPECT_EQ(h.copy_flag, 0);
	// Static storage starts as zeros, so the 0xff bytes must come from the read.
	static u8 got[256];
	KT_ASSERT_EQ(ubi_eba_read_leb(ubi, fl.vol(DYN), 6, got, 0, 256, 0), 0);
	for (u8 b : got)
		KT_ASSERT_EQ(b, 0xff);
	KT_EXPECT_EQ(wlfx::place_of(ubi, old_pnum), wlfx::IN_ERASURE);
}

KTEST(ubi_eba, a_copy_cuts_trailing_erased_bytes_and_marks_only_copied_data)
{
	// In the first row the source header gives no size, so the copy finds it by dropping the
	// erased bytes at the end of the LEB, which leaves 300. The cancelled rows have a stale
	// mapping or a header naming something that does not exist, and must be turned down without an
	// out-of-range access.
	static const struct {
		int data_len;     /* written into the LEB; 0: the LEB holds its header only */
		bool moved_away;  /* the LEB has been remapped since the header was read */
		int vol_id, lnum; /* what the header read from the flash names, when not -1 */
		int result;
		u8 copy_flag;
		int data_size;
	} cases[] = {
		{ 300, false, -1, -1, 0, 1, 300 },
		{ 0, false, -1, -1, 0, 0, 0 },
		{ 300, true, -1, -1, COPY_CANCELLED, 0, 0 },
		{ 300, false, -1, 0x7fffffff, COPY_CANCELLED, 0, 0 }, /* past the volume */
		{ 300, false, 0x7fffffff, -1, COPY_CANCELLED, 0, 0 }, /* past the device's volumes */
	};
	for (const auto &c : cases) {
		two_volumes fl;
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 1, wlfx::pattern(10), 0, c.data_len), 0);
		// Taken before the mapping is altered below, so in the moved case the copy is asked to
		// move a PEB that the LEB no longer uses.
		int from = fl.vol(DYN)->eba_table[1];
		ubi_vid_hdr h;
		KT_ASSERT_TRUE(fl.vid_of(DYN, 1, &h));
		if (c.moved_away)
			fl.vol(DYN)->eba_table[1] = 25;
		if (c.vol_id != -1)
			h.vol_id.set(u32(c.vol_id));
		if (c.lnum != -1)
			h.lnum.set(u32(c.lnum));
		int writes = fl.f.writes;
		KT_EXPECT_EQ(ubi_eba_copy_leb(ubi, from, 20, &h), c.result);
		if (c.result) {
			// A cancelled copy must not have touched the target PEB, not even with a header.
			KT_EXPECT_EQ(fl.f.writes, writes);
			continue;
		}
		KT_EXPECT_EQ(fl.vol(DYN)->eba_table[1], 20);
		KT_ASSERT_TRUE(fl.vid_of(DYN, 1, &h));
		KT_EXPECT_EQ(h.copy_flag, c.copy_flag);
		KT_EXPECT_EQ(int(h.data_size.get()), c.data_size);
		KT_EXPECT_EQ(h.data_crc.get(), c.data_size ? ubi_crc32(wlfx::pattern(10), size_t(c.data_size)) : 0u);
		// The write took number 3 and the copy 4, so a later attach prefers the copy if both PEBs
		// are still there.
		KT_EXPECT_EQ(h.sqnum.get(), 4u);
		/* header, and the data when there are any */
		KT_EXPECT_EQ(fl.f.writes - writes, c.data_size ? 2 : 1);
		static u8 got[300];
		KT_ASSERT_EQ(ubi_eba_read_leb(ubi, fl.vol(DYN), 1, got, 0, 300, 0), 0);
		if (c.data_len)
			KT_EXPECT_MEMEQ(got, wlfx::pattern(10), 300);
	}
}

KTEST(ubi_eba, attaching_drops_lebs_past_the_volume_and_warns_of_missing_reserves)
{
	/* A LEB numbered past the dynamic volume's 8 goes to erasure, unmapped. */
	{
		two_volumes fl;
		ubifx::vid v;
		// The volume's LEBs are 0 to 7, so 8 is the first number without an entry in its mapping
		// table.
		v.lnum = 8;
		v.sqnum = 5;
		ubifx::put_leb(fl.d, fl.l, 9, 0, v, "past", 4);
		KT_ASSERT_EQ(fl.attach(), 0);
		for (int i = 0; i < 8; i++)
			KT_EXPECT_EQ(fl.vol(DYN)->eba_table[i], -1);
		KT_EXPECT_EQ(wlfx::place_of(fl.ubi(), 9), wlfx::IN_ERASURE);
	}
	/* Volumes that take every PEB leave none for the reserves: a warning each, and the attach goes on. */
	{
		wlfx::flash fl(16);
		// 14 PEBs for this volume and 2 for the layout volume take all 16, leaving 0 where each
		// reserve wants 1.
		ubi_vtbl_record recs[] = { ubifx::record("all", 14) };
		fl.format(recs, 1);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(fl.attach(), 0);
		KT_EXPECT_TRUE(wlfx::logged(mark, "UBI warning: ubi_wl_init: not enough physical eraseblocks (0 < 1), "
						  "continuing anyway!"));
		KT_EXPECT_TRUE(wlfx::logged(mark, "UBI warning: ubi_eba_init: not enough physical eraseblocks (0 < 1), "
						  "continuing anyway!"));
		KT_EXPECT_EQ(fl.ubi()->avail_pebs, 0);
		KT_EXPECT_EQ(fl.ubi()->total_reserved_pebs, 16);
	}
}

KTEST(ubi_eba, unmapping_gives_the_peb_back_for_a_plain_erasure)
{
	two_volumes fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_EXPECT_EQ(ubi_eba_unmap_leb(ubi, fl.vol(DYN), 3), 0); /* not mapped: nothing to do */
	KT_EXPECT_EQ(ubi->work_count, 0);
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 3, wlfx::pattern(11), 0, 64), 0);
	int pnum = fl.vol(DYN)->eba_table[3];
	KT_EXPECT_EQ(ubi_eba_unmap_leb(ubi, fl.vol(DYN), 3), 0);
	KT_EXPECT_EQ(fl.vol(DYN)->eba_table[3], -1);
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_ERASURE);
	// The erasure is only queued until this runs the pending work; the counter then goes from 0 to
	// 1 and the PEB is free.
	KT_ASSERT_EQ(fl.flush(), 0);
	KT_EXPECT_EQ(fl.ec_of(pnum), 1); /* no torture test: one erasure */
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_FREE);
	ubi->ro_mode = 1;
	// The LEB is unmapped again, a case that returned 0 at the start, so read-only mode is tested
	// before the mapping.
	KT_EXPECT_EQ(ubi_eba_unmap_leb(ubi, fl.vol(DYN), 3), -EROFS);
}

/*
 * Lays volume tables and LEBs directly on a test flash, has UBI attach to it, and checks what the
 * attach makes of them: its return value, the volumes it builds, the PEBs it sets aside for
 * erasure and the lines it logs. Records are built and sealed first, then put on chosen PEBs, and
 * the log is marked before the attach. That order matters, since the attach sees only what the
 * flash holds by then and the log is searched from the mark on. The last test instead changes the
 * table of an attached device and reads both copies back from the flash.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 PEB = 16384;

// With the default write unit of 1 the two headers take 128 bytes, so a LEB has 16384 - 128 =
// 16256 bytes. The volume IDs and sizes expected below depend on this geometry.
struct dev : ubifx::rig {
	explicit dev(int pebs, u32 peb = PEB, u32 writesize = 1) : rig(pebs, peb, writesize) {}
};



/* The bytes of the data area of PEB pnum equal the table t. */
bool holds_table(dev &d, int pnum, const ubi_vtbl_record *t)
{
	// Reads the flash itself, not UBI's copy in memory. The whole table is compared, so t must be
	// a full one as ubifx::table() builds it; a bare array of a few records would be read past its
	// end.
	const u8 *want = reinterpret_cast<const u8 *>(t);
	u64 base = ubifx::peb_addr(d.l(), pnum) + u64(d.l().leb_start);
	for (int i = 0; i < ubifx::vtbl_size(d.l()); i++)
		if (d.f.byte(base + u64(i)) != want[i])
			return false;
	return true;
}

// What is wrong with the two table copies. In COPY2_DIFFERS both copies are valid by themselves
// and only their contents disagree.
enum damage { COPY2_MISSING, COPY2_DIFFERS, COPY1_BAD_CRC, BOTH_BAD_CRC };

} // namespace

KTEST(ubi_vtbl, a_missing_or_damaged_copy_is_written_again_from_the_other)
{
	static const damage all[] = { COPY2_MISSING, COPY2_DIFFERS, COPY1_BAD_CRC, BOTH_BAD_CRC };
	for (damage what : all) {
		dev d(8);
		KT_ASSERT_TRUE(d.ok());
		// "data" is the table that must survive in each repairable case. "other" is just as valid,
		// so finding "data" afterwards shows which copy was chosen, not merely that some copy was
		// readable.
		ubi_vtbl_record recs[] = { ubifx::record("data", 3) };
		ubi_vtbl_record *good = ubifx::table(d.l(), recs, 1);
		ubi_vtbl_record other_rec[] = { ubifx::record("other", 2) };
		ubi_vtbl_record *other = ubifx::table(d.l(), other_rec, 1);
		ubi_vtbl_record *bad = ubifx::table(d.l(), recs, 1);
		KT_ASSERT_TRUE(good && other && bad);
		bad[1].name[0] = 'x'; /* an empty slot no more, and its CRC wrong */

		// Copy 1 goes to PEB 0 with sequence number 10, copy 2 to PEB 1 with 11. In COPY2_DIFFERS
		// copy 2 is thus the newer one and still loses: a valid copy 1 wins whatever the numbers
		// say.
		const ubi_vtbl_record *copy1 = what == COPY1_BAD_CRC || what == BOTH_BAD_CRC ? bad : good;
		ubifx::put_layout_leb(d.f, d.l(), 0, 0, copy1, 10);
		if (what == COPY2_DIFFERS)
			ubifx::put_layout_leb(d.f, d.l(), 1, 1, other, 11);
		else if (what != COPY2_MISSING)
			ubifx::put_layout_leb(d.f, d.l(), 1, 1, what == BOTH_BAD_CRC ? bad : good, 11);
		// The repair needs a free PEB to write to; PEB 2 is the first one. With COPY2_MISSING
		// nothing is ever put on PEB 1.
		ubifx::put_free(d.f, d.l(), 2, 4);

		u64 mark = ring_mark();
		int ret = d.attach();
		if (what == BOTH_BAD_CRC) {
			KT_EXPECT_EQ(ret, -EINVAL);
			KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: process_lvol: both volume tables are corrupted\n"));
			KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: vtbl_check: bad CRC at record 1: 0x"));
			KT_EXPECT_NULL(d.u->vtbl);
		} else {
			KT_ASSERT_EQ(ret, 0);
			const char *which = what == COPY1_BAD_CRC ? "UBI warning: process_lvol: volume table copy #1 is corrupted\n"
								  : "UBI warning: process_lvol: volume table copy #2 is corrupted\n";
			KT_EXPECT_TRUE(ring_logged_since(mark, which));
			KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: volume table was restored\n"));
			/* The first free PEB takes the rewritten copy, the newest of its LEB. */
			KT_EXPECT_TRUE(holds_table(d, 2, good));
			// The number of the rewritten LEB tells which copy was replaced. Its sequence number
			// is one above the highest found on the flash: 10 + 1 when copy 2 is missing, 11 + 1
			// when both copies are there.
			ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(d.u.ubi, GFP_KERNEL);
			KT_EXPECT_EQ(ubi_io_read_vid_hdr(d.u.ubi, 2, vid, 0), 0);
			KT_EXPECT_EQ(vid->lnum.get(), what == COPY1_BAD_CRC ? 0u : 1u);
			KT_EXPECT_EQ(vid->sqnum.get(), what == COPY2_MISSING ? 11ull : 12ull);
			ubi_free_vid_hdr(d.u.ubi, vid);
			// The PEB of the replaced copy must be queued for erasure, or two PEBs would go on
			// claiming the same layout LEB. A missing copy leaves no such PEB.
			if (what != COPY2_MISSING)
				KT_EXPECT_STREQ(ubifx::pnums(&d.ai->erase), what == COPY1_BAD_CRC ? "0" : "1");
			KT_ASSERT_NOT_NULL(d.u->volumes[0]);
			KT_EXPECT_STREQ(d.u->volumes[0]->name, "data");
		}
		vfree(good);
		vfree(other);
		vfree(bad);
	}
}

namespace {

// One record to put in slot 0 of a table, and a piece of the log line that must explain its
// refusal.
struct check_case {
	ubi_vtbl_record rec;
	const char *says; /* null: a good table */
};

ubi_vtbl_record named(const char *name, int name_len)
{
	// name_len is stored as given and need not fit the text, which is how the length checks are
	// reached. The text is copied up to its first NUL only. Sealing comes last because the CRC
	// must cover the changed fields; otherwise the bad CRC would be reported instead of the name.
	ubi_vtbl_record r = ubifx::record("x", 1);
	memset(r.name, 0, sizeof(r.name));
	memcpy(r.name, name, strlen(name));
	r.name_len.set(u16(name_len));
	ubifx::seal(&r);
	return r;
}

ubi_vtbl_record with_bytes(ubi_vtbl_record r, u8 vol_type, u8 upd_marker)
{
	// The record is a copy, so the caller's stays as it was. It is sealed again so that the check
	// of the changed byte is reached and not the one of the CRC.
	r.vol_type = vol_type;
	r.upd_marker = upd_marker;
	ubifx::seal(&r);
	return r;
}

ubi_vtbl_record stray_empty_slot()
{
	// An empty slot must equal the empty record entirely. Here one flag is set and the CRC is
	// right, so only that comparison can refuse it.
	ubi_vtbl_record r = ubifx::empty_record();
	r.flags = 1;
	ubifx::seal(&r);
	return r;
}

/* A device of 2048-byte I/O units: 126976-byte LEBs. */
int attach_nand_table(const ubi_vtbl_record *recs, int n)
{
	// The two headers take one 2048-byte unit each: 131072 - 2 * 2048 = 126976. The device is gone
	// when this returns, so callers have only the return value and the log to go by. A failed
	// setup gives -ENOMEM, which matches neither result the callers expect.
	dev d(8, 128 * 1024, 2048);
	if (!d.ok())
		return -ENOMEM;
	ubifx::put_layout(d.f, d.l(), 0, 1, recs, n);
	ubifx::put_free(d.f, d.l(), 2);
	return d.attach();
}

} // namespace

KTEST(ubi_vtbl, table_checks_refuse_bad_records)
{
	// The alignment cases follow from the LEB size of 126976. 3000 is no multiple of the 2048-byte
	// unit, although its padding, 976, is right. 126976 + 2048 is larger than a LEB. 4096 divides
	// the LEB 31 times with nothing left, so a padding of 100 is wrong.
	const check_case cases[] = {
		{ ubifx::record("a", 2, UBI_VID_DYNAMIC, 2048, 0), nullptr },
		{ ubifx::record("a", 2, UBI_VID_DYNAMIC, 3000, 126976 % 3000), "record 0, error 5" },
		{ ubifx::record("a", 2, UBI_VID_DYNAMIC, 0, 0), "record 0, error 4" },
		{ ubifx::record("a", 2, UBI_VID_DYNAMIC, 126976 + 2048, 0), "record 0, error 4" },
		{ ubifx::record("a", 2, UBI_VID_DYNAMIC, 4096, 100), "UBI error: vtbl_check: bad data_pad, has to be 0\n" },
		{ ubifx::record("a", -5), "record 0, error 3" },
		{ with_bytes(ubifx::record("a", 2), 3, 0), "record 0, error 7" },
		{ with_bytes(ubifx::record("a", 2), UBI_VID_DYNAMIC, 2), "record 0, error 8" },
		{ named("abc", 128), "record 0, error 10" },
		{ named("", 3), "record 0, error 11" },
		{ named("abcd", 3), "record 0, error 12" }, /* not terminated after name_len */
		{ stray_empty_slot(), "record 0, error 2" },
		{ ubifx::record("a", 20), nullptr },        /* more than the good PEBs: only said */
	};
	for (const check_case &c : cases) {
		u64 mark = ring_mark();
		int ret = attach_nand_table(&c.rec, 1);
		if (!c.says) {
			KT_EXPECT_EQ(ret, 0);
			continue;
		}
		KT_EXPECT_EQ(ret, -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
	}

	ubi_vtbl_record hole[] = { named("ab\0d", 4) };
	// named() stopped at the NUL and copied "ab" only. Here the "d" behind it is added, so the
	// name ends after 2 characters while name_len says 4. The CRC has to be computed again after
	// that.
	memcpy(hole[0].name, "ab\0d", 4);
	ubifx::seal(&hole[0]);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(attach_nand_table(hole, 1), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: vtbl_check: volume table check failed: record 0, error 12\n"));

	ubi_vtbl_record twins[6];
	// The array starts uninitialised, so slots 1 to 4 have to be made valid empty records, or the
	// check would stop at one of them before it compares names.
	for (ubi_vtbl_record &r : twins)
		r = ubifx::empty_record();
	twins[0] = twins[5] = ubifx::record("data", 1);
	mark = ring_mark();
	KT_EXPECT_EQ(attach_nand_table(twins, 6), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: vtbl_check: volumes 0 and 5 have the same name \"data\"\n"));

	mark = ring_mark();
	// The same oversized record attached with 0 above; here the two messages count. The 20 PEBs of
	// the volume and the 2 of the layout volume make the 22 required.
	ubi_vtbl_record big[] = { ubifx::record("a", 20) };
	attach_nand_table(big, 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: vtbl_check: too large reserved_pebs 20, good PEBs 8\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: init_volumes: not enough PEBs, required 22, available 8\n"));
}

namespace {

/* LEB lnum of a static volume with used_ebs LEBs: full but for the last, which holds 100 bytes. */
ubifx::vid static_leb(const ubifx::layout &l, int vol_id, int lnum, int used_ebs, u64 sqnum)
{
	ubifx::vid v = ubifx::leb(vol_id, lnum, sqnum);
	v.vol_type = UBI_VID_STATIC;
	v.used_ebs = u32(used_ebs);
	// The size of the last LEB decides the size of the volume: with used_ebs 3 it is two full LEBs
	// and 100 bytes.
	v.data_size = lnum == used_ebs - 1 ? 100 : u32(l.leb_size);
	return v;
}

} // namespace

KTEST(ubi_vtbl, volume_records_come_from_the_table_and_the_scan)
{
	dev d(16);
	KT_ASSERT_TRUE(d.ok());
	const ubifx::layout &l = d.l();
	// The position in the array is the volume ID. Volume 1 gets all three of its LEBs below,
	// volume 2 gets LEBs 0 and 2 but not 1, and the others get none.
	ubi_vtbl_record recs[] = {
		ubifx::record("dyn", 3),
		ubifx::record("st", 4, UBI_VID_STATIC),
		ubifx::record("broken", 4, UBI_VID_STATIC),
		ubifx::record("empty", 2, UBI_VID_STATIC),
		ubifx::record("grow", 1, UBI_VID_DYNAMIC, 1, 0, UBI_VTBL_AUTORESIZE_FLG),
	};
	ubifx::put_layout(d.f, l, 0, 1, recs, 5);
	for (int i = 0; i < 3; i++)
		ubifx::put_leb(d.f, l, 2 + i, 0, static_leb(l, 1, i, 3, 10 + u64(i)));
	ubifx::put_leb(d.f, l, 5, 0, static_leb(l, 2, 0, 3, 20));
	ubifx::put_leb(d.f, l, 6, 0, static_leb(l, 2, 2, 3, 21));
	ubifx::put_free(d.f, l, 7);

	u64 mark = ring_mark();
	KT_ASSERT_EQ(d.attach(), 0);
	ubi_volume **v = d.u->volumes;
	KT_ASSERT_TRUE(v[0] && v[1] && v[2] && v[3] && v[4]);
	KT_EXPECT_EQ(v[0]->vol_type, UBI_VTYPE_DYNAMIC);
	// A dynamic volume counts as full over its reserved size even with no LEB on the flash. A
	// static one is measured by the LEBs found.
	KT_EXPECT_EQ(v[0]->used_bytes, 3ll * l.leb_size);
	KT_EXPECT_EQ(v[1]->used_ebs, 3);
	KT_EXPECT_EQ(v[1]->last_eb_bytes, 100);
	KT_EXPECT_EQ(v[1]->used_bytes, 2ll * l.leb_size + 100);
	KT_EXPECT_FALSE(v[1]->corrupted);
	KT_EXPECT_TRUE(v[2]->corrupted);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: set_static_usage: static volume 2 misses 1 LEBs - corrupted\n"));
	// No LEB at all makes a static volume empty, not corrupted.
	KT_EXPECT_EQ(v[3]->used_ebs, 0);
	KT_EXPECT_EQ(v[3]->used_bytes, 0ll);
	KT_EXPECT_EQ(d.u->autoresize_vol_id, 4);
	// The layout volume is counted too: five user volumes and itself, with 2 PEBs of its own. The
	// sum of 16 uses up the whole flash and leaves none available.
	KT_EXPECT_EQ(d.u->vol_count, 6);
	KT_EXPECT_EQ(d.u->total_reserved_pebs, 3 + 4 + 4 + 2 + 1 + 2);
	KT_EXPECT_EQ(d.u->avail_pebs, 16 - 16);
	// The layout volume comes right after the table's slots. A 16256-byte LEB holds 94 records of
	// 172 bytes, so the slots are 0 to 93.
	KT_EXPECT_STREQ(v[94]->name, "layout volume");

	/* Two volumes to grow: refused. */
	dev d2(8);
	KT_ASSERT_TRUE(d2.ok());
	ubi_vtbl_record two[] = {
		ubifx::record("a", 1, UBI_VID_DYNAMIC, 1, 0, UBI_VTBL_AUTORESIZE_FLG),
		ubifx::record("b", 1),
		ubifx::record("c", 1, UBI_VID_DYNAMIC, 1, 0, UBI_VTBL_AUTORESIZE_FLG),
	};
	ubifx::put_layout(d2.f, d2.l(), 0, 1, two, 3);
	mark = ring_mark();
	KT_EXPECT_EQ(d2.attach(), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: add_user_volume: more than one auto-resize volume (0 and 2)\n"));
	KT_EXPECT_NULL(d2.u->volumes[0]);
}

KTEST(ubi_vtbl, lebs_past_a_volume_s_size_are_erased_not_refused)
{
	/* A shrink from 10 to 5 PEBs cut before the erasures: LEBs 5 to 9 are still on the flash. */
	dev d(16);
	KT_ASSERT_TRUE(d.ok());
	ubi_vtbl_record recs[] = { ubifx::record("shrunk", 5) };
	ubifx::put_layout(d.f, d.l(), 0, 1, recs, 1);
	for (int lnum = 0; lnum < 10; lnum++)
		ubifx::put_leb(d.f, d.l(), 2 + lnum, 0, ubifx::leb(0, lnum, 10 + u64(lnum)));
	ubifx::put_free(d.f, d.l(), 12);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(d.attach(), 0);
	KT_EXPECT_STREQ(ubifx::pnums(&d.ai->erase), "7 8 9 10 11");
	const ubi_av *av = ubi_find_av(d.ai, 0);
	KT_ASSERT_NOT_NULL(av);
	// The attach information is trimmed along with the erase list, so later checks compare the
	// table with LEBs 0 to 4 only.
	KT_EXPECT_EQ(av->leb_count, 5);
	KT_EXPECT_EQ(av->highest_lnum, 4);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: drop_lebs_beyond: PEB 11 holds LEB 0:9 beyond the volume's 5 PEBs, it will be erased\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "bad attaching information"));

	/* A stray layout LEB numbered 2 beside copy #1: never taken for a copy, erased. */
	dev d2(8);
	KT_ASSERT_TRUE(d2.ok());
	ubi_vtbl_record *t = ubifx::table(d2.l(), recs, 1);
	KT_ASSERT_NOT_NULL(t);
	ubifx::put_layout_leb(d2.f, d2.l(), 0, 0, t, 5);
	ubifx::put_layout_leb(d2.f, d2.l(), 3, 2, t, 6);
	ubifx::put_free(d2.f, d2.l(), 4);
	// The flash has its own bytes by now, so the table can go before the attach.
	vfree(t);
	KT_ASSERT_EQ(d2.attach(), 0);
	KT_EXPECT_STREQ(ubifx::pnums(&d2.ai->erase), "1 2 3"); /* 1 and 2 were erased: empty */
	const ubi_av *layout = ubi_find_av(d2.ai, UBI_LAYOUT_VOLUME_ID);
	KT_ASSERT_NOT_NULL(layout);
	// The two LEBs are copy 1 and the copy 2 restored beside it; the stray one no longer counts.
	KT_EXPECT_EQ(layout->leb_count, 2);
	KT_EXPECT_EQ(layout->highest_lnum, 1);
}

KTEST(ubi_vtbl, attach_information_must_agree_with_the_table)
{
	// Only the LEB size is filled in, as static_leb() uses nothing else. It must equal that of the
	// 8-PEB devices made in the loop.
	ubifx::layout lay = {};
	lay.leb_size = int(PEB) - 128;
	struct {
		ubi_vtbl_record rec;
		ubifx::vid found;
		const char *says; /* null: attached */
	} cases[] = {
		/* A volume the table does not list: erased. */
		{ ubifx::record("a", 2), ubifx::leb(7, 0, 9), nullptr },
		{ ubifx::record("a", 2, UBI_VID_STATIC), ubifx::leb(0, 0, 9), "UBI error: check_av: bad attaching information, error 3\n" },
		{ ubifx::record("a", 2, UBI_VID_STATIC), static_leb(lay, 0, 2, 3, 9), "UBI error: check_av: bad attaching information, error 1\n" },
		{ ubifx::record("a", 2, UBI_VID_STATIC), static_leb(lay, 0, 0, 4, 9), "UBI error: check_av: bad attaching information, error 4\n" },
		{ ubifx::record("a", 2, UBI_VID_DYNAMIC, 1, 0), ubifx::leb(100, 0, 9), "UBI error: check_attaching_info: too large volume ID 100 found\n" },
	};
	// Each case puts one LEB on PEB 2 beside a table with one volume of 2 PEBs. The refusals, in
	// order: a dynamic LEB in a static volume; LEB 2 where only 0 and 1 fit; 4 used LEBs in 2
	// PEBs; and ID 100 where the table has 94 slots.
	for (auto &c : cases) {
		dev d(8);
		KT_ASSERT_TRUE(d.ok());
		ubifx::put_layout(d.f, d.l(), 0, 1, &c.rec, 1);
		ubifx::put_leb(d.f, d.l(), 2, 0, c.found);
		ubifx::put_free(d.f, d.l(), 3);
		u64 mark = ring_mark();
		int ret = d.attach();
		if (!c.says) {
			KT_EXPECT_EQ(ret, 0);
			KT_EXPECT_STREQ(ubifx::pnums(&d.ai->erase), "2");
			KT_EXPECT_NULL(ubi_find_av(d.ai, 7));
			continue;
		}
		KT_EXPECT_EQ(ret, -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.says));
	}
}

namespace {

/* The sequence number of the PEB holding the layout volume's LEB lnum, and that its data hold t. */
u64 layout_leb(dev &d, int lnum, const ubi_vtbl_record *t, bool *holds)
{
	// Needs an attached device whose layout LEB lnum is mapped. The PEB comes from the eba_table,
	// the contents and the header from the flash. The result is 0 when the header can't be read.
	ubi_volume *layout = d.u->volumes[d.u->vtbl_slots];
	int pnum = layout->eba_table[lnum];
	*holds = holds_table(d, pnum, t);
	ubi_vid_hdr *vid = ubi_zalloc_vid_hdr(d.u.ubi, GFP_KERNEL);
	u64 sqnum = ubi_io_read_vid_hdr(d.u.ubi, pnum, vid, 0) == 0 ? vid->sqnum.get() : 0;
	ubi_free_vid_hdr(d.u.ubi, vid);
	return sqnum;
}

} // namespace

KTEST(ubi_vtbl, a_change_rewrites_copy_1_then_copy_2)
{
	dev d(16);
	KT_ASSERT_TRUE(d.ok());
	// Nothing was put on the flash, so the attach starts from an empty table.
	KT_ASSERT_EQ(ubi_attach(d.u.ubi, 0), 0);

	ubi_vtbl_record rec = ubifx::record("fresh", 3);
	rec.crc.set(0); /* computed by the change */
	KT_ASSERT_EQ(ubi_change_vtbl_record(d.u.ubi, 3, &rec), 0);
	ubi_vtbl_record want[4] = { ubifx::empty_record(), ubifx::empty_record(), ubifx::empty_record(),
				    ubifx::record("fresh", 3) };
	ubi_vtbl_record *t = ubifx::table(d.l(), want, 4);
	KT_ASSERT_NOT_NULL(t);
	bool holds0, holds1;
	u64 sq0 = layout_leb(d, 0, t, &holds0), sq1 = layout_leb(d, 1, t, &holds1);
	KT_EXPECT_TRUE(holds0 && holds1);
	// Copy 1 is written first and copy 2 directly after it. If power is cut in between, the copies
	// differ and the next attach takes copy 1, the new one.
	KT_EXPECT_EQ(sq1, sq0 + 1);
	KT_EXPECT_MEMEQ(&d.u->vtbl[3], &want[3], sizeof(rec));

	/* Renaming one volume and removing another in one list: one more write of the two copies. */
	ubi_vtbl_record x = ubifx::record("x", 1);
	KT_ASSERT_EQ(ubi_change_vtbl_record(d.u.ubi, 1, &x), 0);
	// Only the volume IDs are set; the list tells with them which slots of the table to change.
	ubi_volume vol1 = {}, vol3 = {};
	vol1.vol_id = 1;
	vol3.vol_id = 3;
	ubi_volume_desc desc1 = { &vol1, UBI_EXCLUSIVE }, desc3 = { &vol3, UBI_EXCLUSIVE };
	ubi_rename_item renamed = {}, removed = {};
	renamed.desc = &desc1;
	strlcpy(renamed.name, "renamed", sizeof(renamed.name));
	renamed.name_len = 7;
	removed.desc = &desc3;
	removed.remove = 1;
	LIST_HEAD(list);
	list_add_tail(&renamed.list, &list);
	list_add_tail(&removed.list, &list);
	u64 before = d.u->global_sqnum;
	KT_ASSERT_EQ(ubi_vtbl_rename_volumes(d.u.ubi, &list), 0);
	// Two sequence numbers mean two LEB writes for the whole list. Writing the table once per
	// volume would take four.
	KT_EXPECT_EQ(d.u->global_sqnum - before, 2ull);
	want[1] = ubifx::record("renamed", 1);
	want[3] = ubifx::empty_record();
	vfree(t);
	t = ubifx::table(d.l(), want, 4);
	KT_ASSERT_NOT_NULL(t);
	layout_leb(d, 0, t, &holds0);
	layout_leb(d, 1, t, &holds1);
	KT_EXPECT_TRUE(holds0 && holds1);

	/* What a later attach finds: the newest copies, whatever waits to be erased. */
	ubifx::device again(d.f.mtd);
	KT_ASSERT_TRUE(again.ok());
	// The scan's result belongs to this test and is destroyed below, once the volumes have been
	// built from it.
	ubi_attach_info *ai = ubi_scan(again.ubi);
	KT_ASSERT_FALSE(IS_ERR(ai));
	KT_EXPECT_EQ(ubi_read_volume_table(again.ubi, ai), 0);
	ubi_destroy_ai(ai);
	KT_ASSERT_NOT_NULL(again->volumes[1]);
	KT_EXPECT_STREQ(again->volumes[1]->name, "renamed");
	KT_EXPECT_NULL(again->volumes[3]);
	vfree(t);
}

/*
 * Attaches UBI to a small test flash and checks how wear levelling hands out, protects, moves,
 * scrubs, erases and gives up PEBs. Each test lays out the flash, attaches, then takes PEBs and
 * gives them back. Giving one back normally only queues its erasure; queued works run on a flush,
 * in the background thread, or in a caller that finds no free PEB. Faults and gates set in the
 * fixture make chosen reads, writes and erasures fail or sleep. Many tests end by checking that
 * each known PEB is in exactly one place.
 */
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include "tests/drivers/mtd/ubi/wl_fixture.h"
#include "tests/kernel/sleep_fixture.h"

namespace {

constexpr int DYN = 0;

/* Both layout LEBs on PEBs 0 and 1 with erase counter layout_ec, the volume "dyn" of 8 LEBs. */
void put_layout(wlfx::flash &fl, u64 layout_ec)
{
	// The copies take sequence numbers 1 and 2, so the next LEB written gets 3, which a test below
	// relies on. The volume asks for 8 PEBs even on a flash of 3 or 4; the attach reports such a
	// shortage but still succeeds.
	ubi_vtbl_record rec = ubifx::record("dyn", 8);
	ubi_vtbl_record *t = ubifx::table(fl.l, &rec, 1);
	ubifx::put_layout_leb(fl.d, fl.l, 0, 0, t, 1, layout_ec);
	ubifx::put_layout_leb(fl.d, fl.l, 1, 1, t, 2, layout_ec);
	vfree(t);
}

/* Free PEBs from PEB 2 on, with the given erase counters. */
void put_free(wlfx::flash &fl, const int *ecs, int n)
{
	// Only an erase counter header is written. With no VID header behind it the PEB counts as
	// free, with the given wear.
	for (int i = 0; i < n; i++)
		ubifx::put_ec(fl.d, fl.l, 2 + i, u64(ecs[i]));
}


/* The layout volume and "dyn" on 12 PEBs, the rest free with erase counter 0. */
struct twelve : wlfx::flash {
	// The flash is laid out here but not attached, so a test can still prepare it. PEBs 2 to 11
	// are free.
	explicit twelve(bool bad_blocks = false) : wlfx::flash(12, 16384, bad_blocks)
	{
		put_layout(*this, 0);
		ubifx::put_free(d, l, 2);
	}
};

} // namespace

KTEST(ubi_wl, a_new_peb_is_of_middle_wear_unless_the_free_counters_spread_too_far)
{
	// In the last case the limit is 100 + 4096 = 4196, so 8292 is out and 4000 is the most worn
	// one left. In the second it is 4096, which leaves only the PEB with counter 0.
	static const struct {
		int ecs[3];
		int n;
		int want_ec;
	} cases[] = {
		{ { 10, 11, 12 }, 3, 11 }, /* the root of a balanced tree of three */
		{ { 0, 9000 }, 2, 0 },     /* the most worn below the least + 4096 */
		{ { 100, 4000, 8292 }, 3, 4000 },
	};
	for (const auto &c : cases) {
		// A new flash for each case, destroyed before the next one is made: the MTD hooks find
		// their fixture through the single pointer the_flash.
		wlfx::flash fl(2 + c.n);
		put_layout(fl, 0);
		put_free(fl, c.ecs, c.n);
		KT_ASSERT_EQ(fl.attach(), 0);
		int pnum = ubi_wl_get_peb(fl.ubi());
		// Also keeps the index below from going negative, as a failure is returned as a negative
		// number.
		KT_ASSERT_GE(pnum, 2);
		KT_EXPECT_EQ(c.ecs[pnum - 2], c.want_ec);
		// A PEB just handed out waits in the protection queue, where wear levelling does not yet
		// move it.
		KT_EXPECT_EQ(wlfx::place_of(fl.ubi(), pnum), wlfx::IN_PQ);
		KT_EXPECT_EQ(wlfx::misplaced(fl.ubi()), -1);
	}
}

KTEST(ubi_wl, with_no_free_peb_pending_erasures_run_first_and_then_nothing_is_left)
{
	// Two PEBs hold the layout volume, so two calls take all the free ones.
	wlfx::flash fl(4);
	put_layout(fl, 0);
	int ecs[] = { 7, 7 };
	put_free(fl, ecs, 2);
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	int a = ubi_wl_get_peb(ubi), b = ubi_wl_get_peb(ubi);
	KT_ASSERT_GE(a, 0);
	KT_ASSERT_GE(b, 0);
	KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 0, a, 0), 0);
	// Giving back a has only queued its erasure, so the count taken here is from before it runs.
	int erases = fl.f.erases;
	/* The erasure runs in the caller and its PEB comes straight back. */
	KT_EXPECT_EQ(ubi_wl_get_peb(ubi), a);
	KT_EXPECT_EQ(fl.f.erases, erases + 1);
	// The erasure adds one to the counter of 7 that the PEB was laid out with.
	KT_EXPECT_EQ(fl.ec_of(a), 8);
	u64 mark = ring_mark();
	// Now both PEBs are in use and no erasure is pending, so there is nothing to wait for.
	KT_EXPECT_EQ(ubi_wl_get_peb(ubi), -ENOSPC);
	KT_EXPECT_TRUE(wlfx::logged(mark, "UBI error: ubi_wl_get_peb: no free eraseblocks"));
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
}

KTEST(ubi_wl, a_handed_out_peb_becomes_movable_at_the_tenth_erasure_after)
{
	wlfx::flash fl(8);
	put_layout(fl, 0);
	int ecs[] = { 0, 0, 0, 0, 0, 0 };
	put_free(fl, ecs, 6);
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	int p = ubi_wl_get_peb(ubi);
	KT_ASSERT_GE(p, 0);
	// Each round takes another PEB, gives it back and flushes, which makes exactly one erasure.
	// After nine of them p is still protected; the tenth lets it go to the used tree. The counters
	// stay far too close together for a move to disturb this.
	for (int i = 1; i <= 10; i++) {
		int q = ubi_wl_get_peb(ubi);
		KT_ASSERT_GE(q, 0);
		KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 1, q, 0), 0);
		KT_ASSERT_EQ(fl.flush(), 0);
		KT_EXPECT_EQ(wlfx::place_of(ubi, p), i < 10 ? wlfx::IN_PQ : wlfx::IN_USED);
	}
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
}

KTEST(ubi_wl, a_move_is_queued_once_the_free_peb_is_4096_erasures_ahead)
{
	// The layout PEBs are the only ones in use and have counter 100. 4196 - 100 = 4096 is enough
	// for a move, 4095 is not.
	static const struct {
		int free_ec;
		bool queued;
	} cases[] = { { 4196, true }, { 4195, false } };
	for (const auto &c : cases) {
		wlfx::flash fl(3);
		put_layout(fl, 100);
		put_free(fl, &c.free_ec, 1);
		KT_ASSERT_EQ(fl.attach(), 0);
		KT_EXPECT_EQ(bool(fl.ubi()->wl_scheduled), c.queued);
		KT_EXPECT_EQ(fl.ubi()->work_count, c.queued ? 1 : 0);
	}

	/* The move: layout LEB 0 (PEB 0, the least worn) goes to the free PEB and its PEB is erased. */
	wlfx::flash fl(3);
	put_layout(fl, 100);
	int ec = 4196;
	put_free(fl, &ec, 1);
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	// The flush runs the move and also the erasure of the old PEB that the move queues.
	KT_ASSERT_EQ(fl.flush(), 0);
	ubi_volume *layout = ubi->volumes[ubi->vtbl_slots];
	KT_EXPECT_EQ(layout->eba_table[0], 2);
	KT_EXPECT_EQ(wlfx::place_of(ubi, 2), wlfx::IN_USED);
	KT_EXPECT_EQ(wlfx::place_of(ubi, 0), wlfx::IN_FREE);
	KT_EXPECT_EQ(fl.ec_of(0), 101);
	KT_EXPECT_EQ(ubi->max_ec, 4196);
	// No second move follows: PEB 0 is free with 101, just one ahead of PEB 1 with 100.
	KT_EXPECT_FALSE(ubi->wl_scheduled);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
	ubi_vid_hdr h;
	KT_ASSERT_TRUE(fl.vid_of(ubi->vtbl_slots, 0, &h));
	KT_EXPECT_EQ(h.copy_flag, 1);
	// The copy gets a sequence number of its own, the next after the layout's 1 and 2, so it is
	// newer than the LEB it was made from.
	KT_EXPECT_EQ(h.sqnum.get(), 3u);
	/* The copy is what the next attach reads. */
	KT_ASSERT_EQ(fl.reattach(), 0);
	KT_EXPECT_EQ(fl.vol(DYN)->reserved_pebs, 8);
	// Reattaching destroyed the device that ubi and layout pointed into, so both are fetched anew.
	KT_EXPECT_EQ(fl.ubi()->volumes[fl.ubi()->vtbl_slots]->eba_table[0], 2);

	/* A move whose free PEB is no longer far enough ahead when it runs leaves it free. */
	wlfx::flash again(3);
	put_layout(again, 100);
	put_free(again, &ec, 1);
	KT_ASSERT_EQ(again.attach(), 0);
	// The move was queued at attach with a difference of 4096. Lowering the counter now leaves
	// 4095 when it runs, so the decision is made again at that time and nothing is written.
	again.ubi()->lookup_table[2]->ec = 4195; /* the only entry of its tree: the order holds */
	int writes = again.f.writes;
	KT_ASSERT_EQ(again.flush(), 0);
	KT_EXPECT_EQ(again.f.writes, writes);
	KT_EXPECT_EQ(wlfx::place_of(again.ubi(), 2), wlfx::IN_FREE);
	KT_EXPECT_FALSE(again.ubi()->wl_scheduled);
}

KTEST(ubi_wl, bit_flips_in_a_read_move_the_leb_to_another_peb)
{
	twelve fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 0, wlfx::pattern(1), 0, 1000), 0);
	int old_pnum = fl.vol(DYN)->eba_table[0];
	// The data is delivered intact and only the result says -EUCLEAN. Header reads are left alone
	// so that just the data read reports bit flips.
	fl.f.read_pnum = old_pnum;
	fl.f.read_result = -EUCLEAN;
	fl.f.read_skip_hdrs = 1;
	u64 mark = ring_mark();
	static u8 got[1000];
	// Corrected bit flips are no error for the reader. They only send the PEB to the scrub tree
	// and schedule a move.
	KT_EXPECT_EQ(ubi_eba_read_leb(ubi, fl.vol(DYN), 0, got, 0, 1000, 0), 0);
	KT_EXPECT_MEMEQ(got, wlfx::pattern(1), 1000);
	KT_EXPECT_EQ(wlfx::place_of(ubi, old_pnum), wlfx::IN_SCRUB);
	KT_EXPECT_TRUE(ubi->wl_scheduled);

	// The move reads the same PEB, so the fault is lifted before it runs.
	fl.f.read_pnum = -1;
	KT_ASSERT_EQ(fl.flush(), 0);
	int new_pnum = fl.vol(DYN)->eba_table[0];
	KT_EXPECT_NE(new_pnum, old_pnum);
	char want[80];
	snprintf(want, sizeof(want), "UBI: scrubbed PEB %d (LEB 0:0), data moved to PEB %d", old_pnum, new_pnum);
	KT_EXPECT_TRUE(wlfx::logged(mark, want));
	KT_EXPECT_EQ(wlfx::place_of(ubi, old_pnum), wlfx::IN_FREE);
	KT_EXPECT_EQ(fl.ec_of(old_pnum), 1);
	KT_EXPECT_EQ(wlfx::place_of(ubi, new_pnum), wlfx::IN_USED);
	// Cleared so that the comparison can't pass on bytes left by the first read.
	memset(got, 0, sizeof(got));
	KT_ASSERT_EQ(ubi_eba_read_leb(ubi, fl.vol(DYN), 0, got, 0, 1000, 0), 0);
	KT_EXPECT_MEMEQ(got, wlfx::pattern(1), 1000);
	ubi_vid_hdr h;
	KT_ASSERT_TRUE(fl.vid_of(DYN, 0, &h));
	KT_EXPECT_EQ(h.copy_flag, 1);
	// The copy's header records size and CRC of the 1000 bytes. With them an attach can tell a
	// finished copy from one that was cut short.
	KT_EXPECT_EQ(h.data_size.get(), 1000u);
	KT_EXPECT_EQ(h.data_crc.get(), ubi_crc32(wlfx::pattern(1), 1000));
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
}

KTEST(ubi_wl, an_unreadable_source_is_parked_as_erroneous_and_tortured_when_given_back)
{
	twelve fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	KT_ASSERT_EQ(ubi_eba_write_leb(ubi, fl.vol(DYN), 3, wlfx::pattern(2), 0, 500), 0);
	int pnum = fl.vol(DYN)->eba_table[3];
	// Scrubbing is asked for directly, so that the first read to hit the fault is that of the
	// move.
	KT_ASSERT_EQ(ubi_wl_scrub_peb(ubi, pnum), 0);
	fl.f.read_pnum = pnum;
	fl.f.read_result = -EIO;
	fl.f.read_skip_hdrs = 1;
	u64 mark = ring_mark();
	// The failed read does not fail the work. The LEB stays mapped to its PEB, and the PEB is
	// parked where no later move picks it up again.
	KT_ASSERT_EQ(fl.flush(), 0);
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_ERRONEOUS);
	KT_EXPECT_EQ(ubi->erroneous_peb_count, 1);
	KT_EXPECT_EQ(fl.vol(DYN)->eba_table[3], pnum);
	KT_EXPECT_FALSE(ubi->ro_mode);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);

	fl.f.read_pnum = -1;
	// Unmapping gives the parked PEB back. Because it was erroneous, its erasure comes with a
	// torture test.
	KT_ASSERT_EQ(ubi_eba_unmap_leb(ubi, fl.vol(DYN), 3), 0);
	KT_ASSERT_EQ(fl.flush(), 0);
	char want[48];
	snprintf(want, sizeof(want), "UBI: run torture test for PEB %d", pnum);
	KT_EXPECT_TRUE(wlfx::logged(mark, want));
	KT_EXPECT_EQ(ubi->erroneous_peb_count, 0);
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_FREE);
	// The erasures of the torture test count as wear too: the counter goes from 0 to 4, where a
	// plain erasure would make it 1.
	KT_EXPECT_EQ(fl.ec_of(pnum), 4);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
}

KTEST(ubi_wl, an_erasure_failing_with_eio_marks_the_peb_bad_from_the_reserve_or_turns_read_only)
{
	// The reserve pays for a bad PEB first, then an available PEB does. With neither, or on flash
	// that can't mark bad blocks, the PEB is not marked and the device turns read-only. In the
	// last case the 5 available PEBs therefore stay untouched.
	static const struct {
		bool bad_blocks;
		int reserved, avail;
		int result;
		bool marked;
		const char *said;
		int reserved_after, avail_after;
	} cases[] = {
		{ true, 2, 5, 0, true, "UBI: 1 PEBs left in the reserve", 1, 5 },
		{ true, 1, 5, 0, true, "UBI warning: erase_worker: last PEB from the reserve was used", 0, 5 },
		{ true, 0, 5, 0, true, "UBI warning: erase_worker: no PEBs in the reserved pool, used an available PEB",
		  0, 4 },
		{ true, 0, 0, -EIO, false, "UBI error: erase_worker: no reserved/available physical eraseblocks", 0, 0 },
		{ false, 0, 5, -EIO, false, "UBI error: erase_worker: bad physical eraseblock %d detected", 0, 5 },
	};
	for (const auto &c : cases) {
		twelve fl(c.bad_blocks);
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		// Set after the attach, which computes its own values, and before the erasure that draws
		// on them.
		ubi->reserved_for_bad = c.reserved;
		ubi->avail_pebs = c.avail;
		ubi->bad_peb_limit = 4;
		int good = ubi->good_peb_count;
		int pnum = ubi_wl_get_peb(ubi);
		KT_ASSERT_GE(pnum, 0);
		fl.f.erase_pnum = pnum;
		fl.f.erase_result = -EIO;
		fl.f.erase_fails = -1;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), 0);
		KT_EXPECT_EQ(fl.flush(), c.result);
		char want[120];
		snprintf(want, sizeof(want), "UBI error: erase_worker: failed to erase PEB %d, error -5", pnum);
		KT_EXPECT_TRUE(wlfx::logged(mark, want));
		// The expected text is itself the format. Only the last case has a place for the PEB
		// number; the others ignore the argument.
		snprintf(want, sizeof(want), c.said, pnum);
		KT_EXPECT_TRUE(wlfx::logged(mark, want));
		snprintf(want, sizeof(want), "UBI: mark PEB %d as bad", pnum);
		KT_EXPECT_EQ(wlfx::logged(mark, want), c.marked);
		KT_EXPECT_EQ(bool(ubi->ro_mode), !c.marked);
		KT_EXPECT_EQ(c.bad_blocks && fl.d.bad[pnum], c.marked);
		// Wear levelling forgets the PEB in every case, marked bad or not, so it can't be handed
		// out again.
		KT_EXPECT_NULL(ubi->lookup_table[pnum]);
		// The flag counts as 1 or 0, so the good PEBs drop by one only if the PEB was marked.
		KT_EXPECT_EQ(ubi->good_peb_count, good - c.marked);
		KT_EXPECT_EQ(ubi->bad_peb_count, int(c.marked));
		KT_EXPECT_EQ(ubi->reserved_for_bad, c.reserved_after);
		KT_EXPECT_EQ(ubi->avail_pebs, c.avail_after);
		KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
	}
}

KTEST(ubi_wl, a_peb_wear_levelling_does_not_hold_is_an_inconsistency)
{
	twelve fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	int pnum = ubi_wl_get_peb(ubi);
	KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), 0);
	u64 mark = ring_mark();
	/* Given back twice: the second time it is in an erasure work, in no tree or list. */
	KT_EXPECT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), -ENODEV);
	char want[48];
	snprintf(want, sizeof(want), "UBI error: ubi_wl_put_peb: PEB %d not found", pnum);
	KT_EXPECT_TRUE(wlfx::logged(mark, want));
	KT_EXPECT_TRUE(ubi->ro_mode);
	// The refused second call must not queue another erasure: the PEB is still found exactly once.
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_ERASURE);
	KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
}

KTEST(ubi_wl, the_general_self_checks_catch_a_peb_outside_the_queue_and_a_counter_gone_backwards)
{
	/* Given back twice: the second time the queue's check speaks before the PEB is called lost. */
	{
		twelve fl;
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		// Switched on after the attach, so only the calls that follow are checked.
		ubi->check_general = 1;
		int pnum = ubi_wl_get_peb(ubi);
		KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), 0);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), -ENODEV);
		char want[80];
		snprintf(want, sizeof(want), "UBI error: prot_queue_del: self-check failed for PEB %d, EC 0, Protect queue\n",
			 pnum);
		KT_EXPECT_TRUE(wlfx::logged(mark, want));
	}
	/* The flash's counter may be one ahead of wear levelling's (an erasure cut before it was filed), not more. */
	static const struct {
		u64 flash_ec;
		int err;
	} cases[] = { { 1, 0 }, { 5, -EINVAL } };
	for (const auto &c : cases) {
		twelve fl;
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		ubi->check_general = 1;
		ubi->thread_enabled = 0;
		int pnum = ubi_wl_get_peb(ubi);
		KT_ASSERT_GE(pnum, 2);
		// Rewrites the header on the flash behind wear levelling's back, which still believes the
		// counter is 0. The device's image_seq is passed along so that only the counter is out of
		// step.
		ubifx::put_ec(fl.d, fl.l, pnum, c.flash_ec, ubi->image_seq);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), 0);
		KT_EXPECT_EQ(fl.flush(), c.err);
		char want[64];
		snprintf(want, sizeof(want), "UBI error: self_check_ec: self-check failed for PEB %d\n", pnum);
		KT_EXPECT_EQ(wlfx::logged(mark, want), c.err != 0);
		KT_EXPECT_EQ(wlfx::logged(mark, "UBI error: self_check_ec: read EC is 5, should be 0\n"), c.err != 0);
		KT_EXPECT_EQ(bool(ubi->ro_mode), c.err != 0);
	}
}

namespace {

// The flash the two thread functions below work on. They ignore their argument, so it must be set
// before either is spawned.
wlfx::flash *moving;

long run_works(void *) { return moving->flush(); }

long unmap_leb0(void *) { return ubi_eba_unmap_leb(moving->ubi(), moving->vol(DYN), 0); }

/* LEB 0 on PEB 2 (erase counter 100) and free PEBs 3 to 11 far ahead: attaching queues its move to PEB 11. */
void lay_out_move(wlfx::flash &fl)
{
	// The mapped PEB has counter 100 and the free ones 5000. The difference of 4900 is past the
	// 4096 that starts a move. The LEB takes sequence number 3, after the layout's two.
	put_layout(fl, 5000);
	ubifx::vid v;
	v.sqnum = 3;
	ubifx::put_leb(fl.d, fl.l, 2, 100, v, wlfx::pattern(3), 700);
	ubifx::put_free(fl.d, fl.l, 3, 5000);
}

} // namespace

KTEST(ubi_wl, giving_back_the_move_source_waits_for_the_move_and_the_target_is_erased_after_it)
{
	{
		wlfx::flash fl(12);
		lay_out_move(fl);
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		KT_ASSERT_TRUE(ubi->wl_scheduled);
		moving = &fl;
		// Closed before the thread starts, so the move falls asleep at its first read of the
		// source and stays half done until the gate opens.
		fl.f.gate_pnum = 2;
		/* The background thread moves; it lets others run between works. */
		KT_ASSERT_NOT_NULL(wlfx::start_thread(ubi));
		sleept::settle();
		KT_ASSERT_EQ(ubi->move_source, ubi->lookup_table[2]);
		sleept::thread *unmapper = sleept::spawn(unmap_leb0);
		// The unmap has already dropped the mapping but can't finish: its PEB is the source of a
		// running move and can't be erased under it.
		KT_EXPECT_FALSE(unmapper->done);
		KT_EXPECT_EQ(fl.vol(DYN)->eba_table[0], -1);

		wlfx::open_gate(fl.f);
		sleept::settle();
		KT_ASSERT_TRUE(unmapper->done);
		KT_EXPECT_EQ(unmapper->result, 0);
		// Both erasures, of the target and of the source, have been run by the thread.
		KT_EXPECT_EQ(ubi->work_count, 0);
		KT_EXPECT_EQ(wlfx::stop_thread(ubi), 0);
		/* The move gave way to the unmap; its target went back erased, then the source. */
		KT_EXPECT_EQ(wlfx::place_of(ubi, 2), wlfx::IN_FREE);
		KT_EXPECT_EQ(fl.ec_of(2), 101);
		KT_EXPECT_EQ(fl.ec_of(11), 5001);
		KT_EXPECT_FALSE(ubi->ro_mode);
		KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
	}
	{
		wlfx::flash fl(12);
		lay_out_move(fl);
		KT_ASSERT_EQ(fl.attach(), 0);
		ubi_device *ubi = fl.ubi();
		moving = &fl;
		// This time the move sleeps at its first write to the target, so the target can be given
		// back while the copy is under way.
		fl.f.gate_pnum = 11;
		fl.f.gate_writes = true;
		sleept::thread *mover = sleept::spawn(run_works);
		KT_ASSERT_EQ(ubi->move_target, ubi->lookup_table[11]);
		// Unlike the source, the target is not waited for. The call only leaves a mark and
		// returns, and the move sees to the erasure when it ends. Were it to wait, this test would
		// hang, as the gate is opened only afterwards.
		KT_EXPECT_EQ(ubi_wl_put_peb(ubi, DYN, 0, 11, 0), 0);
		KT_EXPECT_TRUE(ubi->move_target_put);
		wlfx::open_gate(fl.f);
		sleept::settle();
		KT_ASSERT_TRUE(mover->done);
		KT_EXPECT_EQ(mover->result, 0);
		KT_EXPECT_EQ(wlfx::place_of(ubi, 2), wlfx::IN_FREE);
		KT_EXPECT_EQ(wlfx::place_of(ubi, 11), wlfx::IN_FREE);
		// One erasure each: 100 became 101 and 5000 became 5001.
		KT_EXPECT_EQ(fl.ec_of(2), 101);
		KT_EXPECT_EQ(fl.ec_of(11), 5001);
		KT_EXPECT_FALSE(ubi->move_target_put);
		KT_EXPECT_EQ(wlfx::misplaced(ubi), -1);
	}
}

KTEST(ubi_wl, the_thread_gives_up_at_the_34th_failed_work_in_a_row)
{
	twelve fl;
	KT_ASSERT_EQ(fl.attach(), 0);
	ubi_device *ubi = fl.ubi();
	int pnum = ubi_wl_get_peb(ubi);
	fl.f.erase_pnum = pnum;
	// Unlike -EIO, this error does not condemn the PEB. Its erasure is queued again, so one PEB is
	// enough to give the thread an endless row of failures.
	fl.f.erase_result = -EBUSY;
	fl.f.erase_fails = -1;
	KT_ASSERT_EQ(ubi_wl_put_peb(ubi, DYN, 0, pnum, 0), 0);

	u64 mark = ring_mark();
	int erases = fl.f.erases;
	task_struct *t = wlfx::start_thread(ubi);
	KT_ASSERT_NOT_NULL(t);
	sleept::settle();
	/* 34 works of 4 attempts each; the log keeps only the last of their lines. */
	KT_EXPECT_EQ(fl.f.erases - erases, 34 * 4);
	// -EBUSY is logged as -16.
	KT_EXPECT_TRUE(wlfx::logged(mark, "UBI error: ubi_thread: ubi_bgt0d: work failed with error code -16"));
	KT_EXPECT_TRUE(wlfx::logged(mark, "UBI: ubi_bgt0d: 32 consecutive failures"));
	KT_EXPECT_TRUE(ubi->ro_mode);
	KT_EXPECT_FALSE(ubi->thread_enabled);
	/* Each failed erasure was queued again, without torture. */
	KT_EXPECT_EQ(ubi->work_count, 1);
	KT_EXPECT_EQ(wlfx::place_of(ubi, pnum), wlfx::IN_ERASURE);
	KT_EXPECT_FALSE(wlfx::logged(mark, "torture"));
	// The thread has given up its work but still exists, so it has to be stopped before the device
	// goes away.
	KT_EXPECT_EQ(wlfx::stop_thread(ubi), 0);
}

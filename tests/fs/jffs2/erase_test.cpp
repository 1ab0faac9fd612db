/*
 * Runs jffs2_erase_pending_blocks on a RAM flash device and checks which list the block ends on,
 * what the flash holds and whether the space accounting still adds up. A test builds a filesystem,
 * queues a block with obsolete nodes, and may first replace the device's erase or mapping
 * operations or make it refuse erases. The replacements read their settings from namespace-scope
 * variables, so these must be set before the call and must not leak into the next case. An erase
 * that completes is followed by a check for leftover words, and then by the clean marker.
 */
#include <qarno/errno.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

using jffs2t::fs;

constexpr u32 BLOCK = 0x10000;

/* A block holding a few obsolete nodes, on the flash and in memory, queued for erasure. */
jffs2_erase_block *dirty_block(fs &f, u32 i)
{
	jffs2_erase_block *jeb = f.take_nextblock(i);
	u32 ofs = jeb->offset;
	// The nodes go back to back: the length put_inode returns both sizes the in-memory reference
	// and gives the next node's offset, so flash and memory describe the same layout.
	for (u32 k = 0; k < 3; k++) {
		u8 data[32];
		memset(data, int(k + 1), sizeof(data));
		u32 len = f.put_inode(ofs, 10 + k, 1, 0, data, sizeof(data));
		if (!f.link(jeb, len, JFFS2_REF_OBSOLETE))
			return nullptr;
		ofs += len;
	}
	f.queue_erase(jeb);
	return jeb;
}

// Skips the 12 header bytes of the marker and wants 0xff in the rest of the block. With a 16-byte
// marker this also shows that bytes 12 to 15 were left unwritten.
bool erased_but_marker(fs &f, u32 ofs)
{
	for (u32 i = JFFS2_HEADER_SIZE; i < BLOCK; i++)
		if (f.flash.byte(ofs + i) != 0xff)
			return false;
	return true;
}

KTEST(jffs2_erase, an_erased_block_gets_its_clean_marker_and_is_free)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = dirty_block(f, 2);
	KT_ASSERT_NOT_NULL(jeb);
	// Sampled after the block was taken from the free blocks, hence the expected gain of one
	// below.
	u32 free_blocks = f.c.nr_free_blocks;
	KT_EXPECT_TRUE(f.accounting_ok());

	KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), 1);
	const u8 marker[] = { 0x85, 0x19, 0x03, 0x20, 0x0c, 0x00, 0x00, 0x00, 0xb1, 0xb0, 0x1e, 0xe4 };
	u8 got[12];
	f.peek(jeb->offset, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, marker, sizeof(marker));
	KT_EXPECT_TRUE(erased_but_marker(f, jeb->offset));
	KT_EXPECT_TRUE(fs::on(&f.c.free_list, jeb));
	KT_EXPECT_EQ(jeb->used_size, 12u);
	KT_EXPECT_EQ(jeb->free_size, BLOCK - 12);
	KT_EXPECT_EQ(jffs2_ref_state(jeb->first_node), JFFS2_REF_NORMAL);
	// The references to the three obsolete nodes are gone; the marker's is the single one left.
	KT_EXPECT_EQ(jeb->first_node, jeb->last_node);
	KT_EXPECT_EQ(f.c.nr_free_blocks, free_blocks + 1);
	KT_EXPECT_EQ(f.c.nr_erasing_blocks, 0u);
	KT_EXPECT_EQ(f.c.erasing_size, 0u);
	KT_EXPECT_TRUE(f.accounting_ok());
}

KTEST(jffs2_erase, marker_size_and_count)
{
	/* Write-buffered NOR: a 16-byte marker of which the header alone is written. */
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	// Must be set before the erase, which takes from it both the length recorded in the marker and
	// the space charged to the block.
	f.c.cleanmarker_size = 16;
	jffs2_erase_block *a = dirty_block(f, 0), *b = dirty_block(f, 1);
	KT_ASSERT_TRUE(a && b);

	/* Erases that complete inside mtd_erase: one counted block, the other still pending. */
	KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), 1);
	KT_EXPECT_TRUE(fs::on(&f.c.free_list, a));
	KT_EXPECT_TRUE(fs::on(&f.c.erase_pending_list, b));
	KT_EXPECT_EQ(a->used_size, 16u);
	KT_EXPECT_EQ(a->free_size, BLOCK - 16);
	jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_CLEANMARKER, 16);
	u8 got[12];
	f.peek(0, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, &h, sizeof(got));
	KT_EXPECT_TRUE(erased_but_marker(f, 0));
	KT_EXPECT_TRUE(f.accounting_ok());

	// A count above the number of pending blocks is no error: the call stops when the list runs
	// out and returns 1 for b.
	KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 5), 1);
	KT_EXPECT_TRUE(fs::on(&f.c.free_list, b));
	KT_EXPECT_TRUE(f.accounting_ok());
}

KTEST(jffs2_erase, an_unlinked_inode_goes_with_its_last_nodes)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = f.take_nextblock(0), *other = f.block(1);
	jffs2_inode_cache *gone = f.new_ino_cache(20, 0), *kept = f.new_ino_cache(21, 1);
	jffs2_inode_cache *unlinked_elsewhere = f.new_ino_cache(22, 0);
	KT_ASSERT_TRUE(gone && kept && unlinked_elsewhere);
	/* Interleaved in the block; kept and unlinked_elsewhere have a node outside it too. */
	KT_ASSERT_NOT_NULL(f.link(jeb, 100, JFFS2_REF_OBSOLETE, gone));
	KT_ASSERT_NOT_NULL(f.link(jeb, 100, JFFS2_REF_OBSOLETE, kept));
	KT_ASSERT_NOT_NULL(f.link(jeb, 100, JFFS2_REF_OBSOLETE, gone));
	KT_ASSERT_NOT_NULL(f.link(jeb, 100, JFFS2_REF_OBSOLETE, unlinked_elsewhere));
	// Block 1 is about to hold nodes, so it leaves the free list by hand and the free count drops
	// with it. Once filled it goes on clean_list; otherwise the final accounting check would see a
	// block on the wrong list.
	list_del_init(&other->list);
	f.c.nr_free_blocks--;
	// Linked between two of kept's nodes in the erased block, so k2 sits mid-chain and the erase
	// has to unlink references on both sides of it.
	jffs2_raw_node_ref *k2 = f.link(other, 100, JFFS2_REF_NORMAL, kept);
	KT_ASSERT_NOT_NULL(f.link(other, 100, JFFS2_REF_NORMAL, unlinked_elsewhere));
	KT_ASSERT_NOT_NULL(f.link(jeb, 100, JFFS2_REF_OBSOLETE, kept));
	list_add(&other->list, &f.c.clean_list);
	f.queue_erase(jeb);

	KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), 1);
	// Inode 20 had no links and no node outside the block, so its cache entry goes too. It is
	// looked up by number because the gone pointer may no longer be valid.
	KT_EXPECT_NULL(jffs2_get_ino_cache(&f.c, 20));
	KT_EXPECT_EQ(jffs2_get_ino_cache(&f.c, 21), kept);
	KT_EXPECT_EQ(kept->nodes, k2);
	// An inode's chain ends at its own cache entry rather than at null, so k2 pointing there means
	// it is the only node left.
	KT_EXPECT_EQ(k2->next_in_inode, jffs2_ic_as_ref(kept));
	// No links either, but a node in the other block still needs the entry.
	KT_EXPECT_EQ(jffs2_get_ino_cache(&f.c, 22), unlinked_elsewhere);
	KT_EXPECT_EQ(unlinked_elsewhere->nodes->next_in_inode, jffs2_ic_as_ref(unlinked_elsewhere));
	KT_EXPECT_TRUE(f.accounting_ok());
}

/* Erases that leave a word programmed at bad_word (when set) in the block. */
u32 bad_word_at;
// The device's own erase operation, saved by a test before it installs a wrapper that forwards to
// it.
int (*real_erase)(mtd_info *, erase_info *);
int erase_leaving_a_word(mtd_info *m, erase_info *instr)
{
	int ret = real_erase(m, instr);
	// The word is programmed after the real erase, which would otherwise wipe it. A value of 0
	// acts as "none" because the test using this wrapper erases block 3, whose range starts at
	// 0x30000.
	if (bad_word_at >= instr->addr && bad_word_at < instr->addr + instr->len) {
		const u8 word[] = { 0xff, 0x00, 0xff, 0x00 };
		ramtd::dev::of(m)->put(bad_word_at, word, sizeof(word));
	}
	return ret;
}

/* The first failing_erases erases fail: completed failed, or (leave_word) done with a word left at 0x800. */
int failing_erases;
bool leave_word;
int erase_failing(mtd_info *m, erase_info *instr)
{
	if (failing_erases <= 0)
		return real_erase(m, instr);
	failing_erases--;
	ramtd::dev *d = ramtd::dev::of(m);
	if (!leave_word) {
		// Any address inside the block makes this erase fail. The setting is put back to all ones
		// afterwards so that the next erase can succeed.
		d->fail_erase_at = instr->addr + 0x800;
		int ret = real_erase(m, instr);
		d->fail_erase_at = ~0ull;
		return ret;
	}
	int ret = real_erase(m, instr);
	const u8 word[] = { 0, 0, 0, 0 };
	d->put(instr->addr + 0x800, word, sizeof(word));
	return ret;
}

KTEST(jffs2_erase, failures_on_nor_make_the_block_bad)
{
	struct {
		const char *what;
		u32 word_at;  /* offset in the block of a word the erase leaves, or 0 */
		int refusal;  /* mtd_erase's result before it starts */
		bool fail_done; /* the erase completes failed */
		const char *text;
	} cases[] = {
		{ "word left", 0x1234, 0, false, "jffs2: Newly-erased block contained word 0xff00ff at offset 0x00031234" },
		{ "locked", 0, -EROFS, false, "jffs2: Erase at 0x00030000 failed immediately: -EROFS. Is the sector locked?" },
		{ "refused", 0, -EINVAL, false, "jffs2: Erase at 0x00030000 failed immediately: errno -22" },
		{ "failed", 0, 0, true,
		  "jffs2: Erase at 0x00030000 finished, but state != MTD_ERASE_DONE. State is 0x10 instead." },
	};
	for (auto &k : cases) {
		jffs2t::boxed<fs> box_f;
		fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok());
		real_erase = f.flash.mtd.erase;
		f.flash.mtd.erase = erase_leaving_a_word;
		jffs2_erase_block *jeb = dirty_block(f, 3);
		KT_ASSERT_NOT_NULL(jeb);
		// Block 3 starts at 0x30000, so 0x1234 becomes 0x31234, the offset in the expected
		// message. The bytes ff 00 ff 00 read as a little-endian word give its 0xff00ff.
		bad_word_at = k.word_at ? jeb->offset + k.word_at : 0;
		f.flash.erase_refusal = k.refusal;
		if (k.fail_done)
			f.flash.fail_erase_at = jeb->offset + 0x100;

		u64 mark = ring_mark();
		jffs2_erase_pending_blocks(&f.c, 1);
		KT_EXPECT_TRUE(ring_logged_since(mark, k.text));
		KT_EXPECT_TRUE(fs::on(&f.c.bad_list, jeb));
		KT_EXPECT_EQ(f.c.bad_size, BLOCK);
		KT_EXPECT_EQ(f.c.nr_erasing_blocks, 0u);
		KT_EXPECT_EQ(f.c.erasing_size, 0u);
		KT_EXPECT_TRUE(f.accounting_ok());
		// Outlives the filesystem of this case, so it is cleared before the next one.
		bad_word_at = 0;
	}
}

KTEST(jffs2_erase, an_erase_refused_for_memory_waits_for_a_later_call)
{
	const int refusals[] = { -ENOMEM, -EAGAIN };
	for (int refusal : refusals) {
		jffs2t::boxed<fs> box_f;
		fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok());
		jffs2_erase_block *jeb = dirty_block(f, 4);
		KT_ASSERT_NOT_NULL(jeb);
		f.flash.erase_refusal = refusal;

		/* Put back once, not retried at once for as long as the device refuses. */
		KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), 0);
		// The refused attempt counts as an erase, so exactly 1 shows that the call did not loop on
		// the block it had just put back.
		KT_EXPECT_EQ(f.flash.seen.erases, 1);
		KT_EXPECT_TRUE(fs::on(&f.c.erase_pending_list, jeb));
		KT_EXPECT_EQ(jeb->dirty_size, BLOCK);
		KT_EXPECT_EQ(f.c.erasing_size, 0u);
		// The block still counts as erasing while it waits, though its bytes have moved back from
		// erasing_size to dirty_size.
		KT_EXPECT_EQ(f.c.nr_erasing_blocks, 1u);
		KT_EXPECT_TRUE(f.accounting_ok());

		f.flash.erase_refusal = 0;
		KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), 1);
		KT_EXPECT_TRUE(fs::on(&f.c.free_list, jeb));
		KT_EXPECT_TRUE(f.accounting_ok());
	}
}

} // namespace

namespace {

KTEST(jffs2_erase, nand_blocks_get_a_second_chance)
{
	// Traced for the second case: both erases complete but leave a word, so both are counted, and
	// the second failure marks the block bad. In the last case neither erase completes, so nothing
	// is counted.
	struct {
		bool check_fails;   /* a word left (else the erase itself fails) */
		int failures;       /* erases that fail before they work */
		bool bad;
		int counted;        /* blocks checked and marked: a failed erase is not */
	} cases[] = {
		{ true, 1, false, 2 }, { true, 2, true, 2 }, { false, 1, false, 1 }, { false, 9, true, 0 },
	};
	for (auto &k : cases) {
		jffs2t::boxed<fs> box_f(jffs2t::MiB, 0x20000, 2048, 64);
		fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok() && f.setup_nand());
		f.flash.with_bad_blocks();
		real_erase = f.flash.mtd.erase;
		f.flash.mtd.erase = erase_failing;
		jffs2_erase_block *jeb = f.take_nextblock(2);
		KT_ASSERT_NOT_NULL(f.link(jeb, 0x1000, JFFS2_REF_OBSOLETE));
		f.queue_erase(jeb);
		// Set after the block is queued, just before the call, so that the budget is spent on this
		// block's erases alone.
		failing_erases = k.failures;
		leave_word = k.check_fails;

		/* Re-queued after the first failure, the block is erased again in the same call. */
		KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 3), k.counted);
		KT_EXPECT_EQ(f.flash.seen.markbads, k.bad ? 1 : 0);
		KT_EXPECT_TRUE(fs::on(k.bad ? &f.c.bad_list : &f.c.free_list, jeb));
		// Two attempts in every case: one failure leads to a retry that works, and a second
		// failure ends it, even with 9 failures allowed.
		KT_EXPECT_EQ(f.flash.seen.erases, 2);
		if (!k.bad) {
			const u8 marker[] = { 0x85, 0x19, 0x03, 0x20, 0x08, 0x00, 0x00, 0x00 };
			// On NAND the marker lives in the out-of-band area, so the whole 0x20000 bytes of the
			// block stay free.
			KT_EXPECT_MEMEQ(f.flash.oob_at(jeb->offset), marker, sizeof(marker));
			KT_EXPECT_EQ(jeb->free_size, 0x20000u); /* no marker in band */
		}
		KT_EXPECT_TRUE(f.accounting_ok());
		failing_erases = 0;
	}
}

} // namespace

namespace {

/* A direct mapping of any block: one block's worth of erased bytes, a word programmed if asked. */
u8 mapped[BLOCK];
int unpoints;
// Ignores the requested address and hands out the same buffer, so mapped[0] stands for the start
// of whichever block is checked. A request must not exceed BLOCK bytes.
int point_block(mtd_info *, u64, size_t len, size_t *retlen, void **virt, u64 *)
{
	*retlen = len;
	*virt = mapped;
	return 0;
}
int unpoint_block(mtd_info *, u64, size_t)
{
	unpoints++;
	return 0;
}

KTEST(jffs2_erase, the_check_reads_a_mapping_when_there_is_one)
{
	const bool cases[] = { false, true };
	for (bool programmed : cases) {
		jffs2t::boxed<fs> box_f;
		fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok());
		f.flash.mtd.point = point_block;
		f.flash.mtd.unpoint = unpoint_block;
		// Static storage starts as zeros and the buffer is shared by both cases, so it is refilled
		// each time.
		memset(mapped, 0xff, sizeof(mapped));
		if (programmed)
			mapped[0x2000] = 0x7f;
		unpoints = 0;
		jffs2_erase_block *jeb = dirty_block(f, 5);
		KT_ASSERT_NOT_NULL(jeb);
		// Taken after the setup, so an unchanged count below means the check used the mapping and
		// not mtd reads.
		int reads = f.flash.seen.reads;

		u64 mark = ring_mark();
		jffs2_erase_pending_blocks(&f.c, 1);
		KT_EXPECT_EQ(f.flash.seen.reads, reads);
		// The mapping is released once whether the check passes or finds a word.
		KT_EXPECT_EQ(unpoints, 1);
		KT_EXPECT_TRUE(fs::on(programmed ? &f.c.bad_list : &f.c.free_list, jeb));
		if (programmed)
			KT_EXPECT_TRUE(
				ring_logged_since(mark, "jffs2: Newly-erased block contained word 0xffffff7f at offset 0x00052000"));
		KT_EXPECT_TRUE(f.accounting_ok());
	}
}

} // namespace

namespace {

/* A device whose erases finish later: the request is kept until the test completes it. */
erase_info *held;
// Returns success without calling back, which leaves the block on erasing_list until the test
// completes the request.
int erase_later(mtd_info *, erase_info *instr)
{
	held = instr;
	return 0;
}

KTEST(jffs2_erase, an_erase_completed_later_is_checked_by_the_next_call)
{
	const u8 states[] = { MTD_ERASE_STATE_DONE, MTD_ERASE_STATE_FAILED };
	for (u8 state : states) {
		jffs2t::boxed<fs> box_f;
		fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok());
		real_erase = f.flash.mtd.erase;
		f.flash.mtd.erase = erase_later;
		jffs2_erase_block *jeb = dirty_block(f, 6);
		KT_ASSERT_NOT_NULL(jeb);
		// Clears the request of the previous case, which would otherwise satisfy the assertion
		// below.
		held = nullptr;

		KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), 0);
		KT_ASSERT_NOT_NULL(held);
		KT_EXPECT_TRUE(fs::on(&f.c.erasing_list, jeb));
		KT_EXPECT_EQ(f.c.erasing_size, BLOCK);

		/* The device's completion, with the flash erased as it says. */
		for (u32 o = 0; o < BLOCK; o += ramtd::PIECE)
			if (u8 *p = f.flash.pieces[(jeb->offset + o) / ramtd::PIECE])
				memset(p, 0xff, ramtd::PIECE);
		// State and failure address must be in place before the callback, which picks the block's
		// next list from them.
		held->state = state;
		if (state != MTD_ERASE_STATE_DONE)
			held->fail_addr = jeb->offset;
		mtd_erase_callback(held);
		KT_EXPECT_TRUE(fs::on(state == MTD_ERASE_STATE_DONE ? &f.c.erase_complete_list : &f.c.bad_list, jeb));

		// A completed erase is checked and marked only in this second call. A failed one went to
		// bad_list in the callback, leaving nothing to do and a count of 0.
		KT_EXPECT_EQ(jffs2_erase_pending_blocks(&f.c, 1), state == MTD_ERASE_STATE_DONE ? 1 : 0);
		KT_EXPECT_TRUE(fs::on(state == MTD_ERASE_STATE_DONE ? &f.c.free_list : &f.c.bad_list, jeb));
		KT_EXPECT_TRUE(f.accounting_ok());
	}
}

} // namespace

/*
 * Joins RAM-backed flash devices end to end with mtd_concat_create and checks what the joined
 * device reports and how it splits requests among its parts. A test sets up its sub-devices first
 * and then a combined, which is therefore destroyed before the parts it points to. Requests go in
 * at combined offsets through the mtd_ wrappers; the outcome is read from the sub-devices' bytes
 * and their seen records. Erases share the erase_calls counter, and vectored writes leave their
 * trace in writev_segments and writev_calls.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/concat.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u64 MiB = 1024 * 1024;

/* A combined device, destroyed with the scope. */
struct combined {
	// Null when creation refused the sub-devices. Tests that expect success must assert on it
	// before use, and the destructor skips it.
	mtd_info *mtd;
	combined(mtd_info **subs, int n, const char *name = "concat") : mtd(mtd_concat_create(subs, n, name)) {}
	~combined()
	{
		if (mtd)
			mtd_concat_destroy(mtd);
	}
};

int erase_calls;

/* A writev slot that records the segments of each call and writes them in order. */
unsigned long writev_segments[4];
int writev_calls;
// Stands in for a driver's writev by passing the segments to the device's own write one after
// another, so the data still lands in RAM. On an error *retlen keeps the bytes of the segments
// finished before it.
int recording_writev(mtd_info *m, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	// The mask keeps the index inside the four slots; a fifth call would overwrite slot 0.
	writev_segments[writev_calls++ & 3] = count;
	*retlen = 0;
	for (unsigned long i = 0; i < count; i++) {
		size_t n;
		int err = m->write(m, to + *retlen, vecs[i].iov_len, &n, static_cast<const u8 *>(vecs[i].iov_base));
		if (err)
			return err;
		*retlen += n;
	}
	return 0;
}
void count_erase(erase_info *) { erase_calls++; }

// Clears the caller's request before filling it, so state and fail_addr from an earlier erase
// cannot satisfy a later check. The request belongs to the caller, who reads the outcome from it
// afterwards.
int erase(mtd_info *mtd, u64 addr, u64 len, erase_info *e)
{
	*e = {};
	e->mtd = mtd;
	e->addr = addr;
	e->len = len;
	e->callback = count_erase;
	return mtd_erase(mtd, e);
}

} // namespace

KTEST(mtdconcat, sizes_flags_and_erase_geometry_are_merged)
{
	ramtd::dev a(8 * MiB, 0x10000, "a"), b(8 * MiB, 0x10000, "b"), c(8 * MiB, 0x20000, "c");
	KT_ASSERT_TRUE(a.ok() && b.ok() && c.ok());
	// These changes come before the devices are joined, because the merged flags and write buffer
	// size are worked out from the parts at creation.
	b.mtd.flags &= ~MTD_FLAG_WRITEABLE;
	b.mtd.writebufsize = 64;
	mtd_info *same[] = { &a.mtd, &b.mtd }, *mixed[] = { &a.mtd, &c.mtd };

	u64 mark = ring_mark();
	combined u(same, 2, "uniform");
	KT_ASSERT_NOT_NULL(u.mtd);
	size_t n;
	KT_EXPECT_STREQ(ring_text_since(mark, &n),
			"Concatenating MTD devices:\n(0): \"a\"\n(1): \"b\"\ninto device \"uniform\"\n");
	KT_EXPECT_EQ(u.mtd->size, 16 * MiB);
	KT_EXPECT_EQ(u.mtd->erasesize, 0x10000u);
	KT_EXPECT_EQ(u.mtd->numeraseregions, 0);
	KT_EXPECT_NULL(u.mtd->erase_regions);
	KT_EXPECT_EQ(u.mtd->writebufsize, 64u);
	KT_EXPECT_TRUE(u.mtd->flags & MTD_FLAG_WRITEABLE); /* one writeable part is enough */
	KT_EXPECT_STREQ(u.mtd->name, "uniform");

	// Shares sub-device a with the uniform device above. The parts differ in erase size, so the
	// larger one is reported and a region table appears: 8 MiB / 0x10000 = 128 blocks, then 8 MiB
	// / 0x20000 = 64 blocks.
	combined m(mixed, 2);
	KT_ASSERT_NOT_NULL(m.mtd);
	KT_EXPECT_EQ(m.mtd->erasesize, 0x20000u);
	KT_ASSERT_EQ(m.mtd->numeraseregions, 2);
	const mtd_erase_region *r = m.mtd->erase_regions;
	KT_EXPECT_EQ(r[0].offset, 0ull);
	KT_EXPECT_EQ(r[0].erasesize, 0x10000u);
	KT_EXPECT_EQ(r[0].numblocks, 128u);
	KT_EXPECT_EQ(r[1].offset, 8 * MiB);
	KT_EXPECT_EQ(r[1].erasesize, 0x20000u);
	KT_EXPECT_EQ(r[1].numblocks, 64u);
}

KTEST(mtdconcat, incompatible_sub_devices_are_refused_by_name)
{
	static const struct {
		void (*spoil)(mtd_info *);
		const char *message;
	} cases[] = {
		{ [](mtd_info *m) { m->type = MTD_TYPE_ROM; }, "Incompatible device type on \"b\"\n" },
		{ [](mtd_info *m) { m->flags |= MTD_FLAG_NO_ERASE; }, "Incompatible device flags on \"b\"\n" },
		{ [](mtd_info *m) { m->writesize = 2; }, "Incompatible OOB or ECC data on \"b\"\n" },
		{ [](mtd_info *m) { m->subpage_shift = 1; }, "Incompatible OOB or ECC data on \"b\"\n" },
		{ [](mtd_info *m) { m->read_oob = ramtd::dev::read_oob; }, "Incompatible OOB or ECC data on \"b\"\n" },
	};
	for (const auto &c : cases) {
		// New devices for each case, so that one spoiled property does not carry over and trigger
		// the wrong message.
		ramtd::dev a(MiB, 0x10000, "a"), b(MiB, 0x10000, "b");
		c.spoil(&b.mtd);
		mtd_info *subs[] = { &a.mtd, &b.mtd };
		u64 mark = ring_mark();
		combined x(subs, 2);
		KT_EXPECT_NULL(x.mtd);
		size_t n;
		const char *log = ring_text_since(mark, &n);
		KT_EXPECT_NOT_NULL(strstr(log, c.message));
	}
}

KTEST(mtdconcat, reads_and_writes_cross_the_boundary)
{
	ramtd::dev a(MiB, 0x10000, "a"), b(MiB, 0x10000, "b");
	mtd_info *subs[] = { &a.mtd, &b.mtd };
	combined x(subs, 2);
	KT_ASSERT_NOT_NULL(x.mtd);

	static u8 data[64], back[64];
	// Values 1 to 64 make a byte tell its own position in the request.
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = u8(i + 1);
	size_t len;
	// Starting 24 bytes before the boundary puts values 1 to 24 in a and the remaining 40 in b, so
	// b begins with 25 and its byte 39 holds 64.
	KT_ASSERT_EQ(mtd_write(x.mtd, MiB - 24, sizeof(data), &len, data), 0);
	KT_EXPECT_EQ(len, sizeof(data));
	KT_EXPECT_EQ(a.byte(MiB - 24), 1);
	KT_EXPECT_EQ(b.byte(0), 25);
	KT_EXPECT_EQ(b.byte(39), 64);
	KT_ASSERT_EQ(mtd_read(x.mtd, MiB - 24, sizeof(back), &len, back), 0);
	KT_EXPECT_EQ(len, sizeof(back));
	KT_EXPECT_MEMEQ(back, data, sizeof(data));

	/* Corrected flips in one piece, an uncorrectable error in the other: the worse wins, both counted. */
	ramtd::dev *both[] = { &a, &b };
	// The read wrapper reports bit flips just for devices with an ECC strength, so both parts need
	// one. With a threshold of 1, a single flip in a already counts as -EUCLEAN.
	for (ramtd::dev *d : both) {
		d->mtd.ecc_strength = 4;
		d->mtd.bitflip_threshold = 1;
	}
	a.read_result = 1;
	b.read_result = -EBADMSG;
	KT_EXPECT_EQ(mtd_read(x.mtd, MiB - 24, sizeof(back), &len, back), -EBADMSG);
	KT_EXPECT_EQ(len, sizeof(back));
	KT_EXPECT_EQ(x.mtd->ecc_stats.corrected, 1u);
	KT_EXPECT_EQ(x.mtd->ecc_stats.failed, 1u);
	// The same two results in the other order: the milder one from b comes later and must not
	// replace the error from a.
	a.read_result = -EBADMSG;
	b.read_result = 1;
	KT_EXPECT_EQ(mtd_read(x.mtd, MiB - 24, sizeof(back), &len, back), -EBADMSG);
	a.read_result = -EIO;
	KT_EXPECT_EQ(mtd_read(x.mtd, MiB - 24, sizeof(back), &len, back), -EIO);
	KT_EXPECT_EQ(b.seen.reads, 3); /* the error ended the request in the first piece */

	/* A read-only second part refuses its piece through its own wrapper. */
	b.mtd.flags &= ~MTD_FLAG_WRITEABLE;
	KT_EXPECT_EQ(mtd_write(x.mtd, MiB - 8, 16, &len, data), -EROFS);
	KT_EXPECT_EQ(len, 8u); /* what the first part took stays counted */
}

KTEST(mtdconcat, writev_splits_segments_at_the_boundary)
{
	ramtd::dev a(0x20000, 0x10000, "a"), b(0x20000, 0x10000, "b");
	a.mtd.writev = b.mtd.writev = recording_writev;
	mtd_info *subs[] = { &a.mtd, &b.mtd };
	combined x(subs, 2);
	KT_ASSERT_NOT_NULL(x.mtd);
	static u8 one[10], two[20];
	memset(one, 0x11, sizeof(one));
	memset(two, 0x22, sizeof(two));
	const kvec vecs[] = { { one, sizeof(one) }, { two, sizeof(two) } };
	size_t len;
	// Fifteen bytes fit in a: the 10 of one, then 5 of two from 0x20000 - 5 on. The other 15 of
	// two fill b from 0 to 14, which leaves byte 15 erased.
	KT_ASSERT_EQ(mtd_writev(x.mtd, vecs, 2, 0x20000 - 15, &len), 0);
	KT_EXPECT_EQ(len, 30u);
	KT_EXPECT_EQ(a.byte(0x20000 - 15), 0x11);
	KT_EXPECT_EQ(a.byte(0x20000 - 6), 0x11);
	KT_EXPECT_EQ(a.byte(0x20000 - 5), 0x22);
	KT_EXPECT_EQ(b.byte(0), 0x22);
	KT_EXPECT_EQ(b.byte(14), 0x22);
	KT_EXPECT_EQ(b.byte(15), 0xff);
	// The counter is not reset here, so the exact count depends on no earlier test having used the
	// recorder.
	KT_EXPECT_EQ(writev_calls, 2);
	KT_EXPECT_EQ(writev_segments[0], 2ul); /* all of one and 5 bytes of two */
	KT_EXPECT_EQ(writev_segments[1], 1ul); /* the rest of two */
	KT_EXPECT_EQ(vecs[1].iov_len, sizeof(two)); /* the caller's segments are not touched */

	/* Nothing to write: done inside the device, refused where no sub-device holds the start. */
	const struct {
		unsigned long count;
		u64 to;
		int result;
	} empty[] = {
		{ 1, 0x20000, 0 },
		{ 0, 0x20000, 0 },
		{ 1, 0x40000, -EINVAL },
		{ 0, 0x50000, -EINVAL },
	};
	const kvec nothing[] = { { one, 0 } };
	for (const auto &c : empty) {
		// A non-zero start shows that the count is written even when the call is refused.
		len = 7;
		KT_EXPECT_EQ(mtd_writev(x.mtd, nothing, c.count, c.to, &len), c.result);
		KT_EXPECT_EQ(len, 0u);
	}
}

KTEST(mtdconcat, erase_checks_alignment_then_erases_every_piece)
{
	ramtd::dev a(8 * MiB, 0x10000, "a"), c(8 * MiB, 0x20000, "c");
	mtd_info *subs[] = { &a.mtd, &c.mtd };
	combined x(subs, 2);
	KT_ASSERT_NOT_NULL(x.mtd);
	static const u8 zero[4] = {};
	size_t len;
	// Zeros on both sides of the boundary make the later erase visible, as erased bytes read 0xff.
	a.put(8 * MiB - 4, zero, 4);
	c.put(0, zero, 4);

	erase_info e;
	erase_calls = 0;
	KT_EXPECT_EQ(erase(x.mtd, 0x8000, 0x10000, &e), -EINVAL); /* mid-block in the first region */
	KT_EXPECT_EQ(erase(x.mtd, 8 * MiB, 0x10000, &e), -EINVAL); /* ends mid-block in the second */
	// Both refusals must come before any part is touched; otherwise a bad request could leave half
	// of its range erased.
	KT_EXPECT_EQ(a.seen.erases + c.seen.erases, 0);

	// The range covers the last 0x10000 block of a and the first 0x20000 block of c. Two parts are
	// erased, yet the caller's callback runs once.
	KT_ASSERT_EQ(erase(x.mtd, 8 * MiB - 0x10000, 0x30000, &e), 0);
	KT_EXPECT_EQ(e.state, MTD_ERASE_STATE_DONE);
	KT_EXPECT_EQ(erase_calls, 1);
	KT_EXPECT_EQ(a.seen.last_addr, 8 * MiB - 0x10000);
	KT_EXPECT_EQ(a.seen.last_len, 0x10000ull);
	KT_EXPECT_EQ(c.seen.last_addr, 0ull);
	KT_EXPECT_EQ(c.seen.last_len, 0x20000ull);
	KT_EXPECT_EQ(a.byte(8 * MiB - 1), 0xff);
	KT_EXPECT_EQ(c.byte(0), 0xff);

	/* A failure in the second part is reported in the combined device's offsets. */
	c.fail_erase_at = 0x20000 + 0x100;
	KT_EXPECT_EQ(erase(x.mtd, 8 * MiB - 0x10000, 0x50000, &e), -EIO);
	KT_EXPECT_EQ(e.state, MTD_ERASE_STATE_FAILED);
	KT_EXPECT_EQ(e.fail_addr, 8 * MiB + 0x20000 + 0x100);
	// Still 1 from the successful erase: the failure is reported by the return value and the
	// request, with no further callback.
	KT_EXPECT_EQ(erase_calls, 1);
	(void)len;
}

KTEST(mtdconcat, a_partition_of_the_combined_device_gets_its_offsets_back)
{
	ramtd::dev a(MiB, 0x10000, "a"), b(MiB, 0x10000, "b");
	mtd_info *subs[] = { &a.mtd, &b.mtd };
	combined x(subs, 2);
	KT_ASSERT_NOT_NULL(x.mtd);
	// The partition covers the last block of a and the first of b, so its erase passes through two
	// offset translations.
	const mtd_partition parts[] = { { "upper", MiB - 0x10000, 0x20000, 0, nullptr } };
	KT_ASSERT_EQ(add_mtd_partitions(x.mtd, parts, 1), 0);
	mtd_info *upper = get_mtd_device_nm("upper");
	KT_ASSERT_FALSE(IS_ERR(upper));
	erase_info e;
	KT_EXPECT_EQ(erase(upper, 0, 0x20000, &e), 0);
	// The partition's offset is added on the way down and must be taken off again before the
	// caller sees the request.
	KT_EXPECT_EQ(e.addr, 0ull);
	KT_EXPECT_EQ(b.seen.last_addr, 0ull);
	// The reference has to go before the partitions are deleted, since a device in use is not
	// removed.
	put_mtd_device(upper);
	KT_EXPECT_EQ(del_mtd_partitions(x.mtd), 0);
}

KTEST(mtdconcat, per_offset_operations_find_their_part)
{
	ramtd::dev a(MiB, 0x10000, "a"), b(MiB, 0x10000, "b");
	a.with_bad_blocks();
	b.mark_bad(0x30000);
	a.with_locks();
	b.with_locks();
	mtd_info *subs[] = { &a.mtd, &b.mtd };
	combined x(subs, 2);
	KT_ASSERT_NOT_NULL(x.mtd);
	KT_EXPECT_EQ(mtd_block_isbad(x.mtd, MiB + 0x30000), 1);
	KT_EXPECT_EQ(mtd_block_isbad(x.mtd, 0x30000), 0);
	KT_EXPECT_EQ(mtd_block_markbad(x.mtd, 0x10000), 0);
	KT_EXPECT_EQ(a.seen.markbads, 1);
	// Counts the block marked through the combined device. The one put into b beforehand with
	// mark_bad is not included.
	KT_EXPECT_EQ(x.mtd->ecc_stats.badblocks, 1u);

	// One block at the end of a and one at the start of b; the second piece must arrive as offset
	// 0, length 0x10000.
	KT_EXPECT_EQ(mtd_unlock(x.mtd, MiB - 0x10000, 0x20000), 0);
	KT_EXPECT_EQ(a.seen.last_addr, MiB - 0x10000);
	KT_EXPECT_EQ(b.seen.last_addr, 0ull);
	KT_EXPECT_EQ(b.seen.last_len, 0x10000ull);
	b.unlock_result = -EIO;
	KT_EXPECT_EQ(mtd_unlock(x.mtd, MiB - 0x10000, 0x20000), -EIO);

	mtd_sync(x.mtd);
	KT_EXPECT_EQ(a.seen.syncs + b.seen.syncs, 2);
	// The call returns an address type, so both sides are cast to long to compare it with a
	// negative error.
	KT_EXPECT_EQ(long(mtd_get_unmapped_area(x.mtd, 0, 2 * MiB, 0)), long(-ENOSYS));
}

/*
 * The node ring buffer in byte and packet mode, and the fixed-point
 * logarithms against their table and known values.
 */
#include <qarno/dvbdev.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"

namespace {
// Storage shared by the ring tests; each sets up its own ring over the first 8 or 61 bytes.
u8 area[64];
}

KTEST(dvb_ringbuffer, free_avail_and_a_write_that_wraps)
{
	dvb_ringbuffer r;
	dvb_ringbuffer_init(&r, area, 8);
	KT_EXPECT_EQ(dvb_ringbuffer_empty(&r), 1);
	// One byte always stays unused, so that equal positions can only mean empty: a ring of 8 holds
	// at most 7.
	KT_EXPECT_EQ(dvb_ringbuffer_free(&r), 7);
	KT_EXPECT_EQ(dvb_ringbuffer_avail(&r), 0);
	const u8 seven[7] = { 1, 2, 3, 4, 5, 6, 7 };
	dvb_ringbuffer_write(&r, seven, 7);
	KT_EXPECT_EQ(dvb_ringbuffer_free(&r), 0);
	KT_EXPECT_EQ(dvb_ringbuffer_avail(&r), 7);
	u8 out[8];
	dvb_ringbuffer_read(&r, out, 6);
	/* pwrite 7, pread 6: five bytes go 1 at the end and 4 at the start. */
	const u8 five[5] = { 10, 11, 12, 13, 14 };
	KT_EXPECT_EQ(dvb_ringbuffer_write(&r, five, 5), 5);
	KT_EXPECT_EQ(r.pwrite, 4);
	KT_EXPECT_EQ(area[7], 10);
	KT_EXPECT_EQ(area[0], 11);
	// This read wraps too: it takes positions 6 and 7, then 0 to 3, and leaves the ring empty.
	dvb_ringbuffer_read(&r, out, 6);
	const u8 want[6] = { 7, 10, 11, 12, 13, 14 };
	KT_EXPECT_MEMEQ(out, want, 6);
	// Set by hand, with two bytes written after it, so that the flush has both an error and data
	// to clear.
	r.error = -EOVERFLOW;
	dvb_ringbuffer_write(&r, five, 2);
	dvb_ringbuffer_flush(&r);
	KT_EXPECT_EQ(dvb_ringbuffer_avail(&r), 0);
	KT_EXPECT_EQ(r.error, 0);
	// A flush moves pread up to pwrite, here 4 + 2 = 6, while a reset puts both at 0.
	KT_EXPECT_NE(r.pread, 0);
	dvb_ringbuffer_reset(&r);
	KT_EXPECT_EQ(r.pread, 0);
	KT_EXPECT_EQ(r.pwrite, 0);
}

KTEST(dvb_ringbuffer, packets_dispose_out_of_order_and_next_skips_disposed_ones)
{
	dvb_ringbuffer r;
	dvb_ringbuffer_init(&r, area, 61); /* not a power of two: the packets wrap */
	u8 ten[10], twenty[20];
	memset(ten, 0xa, sizeof(ten));
	memset(twenty, 0x14, sizeof(twenty));
	/* Move the start near the end so the second packet wraps. */
	r.pread = r.pwrite = 40;
	dvb_ringbuffer_pkt_write(&r, ten, 10);
	dvb_ringbuffer_pkt_write(&r, twenty, 20);
	size_t len = 0;
	// (size_t)-1 asks for the packet at the start of the ring; any other value asks for the one
	// after that position.
	ssize_t first = dvb_ringbuffer_pkt_next(&r, (size_t)-1, &len);
	KT_EXPECT_EQ(first, 40);
	KT_EXPECT_EQ(len, 10u);
	ssize_t second = dvb_ringbuffer_pkt_next(&r, (size_t)first, &len);
	// Each packet has a 3-byte header: 40 + 3 + 10 = 53. The second body starts at 56, with 5
	// bytes before the end and 15 from position 0.
	KT_EXPECT_EQ(second, 53);
	KT_EXPECT_EQ(len, 20u);
	u8 out[20];
	KT_EXPECT_EQ(dvb_ringbuffer_pkt_read(&r, (size_t)second, 0, out, 20), 20);
	KT_EXPECT_MEMEQ(out, twenty, 20);
	// An offset equal to the packet's length reads nothing; one beyond it is an error.
	KT_EXPECT_EQ(dvb_ringbuffer_pkt_read(&r, (size_t)second, 20, out, 5), 0);
	KT_EXPECT_EQ(dvb_ringbuffer_pkt_read(&r, (size_t)second, 21, out, 5), -EINVAL);
	dvb_ringbuffer_pkt_dispose(&r, (size_t)second);
	// The first packet still occupies the start of the ring, so the space of the second cannot be
	// freed yet.
	KT_EXPECT_EQ(r.pread, 40);
	KT_EXPECT_EQ(dvb_ringbuffer_pkt_next(&r, (size_t)first, &len), -1);
	dvb_ringbuffer_pkt_dispose(&r, (size_t)first);
	// Disposing of the first frees both at once: pread goes from 40 past 53 to 15, where pwrite
	// stands.
	KT_EXPECT_EQ(r.pread, r.pwrite);
	KT_EXPECT_EQ(dvb_ringbuffer_pkt_next(&r, (size_t)-1, &len), -1);
}

KTEST(dvb_math, table_ends_and_logarithm_values)
{
	kt_expect_warning("intlog2");
	const u16 head[5] = { 0, 369, 736, 1102, 1466 };
	KT_EXPECT_MEMEQ(dvb_logtable, head, sizeof(head));
	KT_EXPECT_EQ(dvb_logtable[253], 64980);
	KT_EXPECT_EQ(dvb_logtable[254], 65166);
	KT_EXPECT_EQ(dvb_logtable[255], 65351);
	KT_EXPECT_EQ(intlog2(1), 0u);
	// Results have 24 fraction bits, so 1.0 is 1 << 24 = 16777216.
	KT_EXPECT_EQ(intlog2(2), 16777216u);
	KT_EXPECT_EQ(intlog2(0x80000000u), 31u << 24);
	/* 2301782 = 1.0977 * 2^21: entry 24 of the table, plus a fraction toward 25 */
	u32 v = intlog2(2301782);
	KT_EXPECT_EQ(v >> 24, 21u);
	// Dropping the low 8 of the 24 fraction bits leaves 16, the scale of the table.
	KT_EXPECT_GE((v >> 8) & 0xffff, dvb_logtable[24]);
	KT_EXPECT_LT((v >> 8) & 0xffff, dvb_logtable[25]);
	KT_EXPECT_EQ(intlog10(1), 0u);
	u32 ten = intlog10(10);
	// 2000 out of 16777216 allows an error of about 0.00012.
	KT_EXPECT_GE(ten, 16777216u - 2000);
	KT_EXPECT_LE(ten, 16777216u + 2000);
	/* log10(1000) = 3, within the same interpolation error */
	u32 thousand = intlog10(1000);
	KT_EXPECT_GE(thousand, 3u * 16777216u - 6000);
	KT_EXPECT_LE(thousand, 3u * 16777216u + 6000);
	u64 mark = ring_mark();
	// Zero has no logarithm; the result is 0, as for 1, and only the logged warning tells them
	// apart.
	KT_EXPECT_EQ(intlog2(0), 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "drivers/media/dvb-core/dvb_math:75"));
}

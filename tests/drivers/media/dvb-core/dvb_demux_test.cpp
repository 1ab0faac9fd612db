/*
 * The software demux: sections rebuilt over packet boundaries and checked
 * by CRC, counter jumps and discontinuities, section filters with mode
 * bytes, DVR de-duplication, whole-stream feeds, payload-only feeds,
 * resynchronisation of cut byte streams and 204-byte packets, the stream
 * checks' reports, slot limits, feed states and driver hooks, frontends and
 * the raw entry, decoder slots held and given up.
 */
#include "tests/drivers/media/dvb-core/demux_fixture.h"
#include "tests/drivers/media/dvb-core/ts_build.h"
#include "tests/ktest/log_text.h"
#include <qarno/errno.h>
#include <qarno/ratelimit.h>

using namespace dmxt;

namespace {

u8 secbuf[4096 + 16];
tsb::packet pkts[64];

/* The PAT of one program (number 1, PMT on PID 0x100), its CRC computed by a host tool. */
const u8 pat[16] = { 0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00, 0x00, 0x00, 0x01, 0xe1, 0x00, 0xe8, 0xf9, 0x5e, 0x7d };

} // namespace

KTEST(dvb_demux, crc_is_the_mpeg2_one_and_an_intact_section_checks_to_zero)
{
	KT_EXPECT_EQ(crc32_be(0xffffffff, "123456789", 9), 0x0376e6e7u);
	dvb_demux_feed f{};
	f.feed.sec.crc_val = 0xffffffff;
	KT_EXPECT_EQ(dvb_dmx_crc32(&f, pat, sizeof(pat)), 0u);
}

KTEST(dvb_demux, a_section_over_three_packets_arrives_once_and_whole)
{
	demux dx;
	dx.sec(0x20, 0, 0x42);
	size_t n = tsb::section(secbuf, 400, 0x42);
	u8 cc = 0;
	size_t np = tsb::packetize(pkts, 64, 0x20, &cc, secbuf, n);
	KT_ASSERT_EQ(np, 3u);
	dx.push(pkts, 2 * 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 0);
	dx.push(&pkts[2], 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 1);
	KT_EXPECT_EQ(sec_seen[0].bytes, 400u);
	KT_EXPECT_MEMEQ(sec_seen[0].data, secbuf, 400);
}

KTEST(dvb_demux, the_pat_then_a_second_section_after_the_pointer_field)
{
	demux dx;
	dx.sec(0, 0, -1);
	/* One packet: the end of the PAT (pointer field 16 with the PAT itself before it would be odd), so two sections back to back. */
	u8 two[32];
	memcpy(two, pat, 16);
	memcpy(two + 16, pat, 16);
	u8 cc = 0;
	tsb::packetize(pkts, 1, 0, &cc, two, 32);
	dx.push(pkts, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 2);
	KT_EXPECT_MEMEQ(sec_seen[0].data, two, 32);
}

/*
 * A section of 250 bytes over two packets, the second a unit start whose
 * pointer field covers the first section's last 67 bytes, the PAT after
 * them: in order both arrive, the ending first; after a counter jump the
 * ending is lost and the PAT is the first section used.
 */
KTEST(dvb_demux, a_section_ending_before_the_pointer_field_arrives_first_unless_the_counter_jumped)
{
	static const struct {
		u8 second_cc;
		int calls;
	} cases[] = { { 1, 2 }, { 5, 1 } };
	for (const auto &c : cases) {
		demux dx;
		dx.sec(0x20, 0, -1);
		size_t n = tsb::section(secbuf, 250, 0x42);
		u8 pl[184];
		pl[0] = 0;
		memcpy(pl + 1, secbuf, 183);
		pkts[0] = tsb::make(0x20, 0, true, pl, 184);
		pl[0] = (u8)(n - 183);
		memcpy(pl + 1, secbuf + 183, n - 183);
		memcpy(pl + 1 + (n - 183), pat, sizeof(pat));
		pkts[1] = tsb::make(0x20, c.second_cc, true, pl, 1 + (n - 183) + sizeof(pat));
		dx.push(pkts, 2 * 188);
		KT_EXPECT_EQ(sec_seen[0].calls, c.calls);
		if (c.calls == 2) {
			KT_EXPECT_EQ(sec_seen[0].bytes, n + sizeof(pat));
			KT_EXPECT_MEMEQ(sec_seen[0].data, secbuf, n);
			KT_EXPECT_MEMEQ(sec_seen[0].data + n, pat, sizeof(pat));
		} else {
			KT_EXPECT_EQ(sec_seen[0].bytes, sizeof(pat));
			KT_EXPECT_MEMEQ(sec_seen[0].data, pat, sizeof(pat));
		}
	}
}

KTEST(dvb_demux, a_bad_crc_reaches_no_filter_and_no_syntax_bit_skips_the_check)
{
	demux dx;
	dx.sec(0x30, 0);
	size_t n = tsb::section(secbuf, 100, 0x50);
	secbuf[50] ^= 1;
	u8 cc = 0;
	tsb::packetize(pkts, 1, 0x30, &cc, secbuf, n);
	dx.push(pkts, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 0);
	n = tsb::section(secbuf, 100, 0x70, false);
	secbuf[50] ^= 1;
	tsb::packetize(pkts, 1, 0x30, &cc, secbuf, n);
	dx.push(pkts, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 1);
}

KTEST(dvb_demux, after_a_counter_jump_nothing_until_the_next_unit_start)
{
	demux dx;
	dx.sec(0x20, 0);
	size_t n = tsb::section(secbuf, 400, 0x42);
	u8 cc = 0;
	tsb::packetize(pkts, 3, 0x20, &cc, secbuf, n);
	pkts[1].b[3] = (u8)((pkts[1].b[3] & 0xf0) | 5); /* counter 5 where 1 was due */
	pkts[2].b[3] = (u8)((pkts[2].b[3] & 0xf0) | 6);
	dx.push(pkts, 3 * 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 0);
	/* The next unit start counts from the jump: its section arrives. */
	cc = 7;
	tsb::packetize(pkts, 3, 0x20, &cc, secbuf, n);
	dx.push(pkts, 3 * 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 1);
}

KTEST(dvb_demux, a_discontinuity_indicator_drops_the_partial_section)
{
	demux dx;
	dx.sec(0x20, 0);
	size_t n = tsb::section(secbuf, 300, 0x42);
	u8 cc = 0;
	tsb::packetize(pkts, 2, 0x20, &cc, secbuf, n);
	/* The second packet again, now with an adaptation field flagging a discontinuity: its counter is in order. */
	tsb::packet second = tsb::make(0x20, 1, false, secbuf + 183, n - 183, 1, 0x80);
	dx.push(pkts, 188);
	dx.push(&second, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 0);
}

KTEST(dvb_demux, a_section_length_of_4097_stops_parsing_until_the_next_start)
{
	demux dx;
	dx.sec(0x20, 0, -1, false);
	u8 bad[8] = { 0x42, 0x3f, 0xfe, 1, 2, 3, 4, 5 }; /* length field 0xffe: 4097 bytes */
	u8 cc = 0;
	u8 both[8 + 16];
	memcpy(both, bad, 8);
	memcpy(both + 8, pat, 16);
	tsb::packetize(pkts, 1, 0x20, &cc, both, sizeof(both));
	dx.push(pkts, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 0);
	tsb::packetize(pkts, 1, 0x20, &cc, pat, 16);
	dx.push(pkts, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 1);
}

KTEST(dvb_demux, a_pointer_field_past_the_payload_contributes_nothing)
{
	demux dx;
	dx.sec(0x20, 0, -1);
	u8 pl[184];
	pl[0] = 184;
	memcpy(pl + 1, pat, 16);
	tsb::packet p = tsb::make(0x20, 0, true, pl, 17);
	dx.push(&p, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 0);
}

/* value, mask, mode of byte 3 (the id extension's high byte 0x12 here): delivered or not. */
struct mode_case {
	u8 value, mask, mode;
	bool delivered;
};
const mode_case mode_cases[] = {
	{ 0x12, 0xff, 0xff, true },   /* all bits must equal */
	{ 0x13, 0xff, 0xff, false },
	{ 0x12, 0xff, 0x00, false },  /* all equal where one must differ */
	{ 0x13, 0xff, 0x00, true },
	{ 0x10, 0xf0, 0xff, true },   /* only the high nibble takes part */
	{ 0x13, 0x0f, 0x0c, true },   /* bits 3-2 equal (0), one of bits 1-0 differs (bit 0) */
	{ 0x12, 0x0f, 0x0c, false },
};

KTEST(dvb_demux, section_filter_masks_and_mode_bytes)
{
	for (const mode_case &c : mode_cases) {
		demux dx;
		dmx_section_feed *f = nullptr;
		KT_ASSERT_EQ(dx.dmx()->allocate_section_feed(dx.dmx(), &f, sec_cb), 0);
		KT_ASSERT_EQ(f->set(f, 0x21, 32768, 1), 0);
		dmx_section_filter *flt = dx.add_filter(f, 0, 0x42);
		flt->filter_value[3] = c.value;
		flt->filter_mask[3] = c.mask;
		flt->filter_mode[3] = c.mode;
		KT_ASSERT_EQ(f->start_filtering(f), 0);
		size_t n = tsb::section(secbuf, 40, 0x42);
		secbuf[3] = 0x12;
		u32 crc = crc32_be(0xffffffff, secbuf, n - 4);
		for (int i = 0; i < 4; i++)
			secbuf[n - 4 + i] = (u8)(crc >> (24 - 8 * i));
		u8 cc = 0;
		tsb::packetize(pkts, 1, 0x21, &cc, secbuf, n);
		dx.push(pkts, 188);
		KT_EXPECT_EQ(sec_seen[0].calls, c.delivered ? 1 : 0);
	}
}

KTEST(dvb_demux, two_dvr_feeds_take_a_packet_once_and_the_whole_stream_feed_sees_everything)
{
	demux dx;
	dx.ts(0x100, TS_PACKET, 0);
	dx.ts(0x100, TS_PACKET, 1); /* set last: this one gets it */
	dmx_ts_feed *all = nullptr;
	KT_ASSERT_EQ(dx.dmx()->allocate_ts_feed(dx.dmx(), &all, ts_cb), 0);
	all->priv = (void *)2L;
	KT_ASSERT_EQ(all->set(all, 0x2000, TS_PACKET | TS_DEMUX, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 }), 0);
	u8 pl[4] = { 1, 2, 3, 4 };
	pkts[0] = tsb::make(0x100, 0, true, pl, 4);
	pkts[1] = tsb::make(0x1fff, 0, false, pl, 4);
	dx.push(pkts, 2 * 188);
	KT_EXPECT_EQ(ts_seen[0].calls, 0);
	KT_EXPECT_EQ(ts_seen[1].calls, 1);
	/* Not started, and it still sees both, null packet included. */
	KT_EXPECT_EQ(ts_seen[2].calls, 2);
	KT_EXPECT_EQ(all->set(all, 0x2001, TS_PACKET, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 }), -EINVAL);
	dmx_section_feed *sf = nullptr;
	KT_ASSERT_EQ(dx.dmx()->allocate_section_feed(dx.dmx(), &sf, sec_cb), 0);
	KT_EXPECT_EQ(sf->set(sf, 0x2000, 32768, 0), -EINVAL);
}

KTEST(dvb_demux, a_payload_only_feed_gets_the_payload_and_counts_it)
{
	demux dx;
	dmx_ts_feed *f = dx.ts(0x44, TS_PACKET | TS_PAYLOAD_ONLY, 0);
	u8 pl[184];
	for (int i = 0; i < 184; i++)
		pl[i] = (u8)i;
	pkts[0] = tsb::make(0x44, 0, true, pl, 184);
	pkts[1] = tsb::make(0x44, 1, false, pl, 100, 83); /* 83 adaptation bytes: 100 of payload */
	dx.push(pkts, 2 * 188);
	KT_EXPECT_EQ(ts_seen[0].calls, 2);
	KT_EXPECT_EQ(ts_seen[0].bytes, 284u);
	KT_EXPECT_MEMEQ(ts_seen[0].data, pl, 184);
	KT_EXPECT_EQ(reinterpret_cast<dvb_demux_feed *>(f)->peslen, (u16)(0xfffa + 284));
}

KTEST(dvb_demux, a_packet_cut_in_100_and_88_bytes_after_garbage_is_filtered_once)
{
	demux dx;
	dx.ts(0x44, TS_PACKET, 0);
	u8 pl[4] = { 9, 8, 7, 6 };
	u8 stream[3 + 188];
	stream[0] = 0x00;
	stream[1] = 0x12;
	stream[2] = 0x34;
	tsb::packet p = tsb::make(0x44, 0, true, pl, 4);
	memcpy(stream + 3, p.b, 188);
	dx.push(stream, 103);
	KT_EXPECT_EQ(ts_seen[0].calls, 0);
	dx.push(stream + 103, 88);
	KT_EXPECT_EQ(ts_seen[0].calls, 1);
	KT_EXPECT_MEMEQ(ts_seen[0].data, p.b, 188);
}

KTEST(dvb_demux, packets_of_204_bytes_lose_their_tail_and_0xb8_becomes_0x47)
{
	demux dx;
	dx.ts(0x44, TS_PACKET, 0);
	u8 pl[4] = { 1, 1, 2, 3 };
	static u8 stream[2 * 204];
	for (int i = 0; i < 2; i++) {
		tsb::packet p = tsb::make(0x44, (u8)i, true, pl, 4);
		memcpy(stream + 204 * i, p.b, 188);
		memset(stream + 204 * i + 188, 0xaa, 16);
	}
	stream[204] = 0xb8;
	dvb_dmx_swfilter_204(&dx.d, stream, 150);
	dvb_dmx_swfilter_204(&dx.d, stream + 150, sizeof(stream) - 150);
	KT_EXPECT_EQ(ts_seen[0].calls, 2);
	KT_EXPECT_EQ(ts_seen[0].bytes, 376u);
	KT_EXPECT_EQ(ts_seen[0].data[188], 0x47);
	KT_EXPECT_MEMEQ(ts_seen[0].data + 189, stream + 205, 187);
}

KTEST(dvb_demux, whole_packets_without_a_sync_byte_are_skipped)
{
	demux dx;
	dx.ts(0x44, TS_PACKET, 0);
	u8 pl[1] = { 0 };
	pkts[0] = tsb::make(0x44, 0, true, pl, 1);
	pkts[1] = pkts[0];
	pkts[1].b[0] = 0x48;
	dvb_dmx_swfilter_packets(&dx.d, pkts[0].b, 2);
	KT_EXPECT_EQ(ts_seen[0].calls, 1);
}

KTEST(dvb_demux, transport_errors_reach_feeds_unless_told_otherwise)
{
	demux dx;
	dx.ts(0x44, TS_PACKET, 0);
	u8 pl[1] = { 0 };
	pkts[0] = tsb::make(0x44, 0, true, pl, 1);
	pkts[0].b[1] |= 0x80;
	dx.push(pkts, 188);
	KT_EXPECT_EQ(ts_seen[0].calls, 1);
	dvb_demux_feed_err_pkts = 0;
	dx.push(pkts, 188);
	dvb_demux_feed_err_pkts = 1;
	KT_EXPECT_EQ(ts_seen[0].calls, 1);
}

/*
 * With the checks on: a transport error is reported and leaves the
 * expected counter alone, a counter out of order is reported with what was
 * due, and every packet is still delivered; the rate is reported every
 * 50,000 packets.
 */
namespace {

u64 ms_between(timespec a, timespec b)
{
	return ((u64)(b.tv_sec - a.tv_sec) * 1000000000ull + (u64)b.tv_nsec - (u64)a.tv_nsec) / 1000000;
}

} // namespace

KTEST(dvb_demux, the_stream_checks_report_what_they_find_and_change_no_delivery)
{
	demux dx;
	dx.ts(0x44, TS_PACKET, 0);
	int interval = printk_ratelimit_state.interval;
	printk_ratelimit_state.interval = 0;
	dvb_demux_tscheck = 1;
	u8 pl[1] = { 0 };
	const u8 ccs[] = { 3, 4, 9, 5, 7 };
	for (int i = 0; i < 5; i++)
		pkts[i] = tsb::make(0x44, ccs[i], false, pl, 1);
	pkts[2].b[1] |= 0x80;
	dx.push(pkts, 188); /* what was due before it is whatever the storage held */
	u64 mark = ring_mark();
	dx.push(&pkts[1], 4 * 188);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"TEI detected. PID=0x44 data1=0x80\n"
			"TS packet counter mismatch. PID=0x44 expected 0x6 got 0x7\n");
	KT_EXPECT_EQ(ts_seen[0].calls, 5);

	dvb_demux_tscheck = 0;
	dvb_demux_speedcheck = 1;
	timespec now;
	getnstimeofday(&now);
	/* Two seconds back, or three where that would be second 0 (a stored sample needs both fields nonzero). */
	const timespec last = { now.tv_sec - (now.tv_sec == 2 ? 3 : 2), now.tv_nsec ? now.tv_nsec : 1 };
	dx.d.speed_last_time = last;
	dx.d.speed_pkts_cnt = 49998; /* the second packet is the 50,000th */
	mark = ring_mark();
	dx.push(pkts, 188);
	KT_EXPECT_FALSE(ring_logged_since(mark, "TS speed"));
	dx.push(pkts, 188);
	timespec after;
	getnstimeofday(&after);
	KT_EXPECT_EQ(newest_level(), 6u);
	/* 50,000 packets are 73,437 Kbits, over the time since the stored sample. */
	const char *text = strstr(ring_text_since(mark, &len), "TS speed ");
	KT_EXPECT_TRUE(text != nullptr);
	if (text) {
		u64 rate = 0;
		for (text += 9; *text >= '0' && *text <= '9'; text++)
			rate = rate * 10 + (u64)(*text - '0');
		KT_EXPECT_EQ(strncmp(text, " Kbits/sec \n", 12), 0);
		u64 least_ms = ms_between(last, now), most_ms = ms_between(last, after) + 1;
		KT_EXPECT_TRUE(rate <= 73437000 / least_ms && rate >= 73437000 / most_ms);
	}
	KT_EXPECT_EQ(dx.d.speed_pkts_cnt, 0u);
	dvb_demux_speedcheck = 0;
	printk_ratelimit_state.interval = interval;
}

KTEST(dvb_demux, users_slots_and_feed_list_errors)
{
	demux dx;
	for (int i = 0; i < 10; i++)
		KT_EXPECT_EQ(dx.dmx()->open(dx.dmx()), 0);
	KT_EXPECT_EQ(dx.dmx()->open(dx.dmx()), -EUSERS);
	for (int i = 0; i < 10; i++)
		dx.dmx()->close(dx.dmx());
	KT_EXPECT_EQ(dx.dmx()->close(dx.dmx()), -ENODEV);

	u64 mark = ring_mark();
	dmx_ts_feed *f = nullptr;
	KT_ASSERT_EQ(dx.dmx()->allocate_ts_feed(dx.dmx(), &f, ts_cb), 0);
	KT_EXPECT_EQ(dx.dmx()->release_ts_feed(dx.dmx(), f), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "dvb_demux_feed_del: feed not in list (type=0 state=0 pid=ffff)\n"));
	KT_EXPECT_EQ(dx.dmx()->release_ts_feed(dx.dmx(), f), -EINVAL);
	KT_ASSERT_EQ(dx.dmx()->allocate_ts_feed(dx.dmx(), &f, ts_cb), 0);
	f->set(f, 0x10, TS_PACKET, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 });
	f->set(f, 0x10, TS_PACKET, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 });
	KT_EXPECT_TRUE(ring_logged_since(mark, "dvb_demux_feed_add: feed already in list (type=0 state=3 pid=10)\n"));
	dx.dmx()->release_ts_feed(dx.dmx(), f);

	/* 16 filter slots: the 17th TS feed finds no filter and gives its feed slot back. */
	dmx_ts_feed *many[16];
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(dx.dmx()->allocate_ts_feed(dx.dmx(), &many[i], ts_cb), 0);
	KT_EXPECT_EQ(dx.dmx()->allocate_ts_feed(dx.dmx(), &f, ts_cb), -EBUSY);
	for (dmx_ts_feed *m : many)
		dx.dmx()->release_ts_feed(dx.dmx(), m);
}

namespace {

int refuse_start(dvb_demux_feed *) { return -EIO; }
int stop_refused(dvb_demux_feed *) { return -ENOSPC; }

} // namespace

/*
 * A TS feed must be set before each start; a section feed starts again
 * without a new set but not without a filter. A refusing hook's result
 * comes back and the feed stays stopped; without hooks the operations give
 * -ENODEV.
 */
KTEST(dvb_demux, feeds_start_and_stop_as_their_state_allows)
{
	demux dx;
	dmx_demux *d = dx.dmx();
	dmx_ts_feed *ts;
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &ts, ts_cb), 0);
	KT_EXPECT_EQ(ts->start_filtering(ts), -EINVAL);
	KT_EXPECT_EQ(ts->stop_filtering(ts), -EINVAL);
	KT_EXPECT_EQ(ts->set(ts, 0x44, TS_PACKET, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 }), 0);
	dx.d.start_feed = refuse_start;
	KT_EXPECT_EQ(ts->start_filtering(ts), -EIO);
	KT_EXPECT_EQ(ts->is_filtering, 0);
	dx.d.start_feed = nullptr;
	KT_EXPECT_EQ(ts->start_filtering(ts), -ENODEV);
	dx.d.start_feed = start_feed;
	KT_EXPECT_EQ(ts->start_filtering(ts), 0);
	KT_EXPECT_EQ(ts->is_filtering, 1);
	dx.d.stop_feed = nullptr;
	KT_EXPECT_EQ(ts->stop_filtering(ts), -ENODEV);
	KT_EXPECT_EQ(ts->is_filtering, 1);
	dx.d.stop_feed = stop_refused;
	KT_EXPECT_EQ(ts->stop_filtering(ts), -ENOSPC); /* stopped all the same */
	KT_EXPECT_EQ(ts->is_filtering, 0);
	dx.d.stop_feed = stop_feed;
	KT_EXPECT_EQ(ts->start_filtering(ts), -EINVAL);

	dmx_section_feed *sec;
	dmx_section_filter *flt, *other;
	KT_ASSERT_EQ(d->allocate_section_feed(d, &sec, sec_cb), 0);
	KT_EXPECT_EQ(sec->set(sec, 0, 32768, 0), 0);
	KT_EXPECT_EQ(sec->start_filtering(sec), -EINVAL);
	flt = dx.add_filter(sec, 0, -1);
	KT_EXPECT_EQ(sec->start_filtering(sec), 0);
	KT_EXPECT_EQ(sec->start_filtering(sec), -EBUSY);
	dx.d.stop_feed = nullptr;
	KT_EXPECT_EQ(sec->stop_filtering(sec), -ENODEV);
	dx.d.stop_feed = stop_feed;
	KT_EXPECT_EQ(sec->stop_filtering(sec), 0);
	KT_EXPECT_EQ(sec->is_filtering, 0);
	dx.d.start_feed = refuse_start;
	KT_EXPECT_EQ(sec->start_filtering(sec), -EIO);
	KT_EXPECT_EQ(sec->is_filtering, 0);
	dx.d.start_feed = start_feed;
	KT_EXPECT_EQ(sec->start_filtering(sec), 0);
	u8 cc = 0;
	tsb::packetize(pkts, 1, 0, &cc, pat, sizeof(pat));
	dx.push(pkts, 188);
	KT_EXPECT_EQ(sec_seen[0].calls, 1);

	/* Another feed's filter is refused; its own, while filtering, stops the feed first. */
	dmx_section_feed *sec2;
	KT_ASSERT_EQ(d->allocate_section_feed(d, &sec2, sec_cb), 0);
	other = dx.add_filter(sec2, 1, -1);
	KT_EXPECT_EQ(sec->release_filter(sec, other), -EINVAL);
	KT_EXPECT_EQ(sec->release_filter(sec, &reinterpret_cast<dvb_demux_feed *>(ts)->filter->filter), -EINVAL);
	int stopped = stops;
	KT_EXPECT_EQ(sec->release_filter(sec, flt), 0);
	KT_EXPECT_EQ(stops, stopped + 1);
	KT_EXPECT_EQ(sec->is_filtering, 0);
	KT_EXPECT_EQ(sec->start_filtering(sec), -EINVAL);
}

/* Frontends are listed and connected one at a time; only the memory input takes writes; the raw entry goes to feed slot 0. */
KTEST(dvb_demux, frontends_the_memory_write_and_the_raw_entry)
{
	demux dx;
	dmx_demux *d = dx.dmx();
	dmx_frontend hw = {}, mem = {};
	hw.source = 1;
	mem.source = DMX_MEMORY_FE;
	KT_EXPECT_NULL(d->get_frontends(d));
	KT_EXPECT_EQ(d->remove_frontend(d, &hw), -ENODEV);
	KT_EXPECT_EQ(d->add_frontend(d, &hw), 0);
	KT_EXPECT_EQ(d->add_frontend(d, &mem), 0);
	KT_EXPECT_TRUE(d->get_frontends(d)->next == &mem.connectivity_list);
	KT_EXPECT_EQ(d->write(d, "", 0), -EINVAL);
	KT_EXPECT_EQ(d->connect_frontend(d, &hw), 0);
	KT_EXPECT_EQ(d->connect_frontend(d, &mem), -EINVAL);
	KT_EXPECT_EQ(d->write(d, "", 0), -EINVAL);
	KT_EXPECT_EQ(d->disconnect_frontend(d), 0);
	KT_EXPECT_NULL(d->frontend);
	KT_EXPECT_EQ(d->remove_frontend(d, &hw), 0);
	KT_EXPECT_EQ(d->remove_frontend(d, &hw), -ENODEV);
	KT_EXPECT_EQ(d->remove_frontend(d, &mem), 0);
	KT_EXPECT_NULL(d->get_frontends(d));

	dx.ts(0x44, TS_PACKET, 0);
	dx.ts(0x45, TS_PACKET, 1);
	const u8 raw[5] = { 1, 2, 3, 4, 5 };
	dvb_dmx_swfilter_raw(&dx.d, raw, sizeof(raw));
	KT_EXPECT_EQ(ts_seen[0].calls, 1);
	KT_EXPECT_EQ(ts_seen[0].bytes, sizeof(raw));
	KT_EXPECT_MEMEQ(ts_seen[0].data, raw, sizeof(raw));
	KT_EXPECT_EQ(ts_seen[1].calls, 0);
}

namespace {

int set_decoder(dmx_ts_feed *f, int slot, int ts_type = TS_PACKET | TS_DECODER)
{
	return f->set(f, u16(0x100 + slot), ts_type, slot, 0, timespec{ 0, 0 });
}

dmx_ts_feed *holder(demux &dx, int slot)
{
	dvb_demux_feed *h = dx.d.pesfilter[slot];
	return h ? &h->feed.ts : nullptr;
}

} // namespace

/*
 * A decoder slot is held by one feed until that feed is released; a
 * release gives up the slots the feed holds and never one it does not,
 * whatever an earlier user of its feed slot left in it.
 */
KTEST(dvb_demux, a_released_feed_gives_up_its_decoder_slots_and_no_other)
{
	demux dx;
	dmx_demux *d = dx.dmx();
	dmx_ts_feed *a, *b, *c;
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &a, ts_cb), 0);
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &b, ts_cb), 0);
	KT_EXPECT_EQ(set_decoder(a, 1), 0);
	KT_EXPECT_EQ(set_decoder(b, 1), -EINVAL);
	KT_EXPECT_EQ(set_decoder(b, DMX_TS_PES_OTHER), -EINVAL);
	u16 pids[5];
	KT_EXPECT_EQ(d->get_pes_pids(d, pids), 0);
	KT_EXPECT_EQ(pids[1], 0x101);
	KT_EXPECT_EQ(d->release_ts_feed(d, a), 0);
	KT_EXPECT_NULL(holder(dx, 1));
	KT_EXPECT_EQ(set_decoder(b, 1), 0);
	KT_EXPECT_EQ(d->release_ts_feed(d, b), 0);

	/* Feed slot 0 last served decoder slot 0; allocated again and released unset, it leaves c's slot alone. */
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &a, ts_cb), 0);
	KT_EXPECT_EQ(set_decoder(a, 0), 0);
	KT_EXPECT_EQ(d->release_ts_feed(d, a), 0);
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &b, ts_cb), 0);
	KT_ASSERT_TRUE(b == a);
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &c, ts_cb), 0);
	KT_EXPECT_EQ(set_decoder(c, 0), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(d->release_ts_feed(d, b), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "dvb_demux_feed_del: feed not in list (type=0 state=0 pid=ffff)\n"));
	KT_EXPECT_TRUE(holder(dx, 0) == c);
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &b, ts_cb), 0);
	KT_EXPECT_EQ(set_decoder(b, 0), -EINVAL);
	KT_EXPECT_EQ(d->release_ts_feed(d, c), 0);
	KT_EXPECT_EQ(set_decoder(b, 0), 0);
	KT_EXPECT_EQ(d->release_ts_feed(d, b), 0);

	/* Set for slot 2, then 3, then for no decoder: it held both, and gives both up. */
	KT_ASSERT_EQ(d->allocate_ts_feed(d, &a, ts_cb), 0);
	KT_EXPECT_EQ(set_decoder(a, 2), 0);
	KT_EXPECT_EQ(set_decoder(a, 3), 0);
	KT_EXPECT_EQ(set_decoder(a, DMX_TS_PES_OTHER, TS_PACKET), 0);
	KT_EXPECT_EQ(d->release_ts_feed(d, a), 0);
	for (int slot = 0; slot < DMX_TS_PES_OTHER; slot++)
		KT_EXPECT_NULL(holder(dx, slot));
}

/*
 * A software demux of 16 feeds and 16 filters whose driver hooks accept
 * every start, with callbacks that record what they are given: whole
 * packets or payload per TS feed, sections per section filter.
 */
#pragma once

#include <qarno/dvb_demux.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

namespace dmxt {

struct record {
	int calls;
	size_t bytes;
	u8 data[16384];
	void add(const u8 *b, size_t len)
	{
		calls++;
		if (bytes + len <= sizeof(data))
			memcpy(data + bytes, b, len);
		bytes += len;
	}
};

inline record ts_seen[4], sec_seen[4];
inline int starts, stops;

inline int start_feed(dvb_demux_feed *) { return starts++, 0; }
inline int stop_feed(dvb_demux_feed *) { return stops++, 0; }

inline int ts_cb(const u8 *b1, size_t l1, const u8 *, size_t, dmx_ts_feed *feed, int)
{
	ts_seen[(int)(long)feed->priv].add(b1, l1);
	return 0;
}
inline int sec_cb(const u8 *b1, size_t l1, const u8 *, size_t, dmx_section_filter *f, int)
{
	sec_seen[(int)(long)f->priv].add(b1, l1);
	return 0;
}

struct demux {
	dvb_demux d{};
	demux()
	{
		memset(ts_seen, 0, sizeof(ts_seen));
		memset(sec_seen, 0, sizeof(sec_seen));
		starts = stops = 0;
		d.filternum = 16;
		d.feednum = 16;
		d.start_feed = start_feed;
		d.stop_feed = stop_feed;
		KT_EXPECT_EQ(dvb_dmx_init(&d), 0);
	}
	~demux() { dvb_dmx_release(&d); }
	dmx_demux *dmx() { return &d.dmx; }
	/* A started TS feed recording into ts_seen[slot]. */
	dmx_ts_feed *ts(u16 pid, int ts_type, int slot)
	{
		dmx_ts_feed *f = nullptr;
		KT_EXPECT_EQ(dmx()->allocate_ts_feed(dmx(), &f, ts_cb), 0);
		f->priv = (void *)(long)slot;
		KT_EXPECT_EQ(f->set(f, pid, ts_type, DMX_TS_PES_OTHER, 0, timespec{ 0, 0 }), 0);
		KT_EXPECT_EQ(f->start_filtering(f), 0);
		return f;
	}
	/* A section feed on pid with one filter recording into sec_seen[slot], matching table id (mask 0xff) or all. */
	dmx_section_feed *sec(u16 pid, int slot, int table = -1, bool crc = true, dmx_section_filter **out = nullptr)
	{
		dmx_section_feed *f = nullptr;
		KT_EXPECT_EQ(dmx()->allocate_section_feed(dmx(), &f, sec_cb), 0);
		KT_EXPECT_EQ(f->set(f, pid, 32768, crc), 0);
		dmx_section_filter *flt = add_filter(f, slot, table);
		if (out)
			*out = flt;
		KT_EXPECT_EQ(f->start_filtering(f), 0);
		return f;
	}
	dmx_section_filter *add_filter(dmx_section_feed *f, int slot, int table)
	{
		dmx_section_filter *flt = nullptr;
		KT_EXPECT_EQ(f->allocate_filter(f, &flt), 0);
		memset(flt->filter_value, 0, sizeof(flt->filter_value));
		memset(flt->filter_mask, 0, sizeof(flt->filter_mask));
		memset(flt->filter_mode, 0xff, sizeof(flt->filter_mode));
		if (table >= 0) {
			flt->filter_value[0] = (u8)table;
			flt->filter_mask[0] = 0xff;
		}
		flt->priv = (void *)(long)slot;
		return flt;
	}
	void push(const void *p, size_t n) { dvb_dmx_swfilter(&d, static_cast<const u8 *>(p), n); }
};

} // namespace dmxt

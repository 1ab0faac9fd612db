/*
 * A receiver adapter of our own for the DVB tests: a software demux of 32
 * feeds and filters fed from memory (the DVR's write path) or by the test
 * itself, with its demux and DVR nodes, a memory and a "hardware" input.
 */
#pragma once

#include <qarno/dvb_dmxdev.h>
#include <qarno/dvbdev.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

namespace rxt {

inline int start_feed(dvb_demux_feed *) { return 0; }
inline int stop_feed(dvb_demux_feed *) { return 0; }

struct receiver_state {
	dvb_adapter adap;
	dvb_demux demux;
	dmxdev dmx;
	dmx_frontend hw_fe, mem_fe;
	int num;
};

/*
 * Registers the adapter (preference pref, -1 for any) with its demux and
 * nodes, their class devices under parent (none: virtual): the adapter
 * number or an error.
 */
inline int receiver_up(receiver_state *r, int pref, const char *name, device *parent = nullptr)
{
	memset(&r->demux, 0, sizeof(r->demux));
	memset(&r->dmx, 0, sizeof(r->dmx));
	s16 nums[8] = { (s16)pref, -1, -1, -1, -1, -1, -1, -1 };
	r->num = dvb_register_adapter(&r->adap, name, nullptr, parent, nums);
	if (r->num < 0)
		return r->num;
	r->demux.filternum = 32;
	r->demux.feednum = 32;
	r->demux.start_feed = start_feed;
	r->demux.stop_feed = stop_feed;
	int err = dvb_dmx_init(&r->demux);
	if (err)
		return err;
	r->dmx.filternum = 32;
	r->dmx.demux = &r->demux.dmx;
	r->dmx.capabilities = 0;
	err = dvb_dmxdev_init(&r->dmx, &r->adap);
	if (err)
		return err;
	r->hw_fe.source = 1;
	r->mem_fe.source = DMX_MEMORY_FE;
	r->demux.dmx.add_frontend(&r->demux.dmx, &r->hw_fe);
	r->demux.dmx.add_frontend(&r->demux.dmx, &r->mem_fe);
	r->demux.dmx.connect_frontend(&r->demux.dmx, &r->hw_fe);
	return r->num;
}

inline void receiver_down(receiver_state *r)
{
	dvb_dmxdev_release(&r->dmx);
	dvb_dmx_release(&r->demux);
	dvb_unregister_adapter(&r->adap);
}

struct receiver : receiver_state {
	explicit receiver(int pref = -1, const char *name = "qarno test receiver")
	{
		int n = receiver_up(this, pref, name);
		if (n < 0 && num >= 0)
			KT_EXPECT_EQ(n, num);
	}
	~receiver()
	{
		if (num >= 0)
			receiver_down(this);
	}
	int demux_minor() const { return dmx.dvbdev->minor; }
	int dvr_minor() const { return dmx.dvr_dvbdev->minor; }
};

} // namespace rxt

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

struct receiver {
	dvb_adapter adap;
	dvb_demux demux;
	dmxdev dmx;
	dmx_frontend hw_fe, mem_fe;
	int num = -1;

	/* Registered with preference pref (-1: any); the test checks num. */
	explicit receiver(int pref = -1, const char *name = "qarno test receiver")
	{
		memset(&demux, 0, sizeof(demux));
		memset(&dmx, 0, sizeof(dmx));
		s16 nums[8] = { (s16)pref, -1, -1, -1, -1, -1, -1, -1 };
		num = dvb_register_adapter(&adap, name, nullptr, nullptr, nums);
		if (num < 0)
			return;
		demux.filternum = 32;
		demux.feednum = 32;
		demux.start_feed = start_feed;
		demux.stop_feed = stop_feed;
		KT_EXPECT_EQ(dvb_dmx_init(&demux), 0);
		dmx.filternum = 32;
		dmx.demux = &demux.dmx;
		dmx.capabilities = 0;
		KT_EXPECT_EQ(dvb_dmxdev_init(&dmx, &adap), 0);
		hw_fe.source = 1;
		mem_fe.source = DMX_MEMORY_FE;
		demux.dmx.add_frontend(&demux.dmx, &hw_fe);
		demux.dmx.add_frontend(&demux.dmx, &mem_fe);
		demux.dmx.connect_frontend(&demux.dmx, &hw_fe);
	}
	~receiver()
	{
		if (num < 0)
			return;
		dvb_dmxdev_release(&dmx);
		dvb_dmx_release(&demux);
		dvb_unregister_adapter(&adap);
	}
	int demux_minor() const { return dmx.dvbdev->minor; }
	int dvr_minor() const { return dmx.dvr_dvbdev->minor; }
};

} // namespace rxt

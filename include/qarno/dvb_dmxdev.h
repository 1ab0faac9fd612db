/*
 * The demux and DVR nodes in front of a dmx_demux: every open of the
 * demux node is one filter (sections of a PID, or packets/payload of
 * PIDs); the DVR node reads the packets of the filters whose output is
 * the DVR and, opened for writing, feeds a recorded stream into the demux.
 *
 * Locks: [D] the device mutex (opens, releases, ioctls, DVR writes);
 * [F] a filter's mutex against its reads. The callbacks run inside the
 * demux's entry points; what they share is changed with interrupts masked.
 */
#pragma once

#include <qarno/dvb_demux.h>
#include <qarno/dvbdev.h>
#include <qarno/timer.h>

struct dmx_filter {
	u8 filter[16];
	u8 mask[16];
	u8 mode[16];
};
static_assert(sizeof(dmx_filter) == 48);

struct dmx_sct_filter_params {
	u16 pid;
	dmx_filter filter;
	u32 timeout;              /* ms, 0 for none */
	u32 flags;
};
static_assert(sizeof(dmx_sct_filter_params) == 60 && __builtin_offsetof(dmx_sct_filter_params, timeout) == 52);

struct dmx_pes_filter_params {
	u16 pid;
	u32 input;
	u32 output;
	u32 pes_type;
	u32 flags;
};
static_assert(sizeof(dmx_pes_filter_params) == 20 && __builtin_offsetof(dmx_pes_filter_params, output) == 8);

struct dmx_stc {
	unsigned num;
	unsigned base;
	u64 stc;
};
static_assert(sizeof(dmx_stc) == 16);

constexpr int DMX_FILTER_SIZE_USER = 16;
constexpr u32 DMX_CHECK_CRC = 1, DMX_ONESHOT = 2, DMX_IMMEDIATE_START = 4;
constexpr u32 DMX_OUT_DECODER = 0, DMX_OUT_TAP = 1, DMX_OUT_TS_TAP = 2, DMX_OUT_TSDEMUX_TAP = 3;
constexpr u32 DMX_IN_FRONTEND = 0, DMX_IN_DVR = 1;

constexpr unsigned DMX_START = 0x20006f29, DMX_STOP = 0x20006f2a, DMX_SET_FILTER = 0x803c6f2b,
		   DMX_SET_PES_FILTER = 0x80146f2c, DMX_SET_BUFFER_SIZE = 0x20006f2d, DMX_GET_PES_PIDS = 0x400a6f2f,
		   DMX_GET_CAPS = 0x40086f30, DMX_SET_SOURCE = 0x80046f31, DMX_GET_STC = 0xc0106f32,
		   DMX_ADD_PID = 0x80026f33, DMX_REMOVE_PID = 0x80026f34;
static_assert(DMX_SET_FILTER == dvb_iow('o', 43, sizeof(dmx_sct_filter_params)) &&
	      DMX_SET_PES_FILTER == dvb_iow('o', 44, sizeof(dmx_pes_filter_params)) &&
	      DMX_GET_STC == dvb_iowr('o', 50, sizeof(dmx_stc)));

enum dmxdev_type { DMXDEV_TYPE_NONE = 0, DMXDEV_TYPE_SEC = 1, DMXDEV_TYPE_PES = 2 };
enum dmxdev_state {
	DMXDEV_STATE_FREE = 0,
	DMXDEV_STATE_ALLOCATED = 1,
	DMXDEV_STATE_SET = 2,
	DMXDEV_STATE_GO = 3,
	DMXDEV_STATE_DONE = 4,
	DMXDEV_STATE_TIMEDOUT = 5,
};

constexpr size_t DVB_DMXDEV_DEFAULT_BUFFER = 8192;
constexpr size_t DVR_BUFFER_SIZE = 10 * 188 * 1024;

struct dmxdev;

struct dmxdev_feed {
	u16 pid;
	dmx_ts_feed *ts;
	list_head next;
};

struct dmxdev_filter {
	dmx_section_filter *sec_filter;
	dmx_section_feed *sec_feed;
	list_head ts_feeds;       /* dmxdev_feed, newest first */
	union {
		dmx_sct_filter_params sec;
		dmx_pes_filter_params pes;
	} params;
	int type;
	int state;
	dmxdev *dev;
	dvb_ringbuffer buffer;
	mutex mtx;                /* [F] */
	timer_list timer;
	int todo;                 /* the section-read counter */
	u8 secheader[3];
};

struct dmxdev {
	dvb_device *dvbdev;
	dvb_device *dvr_dvbdev;
	dmxdev_filter *filter;
	dmx_demux *demux;
	int filternum;
	int capabilities;         /* DMXDEV_CAP_DUPLEX */
	unsigned exit : 1;
	dmx_frontend *dvr_orig_fe;
	dvb_ringbuffer dvr_buffer;
	mutex mtx;                /* [D] */
	int lock;
};

constexpr int DMXDEV_CAP_DUPLEX = 1;

int dvb_dmxdev_init(dmxdev *dmxdev, dvb_adapter *adap);
void dvb_dmxdev_release(dmxdev *dmxdev);

extern int dmxdev_debug;

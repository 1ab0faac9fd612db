/*
 * The software transport-stream demux. A receiver driver embeds a
 * dvb_demux, fills its sizes and hooks, calls dvb_dmx_init and pushes the
 * stream through an entry point (whole packets, a byte stream cut
 * anywhere, 204-byte packets, or raw to feed 0). Users reach it through
 * the dmx_demux operations at its head: TS feeds (packets or payload of a
 * PID to a callback) and section feeds (sections rebuilt from a PID's
 * packets, CRC-checked, matched against section filters).
 *
 * Locks: [M] the demux mutex for the control operations; what the filter
 * path reads is changed with interrupts masked. The entry points run in
 * the driver's context and call the users' callbacks there.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/time.h>
#include <qarno/types.h>

constexpr int TS_PACKET_SIZE = 188;
constexpr int DMX_MAX_FILTER_SIZE = 18;
constexpr int DMX_MAX_SECTION_SIZE = 4096;
constexpr int DMX_MAX_SECFEED_SIZE = DMX_MAX_SECTION_SIZE + 188;
constexpr int DMX_MAX_PID = 0x1fff;
constexpr int DMX_TS_PES_OTHER = 20; /* decoder slots 0-19; 20 for none */
constexpr int DVB_DEMUX_MAX_USERS = 10;

/* ts_type bits. */
constexpr int TS_PACKET = 1, TS_PAYLOAD_ONLY = 2, TS_DECODER = 4, TS_DEMUX = 8;
constexpr int DMX_TYPE_TS = 0, DMX_TYPE_SEC = 1;
constexpr int DMX_STATE_FREE = 0, DMX_STATE_ALLOCATED = 1, DMX_STATE_READY = 3, DMX_STATE_GO = 4;
constexpr int DMX_MEMORY_FE = 0;

struct dmx_demux;
struct timer_list;
struct dmx_ts_feed;
struct dmx_section_feed;
struct dmx_section_filter;

using dmx_ts_cb = int (*)(const u8 *buffer1, size_t buffer1_len, const u8 *buffer2, size_t buffer2_len,
			  dmx_ts_feed *source, int success);
using dmx_section_cb = int (*)(const u8 *buffer1, size_t buffer1_len, const u8 *buffer2, size_t buffer2_len,
			       dmx_section_filter *source, int success);

struct dmx_frontend {
	list_head connectivity_list;
	int source;
};

struct dmx_ts_feed {
	int is_filtering;
	dmx_demux *parent;
	void *priv;
	int (*set)(dmx_ts_feed *feed, u16 pid, int type, int pes_type, size_t circular_buffer_size, timespec timeout);
	int (*start_filtering)(dmx_ts_feed *feed);
	int (*stop_filtering)(dmx_ts_feed *feed);
};

struct dmx_section_filter {
	u8 filter_value[DMX_MAX_FILTER_SIZE];
	u8 filter_mask[DMX_MAX_FILTER_SIZE];
	u8 filter_mode[DMX_MAX_FILTER_SIZE];
	dmx_section_feed *parent;
	void *priv;
};

struct dmx_section_feed {
	int is_filtering;
	dmx_demux *parent;
	void *priv;
	int check_crc;
	u32 crc_val;
	u8 *secbuf;
	u8 secbuf_base[DMX_MAX_SECFEED_SIZE];
	u16 secbufp, seclen, tsfeedp;
	int (*set)(dmx_section_feed *feed, u16 pid, size_t circular_buffer_size, int check_crc);
	int (*allocate_filter)(dmx_section_feed *feed, dmx_section_filter **filter);
	int (*release_filter)(dmx_section_feed *feed, dmx_section_filter *filter);
	int (*start_filtering)(dmx_section_feed *feed);
	int (*stop_filtering)(dmx_section_feed *feed);
};

struct dmx_caps {
	u32 caps;
	int num_decoders;
};

struct dmx_demux {
	u32 capabilities;
	dmx_frontend *frontend;
	void *priv;
	int (*open)(dmx_demux *demux);
	int (*close)(dmx_demux *demux);
	int (*write)(dmx_demux *demux, const char *buf, size_t count); /* buf: a user address */
	int (*allocate_ts_feed)(dmx_demux *demux, dmx_ts_feed **feed, dmx_ts_cb callback);
	int (*release_ts_feed)(dmx_demux *demux, dmx_ts_feed *feed);
	int (*allocate_section_feed)(dmx_demux *demux, dmx_section_feed **feed, dmx_section_cb callback);
	int (*release_section_feed)(dmx_demux *demux, dmx_section_feed *feed);
	int (*add_frontend)(dmx_demux *demux, dmx_frontend *frontend);
	int (*remove_frontend)(dmx_demux *demux, dmx_frontend *frontend);
	list_head *(*get_frontends)(dmx_demux *demux);
	int (*connect_frontend)(dmx_demux *demux, dmx_frontend *frontend);
	int (*disconnect_frontend)(dmx_demux *demux);
	int (*get_pes_pids)(dmx_demux *demux, u16 *pids);
	int (*get_caps)(dmx_demux *demux, dmx_caps *caps);
	int (*set_source)(dmx_demux *demux, const u32 *src);
	int (*get_stc)(dmx_demux *demux, unsigned num, u64 *stc, unsigned *base);
};

struct dvb_demux_feed;

struct dvb_demux_filter {
	dmx_section_filter filter;
	u8 maskandmode[DMX_MAX_FILTER_SIZE];
	u8 maskandnotmode[DMX_MAX_FILTER_SIZE];
	int doneq;
	dvb_demux_filter *next;
	dvb_demux_feed *feed;
	int index;
	int state;
	int type;
	u16 hw_handle;
	timer_list *timer;        /* left to the driver */
};

struct dvb_demux;

struct dvb_demux_feed {
	union {
		dmx_ts_feed ts;
		dmx_section_feed sec;
	} feed;
	union {
		dmx_ts_cb ts;
		dmx_section_cb sec;
	} cb;
	dvb_demux *demux;
	void *priv;
	int type;
	int state;
	u16 pid;
	u8 *buffer;
	int buffer_size;
	timespec timeout;
	dvb_demux_filter *filter;
	int ts_type;
	int pes_type;
	int cc;
	int pusi_seen;
	u16 peslen;
	list_head list_link;      /* in the feed list, newest first */
	unsigned index;
};

struct dvb_demux {
	dmx_demux dmx;
	void *priv;
	int filternum;
	int feednum;
	int (*start_feed)(dvb_demux_feed *feed);
	int (*stop_feed)(dvb_demux_feed *feed);
	int (*write_to_decoder)(dvb_demux_feed *feed, const u8 *buf, size_t len);
	u32 (*check_crc32)(dvb_demux_feed *feed, const u8 *buf, size_t len);
	void (*memcopy)(dvb_demux_feed *feed, u8 *dst, const u8 *src, size_t len);
	int users;
	dvb_demux_filter *filter;
	dvb_demux_feed *feed;
	list_head frontend_list;
	dvb_demux_feed *pesfilter[DMX_TS_PES_OTHER];
	u16 pids[DMX_TS_PES_OTHER];
	int playing;
	int recording;
	list_head feed_list;
	u8 tsbuf[204];
	int tsbufp;
	mutex mtx;
	int lock;                 /* the entry points' spin lock: nothing to take on this processor */
	u8 *cnt_storage;
	timespec speed_last_time;
	u32 speed_pkts_cnt;
};

int dvb_dmx_init(dvb_demux *dvbdemux);
void dvb_dmx_release(dvb_demux *dvbdemux);
void dvb_dmx_swfilter_packets(dvb_demux *dvbdmx, const u8 *buf, size_t count);
void dvb_dmx_swfilter(dvb_demux *demux, const u8 *buf, size_t count);
void dvb_dmx_swfilter_204(dvb_demux *demux, const u8 *buf, size_t count);
void dvb_dmx_swfilter_raw(dvb_demux *demux, const u8 *buf, size_t count);
/* The CRC-32 of ISO/IEC 13818-1 continued from the feed's crc_val: 0 over an intact section with its CRC. */
u32 dvb_dmx_crc32(dvb_demux_feed *f, const u8 *src, size_t len);

extern int dvb_demux_tscheck;
extern int dvb_demux_speedcheck;
extern int dvb_demux_feed_err_pkts;

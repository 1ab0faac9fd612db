/*
 * Stream tools for receiver drivers: a packetiser that cuts PES data into
 * 188-byte transport-stream packets of one PID (for hardware that takes
 * only transport streams), and a reader of AC-3 sync-frame headers.
 */
#pragma once

#include <qarno/types.h>

constexpr int TS_SIZE = 188;
constexpr int TS_HEADER_SIZE = 4;

typedef int (*dvb_filter_pes2ts_cb_t)(void *priv, unsigned char *packet);

/* The packetiser's state; the function of the same name needs "struct" before it. */
struct dvb_filter_pes2ts {
	unsigned char buf[TS_SIZE]; /* bytes 0-3: the packet header */
	unsigned char cc;           /* continuity counter: low 4 bits used */
	dvb_filter_pes2ts_cb_t cb;  /* gets every packet; nonzero stops */
	void *priv;
};

struct dvb_audio_info {
	int layer;
	int bit_rate;   /* bits per second */
	int frequency;  /* Hz */
	int mode;       /* the next three: left alone by the AC-3 reader */
	int mode_extension;
	int emphasis;
	int framesize;  /* bytes */
	int off;        /* of the sync word in the block */
};

/* pid: 13 bits. */
void dvb_filter_pes2ts_init(struct dvb_filter_pes2ts *p2ts, unsigned short pid, dvb_filter_pes2ts_cb_t cb, void *priv);
/* 0, or the first nonzero result of the callback. */
int dvb_filter_pes2ts(struct dvb_filter_pes2ts *p2ts, unsigned char *pes, int len, int payload_start);
/* 0 when a header was read, -1 otherwise (off set once a sync word is found). */
int dvb_filter_get_ac3info(u8 *mbuf, int count, dvb_audio_info *ai, int pr);

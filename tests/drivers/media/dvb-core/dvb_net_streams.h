/*
 * Transport streams of MPE sections and ULE SNDUs that tests/vectors/dvb-net-streams
 * writes at build time from the published framing, each with the
 * Ethernet frames the interface must deliver (concatenated, with their
 * lengths) and the receive counters it must count.
 */
#pragma once

#include <qarno/types.h>

constexpr u16 DVB_NET_TEST_PID = 0x100;
constexpr u8 DVB_NET_TEST_MAC[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };

struct dvb_net_case {
	const char *name;
	u8 feedtype;
	bool promisc;
	const u8 *ts;
	unsigned ts_len;
	int nframes;
	const u8 *frames;
	const unsigned *frame_lens;
	unsigned counts[5]; /* receive errors, length, CRC and frame errors, drops */
};

extern const dvb_net_case dvb_net_cases[];
extern const int ndvb_net_cases;

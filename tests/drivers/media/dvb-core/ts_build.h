/*
 * Transport-stream packets and sections made in a test: 188-byte packets
 * with a PID, counter, unit-start bit and optional adaptation field, and
 * sections carried over as many packets as they need.
 */
#pragma once

#include <qarno/crc32.h>
#include <qarno/string.h>
#include <qarno/types.h>

namespace tsb {

struct packet {
	u8 b[188];
};

/* A packet of pid with counter cc; payload (up to 184 - adaptation bytes) then 0xff stuffing. */
inline packet make(u16 pid, u8 cc, bool pusi, const u8 *payload, size_t len, int adapt_len = -1, u8 adapt_flags = 0)
{
	packet p;
	memset(p.b, 0xff, sizeof(p.b));
	p.b[0] = 0x47;
	p.b[1] = (u8)((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1f));
	p.b[2] = (u8)pid;
	size_t at = 4;
	p.b[3] = (u8)(0x10 | (cc & 0x0f));
	if (adapt_len >= 0) {
		p.b[3] |= 0x20;
		p.b[4] = (u8)adapt_len;
		if (adapt_len > 0)
			p.b[5] = adapt_flags;
		at = 5 + (size_t)adapt_len;
	}
	if (len > 188 - at)
		len = 188 - at;
	memcpy(p.b + at, payload, len);
	return p;
}

/* A section of total length n (>= 12): table id, syntax bit, id ext, body pattern seed, CRC when syntax. */
inline size_t section(u8 *out, size_t n, u8 table, bool syntax = true, u8 seed = 1)
{
	size_t len = n - 3;
	out[0] = table;
	out[1] = (u8)((syntax ? 0x80 : 0) | 0x30 | ((len >> 8) & 0x0f));
	out[2] = (u8)len;
	for (size_t i = 3; i < n; i++)
		out[i] = (u8)(i * 7 + seed);
	if (syntax) {
		u32 crc = crc32_be(0xffffffff, out, n - 4);
		out[n - 4] = (u8)(crc >> 24);
		out[n - 3] = (u8)(crc >> 16);
		out[n - 2] = (u8)(crc >> 8);
		out[n - 1] = (u8)crc;
	}
	return n;
}

/*
 * Packs sections of one PID into packets, a pointer field in each packet
 * that starts a section; the packets go to out (room for max), the count
 * is returned, the counter continues from *cc.
 */
inline size_t packetize(packet *out, size_t max, u16 pid, u8 *cc, const u8 *data, size_t len)
{
	size_t n = 0, at = 0;
	bool first = true;
	while (at < len && n < max) {
		u8 pl[184];
		size_t room = 184, used = 0;
		if (first) {
			pl[0] = 0;
			used = 1;
		}
		size_t take = len - at < room - used ? len - at : room - used;
		memcpy(pl + used, data + at, take);
		out[n++] = make(pid, (*cc)++, first, pl, used + take);
		at += take;
		first = false;
	}
	return n;
}

} // namespace tsb

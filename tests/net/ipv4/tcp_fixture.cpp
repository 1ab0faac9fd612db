/* The TCP tests' wire, its decoder and the scripted peer (tcp_fixture.h). */
#include "tests/net/ipv4/tcp_fixture.h"
#include "tests/drivers/net/bcmemac_fixture.h"
#include "tests/net/ipv4/neigh_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "sim/sim.h"
#include <qarno/vmalloc.h>
#include "tests/ktest/irqs_on.h"

namespace tcpt {

namespace {

/* Ones'-complement sum of len bytes added to sum (big-endian words). */
u32 sum16(const u8 *p, unsigned len, u32 sum)
{
	for (unsigned i = 0; i + 1 < len; i += 2)
		sum += (u32)p[i] << 8 | p[i + 1];
	// An odd last byte counts as the high half of a word whose low half is zero, so in a chained
	// sum only the final piece may have an odd length. tcp_csum() therefore sums the 12-byte
	// pseudo-header first.
	if (len & 1)
		sum += (u32)p[len - 1] << 8;
	return sum;
}

// Adds the carries back in until 16 bits remain, then complements: 0x2fffe becomes 0x10000, then
// 1, and 0xfffe is returned. Over data that already holds its right checksum the result is 0,
// which is the test watch() makes.
u16 fold(u32 sum)
{
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (u16)~sum;
}

void put16(u8 *p, u16 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}

void put32(u8 *p, u32 v)
{
	put16(p, (u16)(v >> 16));
	put16(p + 2, (u16)v);
}

u16 get16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
u32 get32(const u8 *p) { return (u32)get16(p) << 16 | get16(p + 2); }

/* The TCP checksum over the pseudo-header and len bytes of segment at tcp. */
u16 tcp_csum(u32 saddr, u32 daddr, const u8 *tcp, unsigned len)
{
	u8 ph[12];
	put32(ph, saddr);
	put32(ph + 4, daddr);
	ph[8] = 0;
	ph[9] = 6;
	put16(ph + 10, (u16)len);
	return fold(sum16(tcp, len, sum16(ph, 12, 0)));
}

// Expects s cleared, with mss and wscale at -1. n is at most 40, because the 4-bit data offset
// allows 15 words, 20 bytes of which are the fixed header; so the copy fits optbytes.
void decode_opts(seg &s, const u8 *o, unsigned n)
{
	s.optlen = n;
	memcpy(s.optbytes, o, n);
	for (unsigned i = 0; i < n;) {
		u8 kind = o[i];
		if (kind == 0)
			break;
		if (kind == 1) {
			i++;
			continue;
		}
		// The length byte must exist, cover at least itself and the kind, and end inside the list.
		// A length of 0 would otherwise keep the walk on the same option for good.
		if (i + 1 >= n || o[i + 1] < 2 || i + o[i + 1] > n) {
			s.opts_bad = true;
			break;
		}
		u8 l = o[i + 1];
		const u8 *v = o + i + 2;
		switch (kind) {
		case 2:
			if (l == 4)
				s.mss = get16(v);
			else
				s.opts_bad = true;
			break;
		case 3:
			if (l == 3)
				s.wscale = v[0];
			else
				s.opts_bad = true;
			break;
		case 4:
			s.sack_ok = l == 2;
			s.opts_bad |= l != 2;
			break;
		case 5:
			// Two bytes of kind and length plus 8 per block: 10, 18, 26 and 34 pass, while 20
			// leaves a remainder of 2 and is marked bad.
			if ((l - 2) % 8 || l < 10) {
				s.opts_bad = true;
				break;
			}
			for (int b = 0; b < (l - 2) / 8 && s.nsack < 4; b++, s.nsack++) {
				s.sack[s.nsack][0] = get32(v + 8 * b);
				s.sack[s.nsack][1] = get32(v + 8 * b + 4);
			}
			break;
		case 8:
			if (l == 10) {
				s.has_ts = true;
				s.tsval = get32(v);
				s.tsecr = get32(v + 4);
			} else {
				s.opts_bad = true;
			}
			break;
		}
		// Kinds without a case and options of a wrong size are still stepped over by their own
		// length, so the options after them get decoded.
		i += l;
	}
}

void answer_arp(const u8 *f, unsigned len)
{
	/* a request (opcode 1) for the peer's address */
	if (len < 42 || get16(f + 20) != 1 || get32(f + 38) != PEER_ADDR)
		return;
	// 14 bytes of Ethernet header and 28 of ARP. The request is turned round: its sender fields at
	// offset 22 become the reply's target fields at 32.
	u8 r[42];
	memcpy(r, f + 6, 6);
	memcpy(r + 6, emactest::PEER_MAC, 6);
	put16(r + 12, 0x0806);
	memcpy(r + 14, f + 14, 6); /* hardware and protocol types and sizes */
	put16(r + 20, 2);
	memcpy(r + 22, emactest::PEER_MAC, 6);
	put32(r + 28, PEER_ADDR);
	memcpy(r + 32, f + 22, 10); /* the asker's hardware and protocol addresses */
	cap.arp_answered++;
	sim::emac_peer_send(r, sizeof(r));
}

/* Each frame the MAC sends, as it leaves. */
void watch(const u8 *f, unsigned len)
{
	if (len < 14)
		return;
	u16 type = get16(f + 12);
	if (type == 0x0806) {
		answer_arp(f, len);
		return;
	}
	if (type != 0x0800 || len < 34)
		return;
	const u8 *ip = f + 14;
	unsigned ihl = (ip[0] & 15) * 4u, tot = get16(ip + 2);
	// The segment's size comes from the IP total length, not from the frame's: short Ethernet
	// frames are padded, and the padding would otherwise count as payload.
	if (ihl < 20 || tot < ihl || 14 + tot > len)
		return;
	if (ip[9] != 6) {
		cap.other_ip++;
		cap.last_other_len = tot < sizeof(cap.last_other) ? tot : sizeof(cap.last_other);
		memcpy(cap.last_other, ip, cap.last_other_len);
		return;
	}
	const u8 *t = ip + ihl;
	unsigned tlen = tot - ihl;
	if (tlen < 20)
		return;
	if (!cap.log)
		return;
	// The log is a ring: segment number 256 goes into slot 0 again, while count goes on growing.
	seg &s = cap.log[cap.count % LOG];
	// Stops short of data, so payload bytes beyond s.len may be left from the slot's earlier
	// segment; readers must keep to len.
	memset(&s, 0, __builtin_offsetof(seg, data));
	s.at_ns = sim::clock_ns();
	s.saddr = get32(ip + 12);
	s.daddr = get32(ip + 16);
	s.tos = ip[1];
	s.ttl = ip[8];
	s.ip_id = get16(ip + 4);
	s.ip_hl = (u16)ihl;
	s.ip_len = (u16)tot;
	s.df = ip[6] & 0x40;
	s.ip_csum_ok = fold(sum16(ip, ihl, 0)) == 0;
	s.csum_ok = tcp_csum(s.saddr, s.daddr, t, tlen) == 0;
	s.sport = get16(t);
	s.dport = get16(t + 2);
	s.seq = get32(t + 4);
	s.ack = get32(t + 8);
	s.doff = t[12] >> 4;
	s.flags = t[13];
	s.window = get16(t + 14);
	s.urg = get16(t + 18);
	// Absence needs a value of its own, since 0 is a valid window-scale shift.
	s.mss = s.wscale = -1;
	unsigned hl = s.doff * 4u;
	// A segment with an impossible data offset is still logged, marked bad, with whatever follows
	// the fixed 20 bytes taken as payload.
	if (hl < 20 || hl > tlen) {
		s.opts_bad = true;
		hl = 20;
	}
	decode_opts(s, t + 20, hl - 20);
	s.len = tlen - hl;
	memcpy(s.data, t + hl, s.len < sizeof(s.data) ? s.len : sizeof(s.data));
	cap.count++;
	// A dropped segment is already in the log, so next() still returns it; only the endpoint
	// misses it. seen advances only while a rule is set: with every = 3 the 3rd, 6th and 9th are
	// lost. pick is not asked about a segment that every has already dropped.
	if (drop_out.every || drop_out.pick) {
		drop_out.seen++;
		if ((drop_out.every && drop_out.seen % drop_out.every == 0) || (drop_out.pick && drop_out.pick(s))) {
			cap.lost_out++;
			return;
		}
	}
	// The endpoint runs inside this callback, so its replies are handed to sim::emac_peer_send()
	// before watch() returns.
	if (active_endpoint)
		active_endpoint->on_segment(s);
}

/* The frame of an IPv4 packet from the peer to us. */
void send_frame(const u8 *ip, unsigned len)
{
	static u8 f[1514];
	// Room for a 14-byte Ethernet header and a 1500-byte packet; a longer packet is silently not
	// sent.
	if (len + 14 > sizeof(f))
		return;
	memcpy(f, emactest::OWN_MAC, 6);
	memcpy(f + 6, emactest::PEER_MAC, 6);
	put16(f + 12, 0x0800);
	memcpy(f + 14, ip, len);
	sim::emac_peer_send(f, len + 14);
}

} // namespace

// The other builders all add their bytes through here, so this one test keeps the list within 40
// bytes. What does not fit is dropped without a sign.
opts &opts::byte(u8 v)
{
	if (len < sizeof(b))
		b[len++] = v;
	return *this;
}

opts &opts::raw(const u8 *p, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		byte(p[i]);
	return *this;
}

opts &opts::mss(u16 v) { return byte(2).byte(4).byte((u8)(v >> 8)).byte((u8)v); }
opts &opts::ws(u8 shift) { return byte(3).byte(3).byte(shift); }
opts &opts::sack_ok() { return byte(4).byte(2); }

opts &opts::ts(u32 val, u32 ecr)
{
	byte(8).byte(10);
	for (int i = 24; i >= 0; i -= 8)
		byte((u8)(val >> i));
	for (int i = 24; i >= 0; i -= 8)
		byte((u8)(ecr >> i));
	return *this;
}

opts &opts::sack(const u32 (*blocks)[2], int n)
{
	byte(5).byte((u8)(2 + 8 * n));
	for (int k = 0; k < n; k++)
		for (int e = 0; e < 2; e++)
			for (int i = 24; i >= 0; i -= 8)
				byte((u8)(blocks[k][e] >> i));
	return *this;
}

opts &opts::pad()
{
	// Ends on a full list too: nop() no longer moves len there, but 40 is itself a multiple of 4.
	while (len % 4)
		nop();
	return *this;
}

void fill_pattern(u8 *dst, u32 off, unsigned len)
{
	for (unsigned i = 0; i < len; i++)
		dst[i] = pattern(off + i);
}

long check_pattern(const u8 *buf, u32 off, unsigned len)
{
	for (unsigned i = 0; i < len; i++)
		if (buf[i] != pattern(off + i))
			return (long)i;
	return -1;
}

wire::wire()
{
	/* large: made here rather than kept in the image */
	cap.log = static_cast<seg *>(vzalloc(LOG * sizeof(seg)));
	ooo = static_cast<held *>(vzalloc(OOO * sizeof(held)));
	cap.count = cap.read = cap.other_ip = cap.lost_out = cap.arp_answered = 0;
	drop_out = {};
	active_endpoint = nullptr;
	dev = cap.log && ooo ? emactest::fresh() : nullptr;
	if (!dev)
		return;
	// The watch goes in before the interface comes up, so that frames sent while it does are seen
	// and ARP requests answered.
	sim::emac_peer_watch(watch);
	if (emactest::up(dev) != 0) {
		dev = nullptr;
		return;
	}
	// Waits at most 100 rounds of 10 ms for the carrier; running out of rounds is not itself
	// treated as a failure.
	for (int tries = 0; tries < 100 && !netif_carrier_ok(dev); tries++)
		emactest::pass(10);
	kt_irqs_on irqs;
	if (neight::add_addr(dev, OWN, 24))
		dev = nullptr;
}

wire::~wire()
{
	// The endpoint and the watch are unhooked before the device goes down and the buffers are
	// freed, because watch() writes to cap.log and the endpoint uses ooo.
	active_endpoint = nullptr;
	sim::emac_peer_watch(nullptr);
	if (dev)
		emactest::down(dev);
	drop_out = {};
	vfree(cap.log);
	vfree(ooo);
	cap.log = nullptr;
	ooo = nullptr;
}

void wire::send_ip(const u8 *ip, unsigned len) { send_frame(ip, len); }

void transmit(const out_seg &s)
{
	static u8 pkt[1500];
	// Options are rounded up to whole words: 10 bytes of them take 12, which makes a 32-byte
	// header.
	unsigned ol = s.o.len, hl = 20 + ((ol + 3) & ~3u);
	unsigned tlen = hl + s.len, tot = 20 + tlen;
	if (tot > sizeof(pkt))
		return;
	// The buffer still holds the previous packet. Clearing it turns the option padding into
	// end-of-list bytes and leaves both checksum fields at zero, as the sums below need.
	memset(pkt, 0, 20 + hl);
	u8 *ip = pkt, *t = pkt + 20;
	ip[0] = 0x45;
	ip[1] = s.tos;
	put16(ip + 2, (u16)tot);
	put16(ip + 4, 0x4242);
	ip[6] = 0x40; /* DF */
	ip[8] = s.ttl;
	ip[9] = 6;
	put32(ip + 12, s.saddr);
	put32(ip + 16, s.daddr);
	put16(ip + 10, fold(sum16(ip, 20, 0)));
	put16(t, s.sport);
	put16(t + 2, s.dport);
	put32(t + 4, s.seq);
	put32(t + 8, s.ack);
	// A doff given by the test changes only this field; options and payload stay where hl puts
	// them.
	t[12] = (u8)((s.doff ? s.doff : hl / 4) << 4);
	t[13] = s.flags;
	put16(t + 14, s.window);
	put16(t + 18, s.urg);
	memcpy(t + 20, s.o.b, ol);
	// The default payload follows the sequence number, not the stream pattern; ep_send() fills in
	// the pattern itself before it comes here.
	if (s.data)
		memcpy(t + hl, s.data, s.len);
	else
		for (unsigned i = 0; i < s.len; i++)
			t[hl + i] = (u8)(s.seq + i);
	u16 c = tcp_csum(s.saddr, s.daddr, t, tlen);
	// XOR with a non-zero constant changes the checksum whatever its value was.
	put16(t + 16, s.bad_csum ? (u16)(c ^ 0x5a5a) : c);
	send_frame(pkt, tot);
}

void wire::send(const out_seg &s) { transmit(s); }

void pass(unsigned ms)
{
	/* in steps, so that the scripted peer's retransmission clock runs */
	while (ms) {
		// 12 ms run as 5, 5 and 2, with a tick() after each. As tick() also sends a pending ACK,
		// the step bounds how long one is held back.
		unsigned step = ms < 5 ? ms : 5;
		emactest::pass(step);
		ms -= step;
		if (active_endpoint)
			active_endpoint->tick();
	}
}

void wire::pass(unsigned ms) { tcpt::pass(ms); }

const seg *wire::next(unsigned ms)
{
	for (unsigned waited = 0; cap.read >= cap.count && waited < ms; waited++)
		pass(1);
	if (cap.read >= cap.count)
		return nullptr;
	// With 300 segments logged and 10 read, the cursor moves to 44, the oldest still in the ring.
	// The pointer returned is into that ring, so its contents change once LOG more segments have
	// followed.
	if (cap.count - cap.read > LOG)
		cap.read = cap.count - LOG; /* overwritten ones are gone */
	return &cap.log[cap.read++ % LOG];
}

const seg *wire::next_with(u8 flags, unsigned ms)
{
	u64 until = sim::clock_ns() + (u64)ms * 1000000;
	for (;;) {
		// What is already logged is searched before the deadline is looked at, so ms = 0 still
		// finds a waiting segment. Those skipped count as read. A match may carry more flags: SYN
		// also finds a SYN-ACK.
		while (cap.read < cap.count) {
			const seg *s = next();
			if ((s->flags & flags) == flags)
				return s;
		}
		if (sim::clock_ns() >= until)
			return nullptr;
		pass(1);
	}
}

// Logging starts again at slot 0, so pointers from next() soon show new segments. lost_out and
// arp_answered keep their values.
void wire::forget() { cap.count = cap.read = cap.other_ip = 0; }


/* The scripted peer. */

namespace {

u32 now_ms() { return (u32)(sim::clock_ns() / 1000000); }

// Builds one segment from the endpoint's state and sends it. It leaves snd_nxt and snd_max alone,
// so the caller moves them. Null data with a len asks for the pattern bytes belonging to seq.
void ep_send(endpoint &e, u8 flags, u32 seq, const u8 *data, unsigned len)
{
	out_seg o;
	o.flags = flags;
	o.seq = seq;
	o.ack = (flags & ACK) ? e.rcv_nxt : 0;
	o.sport = e.port;
	o.dport = e.kport;
	u32 win = e.rcv_buf;
	if (flags & SYN) {
		o.o.mss(e.mss);
		/* a SYN-ACK offers only what the kernel's SYN did */
		bool answer = flags & ACK;
		if (e.want_sack && (!answer || e.peer_sack))
			o.o.sack_ok();
		if (e.want_ts && (!answer || e.peer_ts))
			o.o.ts(now_ms(), answer ? e.ts_recent : 0);
		if (e.want_ws >= 0 && (!answer || e.peer_ws >= 0))
			o.o.nop().ws((u8)e.want_ws);
		o.o.pad();
	} else {
		// Scaling holds only when both sides offered it, and not on a SYN. With a shift of 7,
		// 65535 goes out as 511, which the kernel reads back as 65408.
		if (e.peer_ws >= 0)
			win >>= e.want_ws;
		if (e.peer_ts)
			o.o.nop().nop().ts(now_ms(), e.ts_recent);
		if (e.peer_sack && (flags & ACK)) {
			/* the ranges held past the hole: the newest arrival's first */
			u32 b[4][2];
			// Option space sets the limit: 12 bytes of timestamps, two NOPs and 26 for three
			// blocks fill the 40 bytes; without timestamps four blocks take 36.
			int n = 0, max = e.peer_ts ? 3 : 4, newest = -1;
			u32 r[OOO][2];
			u64 r_at[OOO];
			int nr = 0;
			// Merges the held segments into ranges in sequence order: 2000-3000, 3000-4000 and
			// 5000-6000 become 2000-4000 and 5000-6000. Each range remembers its latest arrival,
			// so that the newest can be reported first; the others follow from the highest down.
			for (int pass = 0; pass < OOO; pass++) {
				/* lowest unused start, then grow while contiguous */
				int lo = -1;
				for (int i = 0; i < OOO; i++)
					if (ooo[i].used && (nr == 0 || !seq_before(ooo[i].seq, r[nr - 1][1])) &&
					    (lo < 0 || seq_before(ooo[i].seq, ooo[lo].seq)))
						lo = i;
				if (lo < 0)
					break;
				r[nr][0] = ooo[lo].seq;
				r[nr][1] = ooo[lo].seq + ooo[lo].len;
				r_at[nr] = ooo[lo].at;
				for (bool grew = true; grew;) {
					grew = false;
					for (int i = 0; i < OOO; i++)
						if (ooo[i].used && !seq_after(ooo[i].seq, r[nr][1]) &&
						    seq_after(ooo[i].seq + ooo[i].len, r[nr][1])) {
							r[nr][1] = ooo[i].seq + ooo[i].len;
							if (ooo[i].at > r_at[nr])
								r_at[nr] = ooo[i].at;
							grew = true;
						}
				}
				nr++;
			}
			for (int i = 0; i < nr; i++)
				if (newest < 0 || r_at[i] > r_at[newest])
					newest = i;
			if (newest >= 0) {
				b[n][0] = r[newest][0];
				b[n][1] = r[newest][1];
				n++;
			}
			for (int i = nr - 1; i >= 0 && n < max; i--)
				if (i != newest) {
					b[n][0] = r[i][0];
					b[n][1] = r[i][1];
					n++;
				}
			if (n)
				o.o.nop().nop().sack(b, n);
		}
	}
	o.window = (u16)(win > 65535 ? 65535 : win);
	static u8 buf[1500];
	if (!data && len) {
		// The first data byte, at iss + 1, is stream offset 0, so a retransmission carries the
		// same bytes as the first sending.
		fill_pattern(buf, seq - e.data_start(), len);
		data = buf;
	}
	o.data = data;
	o.len = len;
	// Whatever segment carries the ACK settles the delayed one, so outgoing data spares a separate
	// ACK.
	if (flags & ACK) {
		e.acks_sent++;
		e.unacked = 0;
	}
	transmit(o);
}

// The data must start exactly at rcv_nxt; received and rcv_nxt move together here. Checking stops
// at the first mismatch, so bad_at keeps the earliest offset.
void ep_deliver(endpoint &e, const u8 *data, unsigned len)
{
	u64 off = e.received;
	if (e.check_pattern && e.bad_at == ~0ull) {
		long bad = check_pattern(data, (u32)off, len);
		if (bad >= 0)
			e.bad_at = off + (u64)bad;
	}
	// Only the part below keep is stored: at offset 900 with keep 1000, a 200-byte segment
	// contributes 100 bytes.
	if (e.stream && off < e.keep)
		memcpy(e.stream + off, data, (size_t)(off + len <= e.keep ? len : e.keep - off));
	e.received += len;
	e.rcv_nxt += len;
}

/* Payload at seq (and a FIN after it) arriving; true when it was out of order or a duplicate. */
bool ep_data(endpoint &e, u32 seq, const u8 *data, unsigned len, bool fin)
{
	// A hole lies before this data, so it is parked in a free slot unless the same seq and len is
	// there already. With no slot free it is dropped and must come again.
	if (seq_after(seq, e.rcv_nxt)) {
		for (held *hp = ooo; hp < ooo + OOO; hp++)
			if (hp->used && hp->seq == seq && hp->len == len)
				return true;
		for (held *hp = ooo; hp < ooo + OOO; hp++)
			if (held &h = *hp; !h.used) {
				h.used = true;
				h.seq = seq;
				h.len = (u16)(len < sizeof(h.data) ? len : sizeof(h.data));
				h.fin = fin;
				h.at = sim::clock_ns();
				memcpy(h.data, data, h.len);
				break;
			}
		return true;
	}
	bool dup = false;
	if (seq_before(seq, e.rcv_nxt)) {
		u32 skip = e.rcv_nxt - seq;
		// A FIN takes one sequence number. For 100 bytes and a FIN, a skip of 101 is wholly old,
		// while a skip of 100 leaves just the FIN to take in.
		if (skip >= len + (fin ? 1 : 0)) {
			e.dup_data++;
			return true;
		}
		dup = true;
		data += skip < len ? skip : len;
		len -= skip < len ? skip : len;
	}
	ep_deliver(e, data, len);
	if (fin) {
		e.rcv_nxt++;
		e.fin_rcvd = true;
	}
	/* what was held and now joins */
	for (bool moved = true; moved && !e.fin_rcvd;) {
		// Slots are in no sequence order, so a delivery can make one already passed over fit; the
		// scan repeats until a pass frees nothing.
		moved = false;
		for (held *hp = ooo; hp < ooo + OOO; hp++) {
			held &h = *hp;
			if (!h.used || seq_after(h.seq, e.rcv_nxt))
				continue;
			h.used = false;
			moved = true;
			// A held segment may overlap what has been delivered since; only its bytes from
			// rcv_nxt on are new.
			u32 skip = e.rcv_nxt - h.seq;
			if (skip < h.len)
				ep_deliver(e, h.data + skip, h.len - skip);
			if (h.fin && !e.fin_rcvd) {
				e.rcv_nxt++;
				e.fin_rcvd = true;
			}
		}
	}
	return dup;
}

} // namespace

void endpoint::attach()
{
	// Needs a living wire, whose constructor allocates ooo. The endpoint's own counters and
	// received total are not reset.
	memset(ooo, 0, OOO * sizeof(held));
	active_endpoint = this;
	last_progress_ns = sim::clock_ns();
}

void endpoint::detach()
{
	// Another endpoint may have attached since, and it must stay.
	if (active_endpoint == this)
		active_endpoint = nullptr;
}

void endpoint::connect(u16 to_port)
{
	attach();
	kport = to_port;
	state = SYN_SENT;
	snd_una = iss;
	// The SYN takes one sequence number. State and numbers are set before it is sent, so that
	// on_segment() finds them ready for the answer.
	snd_nxt = snd_max = iss + 1;
	ep_send(*this, SYN, iss, nullptr, 0);
}

void endpoint::listen()
{
	attach();
	state = LISTEN;
}

void endpoint::learn_syn(const seg &s)
{
	irs = s.seq;
	rcv_nxt = irs + 1;
	// An option is in force only when both sides offer it. Without an MSS option the default is
	// 536, and the window in a SYN is taken unscaled.
	peer_sack = want_sack && s.sack_ok;
	peer_ts = want_ts && s.has_ts;
	peer_ws = want_ws >= 0 && s.wscale >= 0 ? s.wscale : -1;
	peer_mss = s.mss > 0 ? s.mss : 536;
	ts_recent = s.tsval;
	snd_wnd = s.window;
}

void endpoint::send_ack() { ep_send(*this, ACK, snd_nxt, nullptr, 0); }

void endpoint::push()
{
	if (state != ESTABLISHED)
		return;
	// Timestamps take 10 bytes and two NOPs from each segment: an MSS of 1460 leaves 1448 for
	// data.
	unsigned eff = (unsigned)(mss < peer_mss ? mss : peer_mss) - (peer_ts ? 12 : 0);
	u32 end = data_start() + (u32)to_send;
	for (;;) {
		u32 inflight = snd_nxt - snd_una;
		if (!seq_before(snd_nxt, end))
			break;
		u32 left = end - snd_nxt;
		unsigned len = left < eff ? left : eff;
		// A segment that does not fit the window whole is not cut down to fit; on_segment() calls
		// push() again when an ACK changes the window.
		if (inflight + len > snd_wnd || inflight >= max_inflight * eff)
			break;
		if (seq_before(snd_nxt, snd_max))
			retransmits++;
		ep_send(*this, ACK | (len == left ? PSH : 0), snd_nxt, nullptr, len);
		snd_nxt += len;
		if (seq_after(snd_nxt, snd_max))
			snd_max = snd_nxt;
	}
	// The FIN follows the last data byte and needs one free number in the window. Afterwards
	// snd_nxt is end + 1, so it is sent again only after a rewind.
	if (send_fin && snd_nxt == end && snd_wnd > snd_nxt - snd_una) {
		ep_send(*this, FIN | ACK, snd_nxt, nullptr, 0);
		snd_nxt++;
		if (seq_after(snd_nxt, snd_max))
			snd_max = snd_nxt;
	}
}

void endpoint::on_segment(const seg &s)
{
	// A kport of 0 means the kernel's port is not known yet; the first SYN accepted fills it in.
	if (s.dport != port || (kport && s.sport != kport) || s.daddr != PEER_ADDR)
		return;
	segs_seen++;
	if (s.flags & RST) {
		rst_rcvd = true;
		state = CLOSED;
		return;
	}
	// A repeated SYN means the kernel has not taken our SYN-ACK, so the handshake is answered
	// afresh.
	if (state == LISTEN || (state == SYN_RCVD && (s.flags & SYN))) {
		if ((s.flags & (SYN | ACK)) != SYN)
			return;
		kport = s.sport;
		learn_syn(s);
		snd_una = iss;
		snd_nxt = snd_max = iss + 1;
		state = SYN_RCVD;
		last_progress_ns = sim::clock_ns();
		ep_send(*this, SYN | ACK, iss, nullptr, 0);
		return;
	}
	if (state == SYN_SENT) {
		if ((s.flags & (SYN | ACK)) != (SYN | ACK) || s.ack != iss + 1)
			return;
		learn_syn(s);
		snd_una = iss + 1;
		state = ESTABLISHED;
		last_progress_ns = sim::clock_ns();
		send_ack();
		push();
		return;
	}
	if (state == SYN_RCVD) {
		if (!(s.flags & ACK) || s.ack != iss + 1)
			return;
		// No return here: the ACK that completes the handshake may carry data, and its scaled
		// window must be taken in below.
		state = ESTABLISHED;
		snd_una = iss + 1;
	}
	if (state != ESTABLISHED)
		return;
	// A segment beyond a hole does not update the echoed timestamp.
	if (s.has_ts && peer_ts && !seq_after(s.seq, rcv_nxt))
		ts_recent = s.tsval;
	if (s.flags & ACK) {
		u32 wnd = (u32)s.window << (peer_ws >= 0 ? peer_ws : 0);
		// Compared with snd_max, not snd_nxt: after a rewind to 1000 the kernel may still
		// acknowledge 5000 from the first sending, and snd_nxt is then pulled up to it below.
		if (seq_after(s.ack, snd_una) && !seq_after(s.ack, snd_max)) {
			snd_una = s.ack;
			dupacks = 0;
			last_progress_ns = sim::clock_ns();
			if (send_fin && snd_una == data_start() + (u32)to_send + 1)
				fin_acked = true;
		} else if (s.ack == snd_una && !s.len && !(s.flags & (SYN | FIN)) && snd_una != snd_max && wnd == snd_wnd &&
			   ++dupacks == 3) {
			// Only the third duplicate rewinds; later ones count on until new data is
			// acknowledged. The test needs the previous window, so snd_wnd is updated after it.
			// The push() at the end does the resending.
			fast_retransmits++;
			snd_nxt = snd_una;
		}
		snd_wnd = wnd;
		if (seq_before(snd_nxt, snd_una))
			snd_nxt = snd_una;
	}
	if (s.len || (s.flags & FIN)) {
		bool odd = ep_data(*this, s.seq, s.data, s.len, s.flags & FIN);
		// With ack_every = 2 the first in-order segment leaves unacked at 1 and the second is
		// acknowledged; tick() covers one that stays alone.
		if (odd || ++unacked >= ack_every || (s.flags & FIN))
			send_ack();
	}
	push();
}

void endpoint::tick()
{
	u64 now = sim::clock_ns();
	if (unacked && state == ESTABLISHED)
		send_ack();
	bool waiting = state == SYN_SENT || state == SYN_RCVD || (state == ESTABLISHED && snd_una != snd_max);
	if (!waiting || now - last_progress_ns < (u64)rto_ms * 1000000)
		return;
	timeouts++;
	// Restarts the wait, so timeouts repeat at a constant rto_ms, with no backoff.
	last_progress_ns = now;
	if (state == SYN_SENT) {
		ep_send(*this, SYN, iss, nullptr, 0);
		return;
	}
	if (state == SYN_RCVD) {
		ep_send(*this, SYN | ACK, iss, nullptr, 0);
		return;
	}
	// Goes back to the first unacknowledged byte; push() then resends from there as far as the
	// window allows.
	snd_nxt = snd_una;
	push();
}

/* Kernel-side stream sockets. */

socket *tcp_socket(int *err)
{
	inett::irqs_on on;
	socket *s = nullptr;
	int rc = sock_create_kern(PF_INET, SOCK_STREAM, 0, &s);
	if (err)
		*err = rc;
	return rc ? nullptr : s;
}

int bind(socket *s, const char *addr, u16 port)
{
	inett::irqs_on on;
	return udpt::bind(s, addr, port);
}

int setopt(socket *s, int level, int name, int val)
{
	inett::irqs_on on;
	return udpt::setopt(s, level, name, val);
}

int getopt(socket *s, int level, int name, int *val)
{
	inett::irqs_on on;
	return udpt::getopt(s, level, name, val);
}

int listen(socket *s, int backlog)
{
	inett::irqs_on on;
	return kernel_listen(s, backlog);
}

socket *accept(socket *s, int *err)
{
	inett::irqs_on on;
	socket *n = nullptr;
	int rc = kernel_accept(s, &n, O_NONBLOCK);
	if (err)
		*err = rc;
	return rc ? nullptr : n;
}

int connect(socket *s, const char *addr, u16 port)
{
	inett::irqs_on on;
	sockaddr_in a = sin(addr, port);
	return kernel_connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a), O_NONBLOCK);
}

int send(socket *s, const void *data, size_t len, unsigned flags)
{
	inett::irqs_on on;
	msghdr msg = {};
	msg.msg_flags = flags;
	kvec v = {const_cast<void *>(data), len};
	return kernel_sendmsg(s, &msg, &v, 1, len);
}

int recv(socket *s, void *buf, size_t len, int flags)
{
	inett::irqs_on on;
	msghdr msg = {};
	kvec v = {buf, len};
	return kernel_recvmsg(s, &msg, &v, 1, len, flags);
}

void close(socket *s)
{
	inett::irqs_on on;
	sock_release(s);
}

socket *listen_on(const char *addr, u16 port, int backlog)
{
	socket *l = tcp_socket();
	if (!l)
		return nullptr;
	// Lets the port be bound again while connections from earlier use of it linger in TIME_WAIT.
	setopt(l, SOL_SOCKET, SO_REUSEADDR, 1);
	if (bind(l, addr, port) || listen(l, backlog)) {
		close(l);
		return nullptr;
	}
	return l;
}

socket *accept_within(socket *l, unsigned ms)
{
	for (unsigned i = 0;; i++) {
		if (socket *s = accept(l))
			return s;
		// Tries ms + 1 times, so ms = 0 still makes one attempt without moving the clock.
		if (i >= ms)
			return nullptr;
		pass(1);
	}
}

socket *client(const char *addr, u16 port, unsigned ms, u16 from_port)
{
	socket *s = tcp_socket();
	if (!s)
		return nullptr;
	if (from_port) {
		setopt(s, SOL_SOCKET, SO_REUSEADDR, 1);
		bind(s, "0.0.0.0", from_port);
	}
	int err = connect(s, addr, port);
	// The connect is issued once and the socket's state then polled; an error other than
	// -EINPROGRESS ends the wait at once.
	for (unsigned i = 0; i < ms && (err == 0 || err == -EINPROGRESS) && state(s) != ESTABLISHED; i++)
		pass(1);
	if (state(s) != ESTABLISHED) {
		close(s);
		return nullptr;
	}
	return s;
}

u64 write_pattern(socket *s, u64 len, unsigned idle_ms)
{
	constexpr unsigned CHUNK = 65536;
	u8 *chunk = static_cast<u8 *>(vmalloc(CHUNK));
	if (!chunk)
		return 0;
	u64 done = 0;
	for (unsigned idle = 0; done < len && idle < idle_ms;) {
		unsigned n = len - done < CHUNK ? (unsigned)(len - done) : CHUNK;
		// Refilled from done each time: if only 100 bytes are taken, the next chunk starts at
		// stream offset 100. Errors count as idle time too, so a dead socket is given up only
		// after idle_ms.
		fill_pattern(chunk, (u32)done, n);
		int r = send(s, chunk, n);
		if (r > 0) {
			done += (u64)r;
			idle = 0;
		} else {
			pass(1);
			idle++;
		}
	}
	vfree(chunk);
	return done;
}

u64 read_pattern(socket *s, u64 max, bool *eof, unsigned idle_ms)
{
	constexpr unsigned CHUNK = 65536;
	u8 *buf = static_cast<u8 *>(vmalloc(CHUNK));
	u64 got = 0;
	*eof = false;
	for (unsigned idle = 0; buf && got < max && idle < idle_ms;) {
		// The size asked for is at least 1, so a result of 0 means the end of the stream.
		int r = recv(s, buf, (size_t)(max - got < CHUNK ? max - got : CHUNK));
		if (r == 0) {
			*eof = true;
			break;
		}
		if (r > 0) {
			// A chunk with a wrong byte is left out of got as a whole, and eof stays false.
			if (check_pattern(buf, (u32)got, (unsigned)r) >= 0)
				break;
			got += (u64)r;
			idle = 0;
		} else {
			pass(1);
			idle++;
		}
	}
	vfree(buf);
	return got;
}

} // namespace tcpt

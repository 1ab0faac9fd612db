/*
 * Generated segments against TCP: random flags, option lists (bad
 * lengths, truncated lists, SACK blocks anywhere), sequence and
 * acknowledgement numbers, windows, data offsets and checksums, sent from
 * deterministic seeds at established and closing connections and at a
 * listener. A checker keeps its own account of what a sound receiver may
 * have taken, built only from what the peer sent and what the kernel said
 * on the wire: the kernel must never acknowledge or SACK bytes no
 * acceptable segment carried, never move its cumulative ACK back, never
 * deliver a byte out of order, and every byte it acknowledged must reach
 * the reader. A listener must answer as a listening TCP does: a reset
 * for an ACK, a SYN-ACK or nothing for a SYN, silence otherwise.
 */
#include <net/tcp.h>
#include <qarno/interrupt.h>
#include <qarno/vmalloc.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"
#include "tests/ktest/fuzz.h"

using namespace tcpt;

namespace {

constexpr u16 KPORT = 7300;
constexpr u32 PEER_ISS = 0x7ffff000; /* the stream crosses the signed half-way point */
constexpr u32 TS_BASE = 1000000;
constexpr u32 STREAM = 1u << 20;     /* stream offsets the model tracks */
constexpr u32 MAP = STREAM / 8 + 1;

struct rng : fuzz_rng {
	using fuzz_rng::fuzz_rng;
	bool pct(unsigned p) { return below(100) < p; }
};

/*
 * What a sound receiver may have done, from the wire alone. Each stream
 * offset (and each FIN position) a segment carried that the receiver
 * could have accepted is marked; a segment every sound receiver drops
 * marks nothing.
 */
struct model {
	u32 start;          /* the peer's first data sequence */
	u32 kiss;           /* the kernel's ISS */
	bool ts;        /* time stamps negotiated */
	int kws;            /* the kernel's window scale */
	bool kfin;      /* the kernel sent its FIN */
	bool kfin_queued; /* its FIN may be on the way (the wire shows it later) */
	bool fin_may;   /* a FIN of the peer's may have been taken */
	u32 max_edge;       /* furthest right window edge the kernel offered */
	u32 prefix;         /* offsets [0, prefix) all marked */
	u32 max_ack;
	bool acked;
	bool reset_possible;
	bool takeover;  /* the kernel answered a SYN for a new connection on these ports */
	bool low_sent;  /* an acceptable segment began before start, at low */
	u32 low;
	bool low_any;   /* any segment that reached TCP began before start, at lowest */
	u32 lowest;
	u64 delivered;
	bool eof;
	int faults;
	/* Byte maps over the stream's offsets, allocated for each test (model_maps). */
	static u8 *may, *fin, *seen;

	void begin(u32 peer_iss, u32 kernel_iss, bool ts_ok, int ws, u32 edge)
	{
		clear();
		memset(may, 0, MAP);
		memset(fin, 0, MAP);
		memset(seen, 0, MAP);
		start = peer_iss + 1;
		kiss = kernel_iss;
		ts = ts_ok;
		kws = ws;
		max_edge = edge;
		max_ack = start;
		acked = true;
	}
	/* All zero, as a global starts (no constructor runs for it). */
	void clear() { memset(this, 0, sizeof(*this)); }
	static bool bit(const u8 *m, u32 i) { return m[i / 8] & (1u << (i % 8)); }
	static void set(u8 *m, u32 i) { m[i / 8] |= (u8)(1u << (i % 8)); }
	void fault(const char *what, u32 a, u32 b)
	{
		if (faults++ < 5)
			printk("tcp_fuzz: %s (%u, %u; stream offsets from %u)\n", what, a, b, start);
	}
	/* The kernel's highest sequence: no data from it, only its FIN. */
	u32 ksnd_max() const { return kiss + 1 + (kfin || kfin_queued ? 1 : 0); }

	/*
	 * The peer sent s; ts_first: s begins with a well-formed time stamp
	 * option, its value in tsval. Returns whether a sound receiver could
	 * take it.
	 */
	const char *why_dropped(const out_seg &s, bool ts_first, u32 tsval, unsigned tcp_len) const
	{
		if (s.bad_csum)
			return "checksum";
		if (s.doff && (s.doff < 5 || s.doff * 4u > tcp_len))
			return "data offset";
		if (!(s.flags & ACK))
			return "no ACK";
		if (s.flags & (SYN | RST))
			return "SYN or RST";
		if (ts && ts_first && (s32)(tsval - (TS_BASE - 1)) < 0)
			return "PAWS"; /* older than any TS.Recent it can hold */
		/* Only ESTABLISHED drops a segment for its ACK; the closing states take its data. */
		if (!kfin_queued && !fin_may && seq_after(s.ack, ksnd_max()))
			return "ACK of unsent";
		if (seq_after(s.seq, max_edge + (1u << kws)))
			return "past the window";
		return nullptr;
	}
	struct dropped_rec {
		u32 seq, len, ack, ksnd;
		u8 flags;
		const char *why;
	};
	static constexpr int DROPS = 256;
	dropped_rec drops[DROPS];
	int ndrops;
	/* Marks the bytes of s in map; one before the start lowers *lowest. */
	void mark(u8 *map, bool *low_seen, u32 *lowest_seq, const out_seg &s)
	{
		s32 off = (s32)(s.seq - start);
		if (off < 0 && (!*low_seen || seq_before(s.seq, *lowest_seq))) {
			*low_seen = true;
			*lowest_seq = s.seq;
		}
		for (unsigned i = 0; i < s.len; i++)
			if (off + (s32)i >= 0 && (u32)(off + (s32)i) < STREAM)
				set(map, (u32)(off + (s32)i));
	}
	bool sent(const out_seg &s, bool ts_first, u32 tsval, unsigned tcp_len)
	{
		const char *why = why_dropped(s, ts_first, tsval, tcp_len);
		if (!s.bad_csum && !(s.doff && (s.doff < 5 || s.doff * 4u > tcp_len))) {
			/* It reached TCP: a duplicate report (D-SACK) may name its bytes even if dropped. */
			mark(seen, &low_any, &lowest, s);
		}
		if (why) {
			drops[ndrops++ % DROPS] = {s.seq, s.len, s.ack - kiss, ksnd_max() - kiss, s.flags, why};
			return false;
		}
		mark(may, &low_sent, &low, s);
		s32 f = (s32)(s.seq - start) + (s32)s.len;
		if (s.flags & FIN)
			fin_may = true;
		if ((s.flags & FIN) && f >= 0 && (u32)f < STREAM) {
			set(may, (u32)f);
			set(fin, (u32)f);
		}
		while (prefix < STREAM && bit(may, prefix))
			prefix++;
		return true;
	}
	/* An RST the peer sent at seq could reset a receiver whose RCV.NXT it matched. */
	void sent_rst(u32 seq)
	{
		if (!seq_before(seq, max_ack) && !seq_after(seq, start + prefix))
			reset_possible = true;
	}
	/*
	 * Whether map marks every byte of [from, to); bytes before the stream's
	 * start count from lowest on, when a segment of the map's kind began there.
	 */
	bool covered(const u8 *map, bool low_seen, u32 lowest, u32 from, u32 to) const
	{
		for (u32 q = from; seq_before(q, to); q++) {
			s32 off = (s32)(q - start);
			if (off < 0 && low_seen && !seq_before(q, lowest))
				continue;
			if (off < 0 || (u32)off >= STREAM || !bit(map, (u32)off))
				return false;
		}
		return true;
	}
	/* Which dropped segments carried bytes of [from, to). */
	void explain(u32 from, u32 to)
	{
		if (faults > 1)
			return;
		for (int i = ndrops > DROPS ? ndrops - DROPS : 0; i < ndrops; i++) {
			const dropped_rec &d = drops[i % DROPS];
			if (seq_before(d.seq, to) && seq_after(d.seq + d.len + 1, from))
				printk("tcp_fuzz:   dropped by the model (%s): offset %d len %u flags %#x ack ISS+%d (it sent up to ISS+%u)\n",
				       d.why, (int)(d.seq - start), d.len, d.flags, (int)d.ack, d.ksnd);
		}
	}
	/* The kernel sent k. */
	void saw(const seg &k)
	{
		if (!k.csum_ok || !k.ip_csum_ok || k.opts_bad)
			fault("the kernel sent a malformed segment", k.seq, k.flags);
		if (k.len)
			fault("the kernel sent data it never had", k.seq, k.len);
		if (k.flags & SYN)
			takeover = true; /* a SYN started a new connection on the TIME-WAIT's ports */
		if (k.flags & FIN)
			kfin = true;
		if (!(k.flags & ACK) || takeover)
			return;
		if (seq_after(k.ack, start + prefix)) {
			fault("acknowledged bytes no acceptable segment carried", k.ack - start, prefix);
			explain(start + prefix, k.ack);
		}
		if (!(k.flags & RST) && acked && seq_before(k.ack, max_ack))
			fault("the cumulative ACK moved back", k.ack - start, max_ack - start);
		if (seq_after(k.ack, max_ack))
			max_ack = k.ack;
		for (int i = 0; i < k.nsack; i++) {
			u32 l = k.sack[i][0], r = k.sack[i][1];
			/* A block up to the ACK reports a duplicate: bytes that came, taken or not. */
			bool dup = i == 0 && !seq_after(r, k.ack);
			if (!seq_before(l, r) || r - l > 1u << 20 ||
			    !(dup ? covered(seen, low_any, lowest, l, r) : covered(may, low_sent, low, l, r)))
				fault(dup ? "a D-SACK block reports bytes that never came"
					  : "a SACK block reports bytes no acceptable segment carried",
				      l - start, r - start);
		}
		u32 edge = k.ack + ((u32)k.window << kws);
		if (seq_after(edge, max_edge))
			max_edge = edge;
	}
	/* The reader got n bytes (0: the end). */
	void read(const u8 *b, int n)
	{
		if (n == 0) {
			if (!eof && !reset_possible && (delivered >= STREAM || !bit(fin, (u32)delivered)))
				fault("end of stream where no FIN was sent", (u32)delivered, 0);
			eof = true;
			return;
		}
		if (eof)
			fault("bytes after the end of stream", (u32)delivered, (u32)n);
		if (delivered + (u64)n > prefix)
			fault("delivered bytes no acceptable segment carried", (u32)delivered, (u32)n);
		long bad = check_pattern(b, (u32)delivered, (unsigned)n);
		if (bad >= 0)
			fault("delivered a byte out of order", (u32)(delivered + (u64)bad), (u32)n);
		delivered += (u64)n;
	}
	/* Everything read: every byte the kernel acknowledged must have reached the reader. */
	void drained()
	{
		if (reset_possible)
			return;
		u32 end = start + (u32)delivered + (eof ? 1 : 0);
		if (seq_after(max_ack, end))
			fault("acknowledged bytes the reader never got", max_ack - start, (u32)delivered);
	}
};
u8 *model::may, *model::fin, *model::seen;

/* The model's maps for one test: true when they could be had. */
struct model_maps {
	bool ok;
	model_maps()
	{
		model::may = static_cast<u8 *>(vzalloc(MAP));
		model::fin = static_cast<u8 *>(vzalloc(MAP));
		model::seen = static_cast<u8 *>(vzalloc(MAP));
		ok = model::may && model::fin && model::seen;
	}
	~model_maps()
	{
		vfree(model::may);
		vfree(model::fin);
		vfree(model::seen);
		model::may = model::fin = model::seen = nullptr;
	}
};

model m;

/* The peer's side of one connection and the generator's knobs. */
struct fuzzer {
	wire &w;
	rng r;
	socket *lsn;
	socket *s = nullptr;
	u16 pport;
	u32 tsval = TS_BASE;
	bool ts = false;
	int sent_segs = 0;
	bool closing = false; /* the peer's FIN comes more often once the kernel has sent its own */

	fuzzer(wire &w_, u64 seed, socket *l, u16 port) : w(w_), r((u32)(seed * 0x9e3779b97f4a7c15ull + 1)), lsn(l), pport(port) {}

	/* The kernel's segments to this connection since the last look, through the checker. */
	void look()
	{
		while (const seg *k = w.next())
			if (k->sport == KPORT && k->dport == pport) {
				/* Only a connection that has left for TIME-WAIT gives its ports to a new one. */
				if ((k->flags & SYN) && state(s) != TCP_CLOSE)
					m.fault("a SYN-ACK from a connection still open", k->seq, (u32)state(s));
				m.saw(*k);
			}
	}
	void read_all()
	{
		static u8 buf[16384];
		for (;;) {
			int n = recv(s, buf, sizeof(buf));
			if (n < 0) {
				if (n != -EAGAIN)
					m.reset_possible = true; /* reset: the queues may go */
				return;
			}
			if (n == 0 && m.eof)
				return;
			m.read(buf, n);
			if (n == 0)
				return;
		}
	}

	bool open()
	{
		w.skip();
		out_seg syn;
		syn.flags = SYN;
		syn.seq = PEER_ISS;
		syn.sport = pport;
		syn.dport = KPORT;
		syn.window = 65535;
		syn.o.mss(1460).sack_ok().ts(tsval, 0).ws(7).pad();
		w.send(syn);
		const seg *sa = nullptr;
		while (const seg *k = w.next(50))
			if (k->dport == pport && (k->flags & (SYN | ACK)) == (SYN | ACK)) {
				sa = k;
				break;
			}
		if (!sa) {
			printk("tcp_fuzz: no SYN-ACK to port %u\n", pport);
			return false;
		}
		ts = sa->has_ts;
		m.begin(PEER_ISS, sa->seq, ts, sa->wscale >= 0 ? sa->wscale : 0, sa->ack + sa->window);
		out_seg a = base();
		w.send(a);
		w.pass(2);
		s = accept(lsn);
		if (!s) {
			printk("tcp_fuzz: no connection to accept from port %u\n", pport);
			return false;
		}
		setopt(s, SOL_SOCKET, SO_OOBINLINE, 1);
		look();
		return true;
	}

	out_seg base()
	{
		out_seg o;
		o.sport = pport;
		o.dport = KPORT;
		o.seq = m.start;
		o.ack = m.ksnd_max();
		if (ts)
			o.o.nop().nop().ts(++tsval, 0);
		return o;
	}

	/* Option bytes a parser must survive: bad lengths, truncated lists, SACK blocks anywhere. */
	void junk_options(opts &o)
	{
		switch (r.below(6)) {
		case 0: { /* SACK blocks, mostly out of window */
			u32 b[4][2];
			int n = 1 + (int)r.below(4);
			for (int i = 0; i < n; i++) {
				b[i][0] = r.pct(50) ? m.kiss + r.below(4) - 2 : r.next();
				b[i][1] = b[i][0] + (r.pct(80) ? r.below(3000) : r.next());
			}
			if (o.len + 2 + 8 * n <= 40)
				o.sack(b, n);
			break;
		}
		case 1: /* a length past the end */
			o.byte((u8)(2 + r.below(6))).byte((u8)(40 - o.len + r.below(20)));
			break;
		case 2: /* a length below 2 */
			o.byte(r.pct(50) ? 5 : 3).byte((u8)r.below(2));
			break;
		case 3: /* a SACK option of a wrong size */
			o.byte(5).byte((u8)(r.pct(50) ? 11 : 9));
			for (int i = 0; i < 9 && o.len < 40; i++)
				o.byte((u8)r.next());
			break;
		case 4: /* kind without length: the list ends mid-option */
			o.byte((u8)(2 + r.below(4)));
			break;
		default: /* random kinds, never a time stamp, random lengths */
			while (o.len < 40 && r.pct(80)) {
				u8 k = (u8)r.next();
				o.byte(k == 8 ? 9 : k);
			}
			break;
		}
	}

	/* One generated segment to the connection. */
	void one()
	{
		out_seg o;
		o.sport = pport;
		o.dport = KPORT;
		u32 rn = m.max_ack, wnd = m.max_edge - rn;
		unsigned pick = r.below(100);
		if (pick < 55)
			o.seq = rn + r.below(wnd + 1);
		else if (pick < 75)
			o.seq = rn;
		else if (pick < 87)
			o.seq = rn - r.below(3000);
		else if (pick < 94)
			o.seq = m.max_edge + r.below(3000);
		else
			o.seq = r.next();
		o.len = r.pct(20) ? 0 : r.below(1400);
		/* The model tracks the first STREAM offsets: a segment within reach of the window stays in them. */
		u32 off = o.seq - m.start;
		if (off >= STREAM - 1400 && off < STREAM + (1u << 24))
			o.seq = rn;
		pick = r.below(100);
		if (pick < 80)
			o.ack = m.ksnd_max();
		else if (pick < 88)
			o.ack = m.kiss + r.below(4);
		else
			o.ack = r.next();
		pick = r.below(100);
		o.window = pick < 70 ? 65535 : pick < 80 ? 0 : (u16)r.next();
		u8 f = ACK;
		if (r.pct(15))
			f = (u8)r.next();
		if (r.pct(20))
			f |= PSH;
		if (r.below(1000) < (closing ? 40u : 5u))
			f |= FIN;
		if (r.pct(4))
			f |= URG;
		if (r.pct(3))
			f |= RST;
		if (r.pct(2))
			f |= SYN;
		/* A reset at RCV.NXT ends the connection: now and then, not at every fifth. */
		if ((f & RST) && o.seq == rn && !r.pct(10))
			o.seq += 1 + r.below(100);
		o.flags = f;
		o.urg = (u16)r.below(2000);
		bool ts_first = false;
		u32 tv = 0;
		if (ts && r.pct(85)) {
			pick = r.below(100);
			if (pick < 90)
				tv = ++tsval;
			else if (pick < 95)
				tv = TS_BASE - 2 - r.below(1u << 20);
			else
				tv = tsval += r.below(1u << 20); /* a jump ahead the later ones follow */
			if (r.pct(50))
				o.o.nop().nop();
			o.o.ts(tv, r.next());
			ts_first = true;
		}
		if (r.pct(25))
			junk_options(o.o);
		o.bad_csum = r.pct(3);
		unsigned hl = 20 + ((o.o.len + 3) & ~3u);
		if (r.pct(2))
			o.doff = r.pct(50) ? (u8)(1 + r.below(4)) : (u8)15;
		if (o.doff == 15 && hl + o.len >= 60)
			o.doff = 4;
		/* Data follows the stream's bytes wherever it lies. */
		static u8 data[1400];
		fill_pattern(data, o.seq - m.start, o.len);
		o.data = data;
		m.sent(o, ts_first, tv, hl + o.len);
		if ((f & RST) && !o.bad_csum && !(o.doff && (o.doff < 5 || o.doff * 4u > hl + o.len)))
			m.sent_rst(o.seq);
		w.send(o);
		sent_segs++;
	}

	/* n segments, the reader keeping up; then everything read and checked. */
	void run(int n)
	{
		for (int i = 0; i < n; i++) {
			one();
			w.pass(1);
			look();
			if (i % 4 == 3)
				read_all();
		}
		w.pass(250); /* delayed ACKs and the queues settle */
		look();
		read_all();
		look();
	}
};

/* The established and closing states: each connection gets n segments, half of them after the kernel's FIN. */
void connections(u64 seed, int conns, int n)
{
	m.clear();
	model_maps maps;
	KT_ASSERT_TRUE(maps.ok);
	wire w;
	KT_ASSERT_TRUE(bool(w));
	socket *l = listen_on(OWN, KPORT, 16);
	KT_ASSERT_NOT_NULL(l);
	int opened = 0;
	u64 bytes = 0;
	for (int c = 0; c < conns && !m.faults; c++) {
		fuzzer f(w, seed * 1000 + (u64)c, l, (u16)(PEER_PORT + 100 * seed + (u64)c));
		if (!f.open()) {
			printk("tcp_fuzz: seed %llu connection %d did not open\n", (unsigned long long)seed, c);
			continue;
		}
		opened++;
		f.run(n / 2);
		{
			inett::irqs_on on;
			kernel_sock_shutdown(f.s, SHUT_WR);
		}
		m.kfin_queued = true;
		f.closing = true;
		f.run(n - n / 2);
		m.drained();
		bytes += m.delivered;
		close(f.s);
		w.pass(5);
		while (socket *extra = accept(l))
			close(extra);
	}
	close(l);
	KT_EXPECT_EQ(m.faults, 0);
	KT_EXPECT_EQ(opened, conns);
	/* The generator must reach the data path, not only its error exits. */
	KT_EXPECT_GT(bytes, 0u);
	printk("tcp_fuzz: seed %llu: %d connections, %llu bytes delivered\n", (unsigned long long)seed, opened,
	       (unsigned long long)bytes);
}


/*
 * A listener under generated segments, each from a port of its own so
 * that no request or connection exists for it: RFC 793's LISTEN rules
 * say what may come back. A reset answers an ACK (at SEG.ACK) and
 * nothing answers a reset; a SYN gets a SYN-ACK of SEG.SEQ + 1 or, with
 * the queue full, nothing; anything else is dropped. Afterwards a real
 * connection still opens and carries its bytes.
 */
void listening(u64 seed, int n)
{
	m.clear();
	model_maps maps;
	KT_ASSERT_TRUE(maps.ok);
	wire w;
	KT_ASSERT_TRUE(bool(w));
	socket *l = listen_on(OWN, KPORT, 4);
	KT_ASSERT_NOT_NULL(l);
	rng r((u32)(seed * 0x2545f4914f6cdd1dull + 7));
	int faults = 0, synacks = 0, resets = 0;
	auto fault = [&](const char *what, u16 port, u32 v) {
		if (faults++ < 5)
			printk("tcp_fuzz: listener: %s (port %u, %u)\n", what, port, v);
	};
	fuzzer g(w, seed, l, 0);
	for (int i = 0; i < n; i++) {
		u16 port = (u16)(20000 + i);
		out_seg o;
		o.sport = port;
		o.dport = KPORT;
		o.seq = r.next();
		o.ack = r.next();
		o.window = (u16)r.next();
		u8 f = (u8)r.next();
		if (r.pct(40))
			f = SYN;
		o.flags = f;
		o.len = r.pct(70) ? 0 : r.below(600);
		if (r.pct(60))
			o.o.mss((u16)r.next());
		if (r.pct(50))
			o.o.ws((u8)r.below(20));
		if (r.pct(50))
			o.o.sack_ok();
		if (r.pct(50))
			o.o.ts(r.next(), r.next());
		if (r.pct(40))
			g.junk_options(o.o);
		o.bad_csum = r.pct(3);
		bool bad = o.bad_csum;
		w.skip();
		w.send(o);
		w.pass(1);
		int answers = 0;
		while (const seg *k = w.next()) {
			if (k->dport != port)
				continue; /* resent SYN-ACKs of earlier requests */
			answers++;
			if (!k->csum_ok || k->opts_bad || k->len)
				fault("malformed answer", port, k->flags);
			if (bad)
				fault("answered a segment with a bad checksum", port, k->flags);
			else if (f & RST)
				fault("answered a reset", port, k->flags);
			else if (f & ACK) {
				resets++;
				if (k->flags != RST || k->seq != o.ack)
					fault("an ACK's answer is not a reset at SEG.ACK", port, k->flags);
			} else if (f & SYN) {
				synacks++;
				if ((k->flags & ~ECE) != (SYN | ACK) || k->ack != o.seq + 1)
					fault("a SYN's answer is not a SYN-ACK of SEG.SEQ + 1", port, k->flags);
			} else
				fault("answered a segment without SYN, ACK or RST", port, k->flags);
		}
		if (answers > 1)
			fault("answered one segment more than once", port, (u32)answers);
		if (!bad && (f & (ACK | RST)) == ACK && !answers)
			fault("no reset for an ACK", port, f);
		if (i % 16 == 15)
			while (socket *c = accept(l))
				close(c);
	}
	KT_EXPECT_EQ(faults, 0);
	KT_EXPECT_GT(synacks, 0);
	KT_EXPECT_GT(resets, 0);
	/* The request queue's leftovers give up after their SYN-ACK resends; then a real peer gets through. */
	w.pass(70000);
	while (socket *c = accept(l))
		close(c);
	/* A port pair of its own: an earlier run's connection may still be closing on another. */
	fuzzer f(w, seed, l, (u16)(PEER_PORT + 90 + seed));
	bool opened = f.open();
	KT_EXPECT_TRUE(opened);
	if (!opened) {
		close(l);
		return;
	}
	out_seg d = f.base();
	static u8 data[100];
	fill_pattern(data, 0, sizeof(data));
	d.data = data;
	d.len = sizeof(data);
	d.flags = ACK | PSH;
	m.sent(d, false, 0, 20 + d.o.len + d.len);
	w.send(d);
	w.pass(50);
	f.look();
	f.read_all();
	KT_EXPECT_EQ(m.delivered, 100u);
	KT_EXPECT_EQ(m.faults, 0);
	close(f.s);
	close(l);
}

/* A segment from the kernel as the wire would decode it: ACK with up to one SACK block. */
seg kernel_ack(u32 ack, u32 sl = 0, u32 sr = 0)
{
	static seg k;
	memset(&k, 0, sizeof(k));
	k.csum_ok = k.ip_csum_ok = true;
	k.flags = ACK;
	k.seq = m.kiss + 1;
	k.ack = ack;
	k.window = 1000;
	k.mss = k.wscale = -1;
	if (sr) {
		k.nsack = 1;
		k.sack[0][0] = sl;
		k.sack[0][1] = sr;
	}
	return k;
}

out_seg peer_data(u32 off, unsigned len, bool bad_csum = false, u8 flags = ACK)
{
	out_seg o;
	o.flags = flags;
	o.seq = m.start + off;
	o.ack = m.kiss + 1;
	o.len = len;
	o.bad_csum = bad_csum;
	return o;
}

} // namespace

/* The checker itself must catch each fault it is there for. */
KTEST(tcp_fuzz, checker_catches_what_a_sound_receiver_never_does)
{
	static u8 bytes[300];
	struct step {
		const char *what;
		int faults; /* the checker's count after the step */
	};
	m.clear();
	model_maps maps;
	KT_ASSERT_TRUE(maps.ok);
	m.begin(PEER_ISS, 5000, false, 0, PEER_ISS + 1 + 2000);
	u32 st = m.start;
	m.sent(peer_data(0, 100), false, 0, 120);
	m.sent(peer_data(100, 100, true), false, 0, 120);    /* a bad checksum */
	m.sent(peer_data(200, 100, false, PSH), false, 0, 120); /* no ACK flag */
	m.sent(peer_data(400, 100), false, 0, 120);
	const step steps[] = {
		{"an ACK of what came", 0},
		{"a SACK of what came past a hole", 0},
		{"a SACK of the dropped segment", 1},
		{"an ACK one byte past what came", 2},
		{"an ACK over the dropped segment", 3},
		{"an ACK that moves back", 4},
		{"in-order bytes read", 4},
		{"bytes read out of order", 5},
		{"an acknowledged byte never read", 6},
	};
	for (size_t i = 0; i < ARRAY_SIZE(steps); i++) {
		switch (i) {
		case 0: m.saw(kernel_ack(st + 100)); break;
		case 1: m.saw(kernel_ack(st + 100, st + 400, st + 500)); break;
		case 2: m.saw(kernel_ack(st + 100, st + 200, st + 300)); break;
		case 3: m.saw(kernel_ack(st + 101)); break;
		case 4: m.saw(kernel_ack(st + 200)); break;
		case 5: m.saw(kernel_ack(st + 50)); break;
		case 6: fill_pattern(bytes, 0, 60); m.read(bytes, 60); break;
		case 7: fill_pattern(bytes, 61, 20); m.read(bytes, 20); break;
		case 8: m.drained(); break;
		}
		KT_EXPECT_EQ(m.faults, steps[i].faults);
		if (m.faults != steps[i].faults)
			printk("after: %s\n", steps[i].what);
	}
	m.clear();
}

KTEST(tcp_fuzz, established_and_closing_connections_seed_1) { connections(1, 4, 500); }
KTEST(tcp_fuzz, established_and_closing_connections_seed_2) { connections(2, 4, 500); }
KTEST(tcp_fuzz, established_and_closing_connections_seed_3) { connections(3, 4, 500); }
KTEST(tcp_fuzz, listener_seed_1) { listening(1, 1500); }

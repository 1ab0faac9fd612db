/*
 * Generated segments against the kernel's TCP on the fixture's wire:
 * random flags, options (bad lengths, SACK blocks anywhere, time stamps
 * old and new), sequence and acknowledgment numbers near the
 * connection's and anywhere, windows, payloads and bad checksums, sent
 * at an established connection, a listener and a closing connection.
 * The checker: every segment the kernel sends is well formed (both
 * checksums, an option list that parses, SACK blocks past the
 * acknowledgment only over bytes it was sent); its acknowledgment never goes back and never covers a byte
 * the socket does not hand to its reader; the reader gets the bytes in
 * order (payload bytes depend only on their sequence number, so a
 * byte out of place shows). Payload bytes at stream offset n are the
 * fixture's pattern, whatever segment carried them.
 */
#include "tests/net/ipv4/tcp_fixture.h"
#include "tests/ktest/fuzz.h"

using namespace tcpt;

namespace {

constexpr u16 PORT = 80;
constexpr u32 ISS = 1000000;

struct conn {
	u16 sport;
	u32 kiss;          /* the kernel's initial sequence */
	u32 max_ack;       /* highest acknowledgment the kernel sent */
	u32 sent_end;      /* highest sequence end any fuzz segment carried */
	u64 read;          /* bytes the reader took */
	bool eof, reset;
	u32 ts;            /* our time stamps */
	socket *s;
};

u8 payload[1500];
u8 readbuf[65536];

/* What went wrong first, with the segment that was sent last. */
char last_sent[160];
bool failed;

void fail(const char *what, const seg *s)
{
	if (failed)
		return;
	failed = true;
	printk("tcp fuzz: %s; kernel segment %s seq %u ack %u flags %02x len %u; last sent: %s\n", what,
	       s ? "" : "(none)", s ? s->seq : 0, s ? s->ack : 0, s ? s->flags : 0, s ? s->len : 0, last_sent);
}

/*
 * Whether the kernel sent s on the connection: its ports, and its sequence
 * where the connection's is (it sends no data; a new SYN of the same ports
 * may make a request or child of its own, with a sequence of its own).
 */
bool of_conn(const seg &s, const conn *c)
{
	return c && s.sport == PORT && s.dport == c->sport && s.seq - (c->kiss + 1) < 2 && !(s.flags & (RST | SYN));
}

/* The well-formedness every kernel segment owes, whatever it answers. */
void check_out(const seg &s, const conn *c)
{
	if (!s.csum_ok || !s.ip_csum_ok)
		fail("bad checksum", &s);
	if (s.opts_bad)
		fail("option list does not parse", &s);
	if (of_conn(s, c) && (s.flags & ACK)) {
		if (c->max_ack && seq_before(s.ack, c->max_ack))
			fail("acknowledgment went back", &s);
		if (seq_after(s.ack, c->sent_end))
			fail("acknowledged past anything sent", &s);
		/* blocks above the acknowledgment hold what came past a hole (a first one below it reports a duplicate) */
		for (int i = 0; i < s.nsack; i++) {
			if (!seq_before(s.sack[i][0], s.sack[i][1]))
				fail("empty or reversed SACK block", &s);
			if (seq_after(s.sack[i][1], s.ack) && seq_after(s.sack[i][1], c->sent_end))
				fail("SACK block over bytes never sent", &s);
		}
	}
}

/* Drains what the kernel sent: each checked, the connection's highest ACK kept. */
void drain(wire &w, conn *c)
{
	while (const seg *s = w.next()) {
		check_out(*s, c);
		if (of_conn(*s, c) && (s->flags & ACK) && (!c->max_ack || seq_before(c->max_ack, s->ack)))
			c->max_ack = s->ack;
	}
}

/* Reads what the socket has: in order, the pattern's bytes. */
void read_some(conn &c)
{
	for (;;) {
		int n = recv(c.s, readbuf, sizeof(readbuf));
		if (n == 0)
			c.eof = true;
		if (n == -ECONNRESET || c.s->sk->state == 7)
			c.reset = true;
		if (n <= 0)
			return;
		long bad = check_pattern(readbuf, (u32)c.read, (unsigned)n);
		if (bad >= 0) {
			char what[120];
			snprintf(what, sizeof(what), "reader got byte %02x at stream offset %llu of a read of %d, not %02x", readbuf[bad],
				 (unsigned long long)(c.read + (u64)bad), n, pattern((u32)(c.read + (u64)bad)));
			fail(what, nullptr);
		}
		c.read += (u64)n;
	}
}

/* Random but mostly plausible options. */
void fuzz_opts(fuzz_rng &r, opts &o, conn *c)
{
	int n = (int)r.below(4);
	for (int i = 0; i < n && o.len < 36; i++) {
		switch (r.below(9)) {
		case 0: o.mss((u16)r.edgy()); break;
		case 1: o.ws((u8)r.below(20)); break;
		case 2: o.sack_ok(); break;
		case 3: {
			/* an old stamp, the next ones, or (rarely, it stalls the connection) anything */
			u32 v = !c || r.one_in(40) ? r.next() : r.one_in(3) ? c->ts - r.below(1000) : c->ts++;
			o.nop().nop().ts(v, r.next());
			break;
		}
		case 4: {
			u32 b[4][2];
			int k = 1 + (int)r.below(3);
			u32 base = c && !r.one_in(3) ? c->kiss + 1 : r.next();
			for (int j = 0; j < k; j++) {
				b[j][0] = base + (u32)r.edgy();
				b[j][1] = r.one_in(4) ? base - (u32)r.below(100) : b[j][0] + (u32)r.below(3000);
			}
			o.nop().nop().sack(b, k);
			break;
		}
		case 5: { /* a known kind with a wrong length */
			static const u8 kinds[] = {2, 3, 4, 5, 8, 34, 254};
			o.byte(kinds[r.below(sizeof(kinds))]).byte((u8)r.below(r.one_in(2) ? 3 : 45));
			break;
		}
		case 6: o.byte((u8)r.next()).byte((u8)r.next()); break;
		case 7: o.eol(); break;
		default: o.nop(); break;
		}
	}
}

/* One generated segment at the connection's port pair, or elsewhere. */
void fuzz_segment(fuzz_rng &r, wire &w, conn *c, u16 dport)
{
	out_seg o;
	o.dport = dport;
	o.sport = c ? c->sport : (u16)(1024 + r.below(60000));
	u32 rcv = c ? (c->max_ack ? c->max_ack : ISS + 1) : r.next();
	switch (r.below(8)) {
	case 0: o.seq = r.next(); break;
	case 1: o.seq = rcv - (u32)r.below(70000); break;
	case 2: o.seq = rcv - (u32)r.below(1400); break;
	case 3:
	case 4: o.seq = rcv + (u32)r.below(r.one_in(3) ? 70000 : 3000); break;
	default: o.seq = rcv; break;
	}
	o.ack = c && !r.one_in(5) ? c->kiss + 1 + (u32)(r.one_in(6) ? r.below(3) : 0) : r.next();
	static const u8 common[] = {ACK, ACK, ACK, ACK, ACK | PSH, ACK | PSH, ACK | FIN, ACK | URG, 0, SYN, RST, RST | ACK, FIN, SYN | ACK};
	o.flags = r.one_in(8) ? (u8)r.next() : common[r.below(sizeof(common))];
	/* a reset at exactly the expected sequence ends the connection: rarely */
	if ((o.flags & RST) && c && o.seq == rcv && !r.one_in(20))
		o.seq++;
	o.window = (u16)(r.one_in(6) ? r.below(4) : r.next());
	o.urg = (u16)r.below(r.one_in(2) ? 4 : 2000);
	if (c && !r.one_in(6))
		o.o.nop().nop().ts(c->ts++, 0);
	fuzz_opts(r, o.o, c);
	o.o.pad();
	if (!(o.flags & (SYN | RST)) || r.one_in(4)) {
		o.len = r.one_in(3) ? 0 : r.below(1400);
		fill_pattern(payload, o.seq - (ISS + 1), o.len);
		o.data = payload;
	}
	o.bad_csum = r.one_in(15);
	/* a header length below 20 bytes or past the segment's end (one inside would make options payload) */
	if (r.one_in(30)) {
		o.doff = r.one_in(2) ? (u8)r.below(5) : 15;
		o.len = 0;
	}
	/* an upper bound of what the kernel may acknowledge */
	u32 end = o.seq + o.len + !!(o.flags & FIN) + !!(o.flags & SYN);
	if (c && end - (ISS + 1) < (1u << 30) && seq_after(end, c->sent_end))
		c->sent_end = end;
	snprintf(last_sent, sizeof(last_sent), "seq %u ack %u flags %02x win %u len %u opts %u%s", o.seq, o.ack, o.flags,
		 o.window, o.len, o.o.len, o.bad_csum ? " bad checksum" : "");
	w.send(o);
}

/* A handshake from the fixture's side to the listener; the accepted socket or null. */
bool establish(wire &w, socket *l, conn &c, u16 sport)
{
	c = {};
	c.sport = sport;
	c.ts = 100;
	c.sent_end = ISS + 1;
	out_seg syn;
	syn.flags = SYN;
	syn.seq = ISS;
	syn.sport = sport;
	syn.dport = PORT;
	syn.o.mss(1460).sack_ok().ts(c.ts++, 0).nop().ws(7);
	w.send(syn);
	const seg *sa = w.next_with(SYN | ACK, 200);
	if (!sa)
		return false;
	c.kiss = sa->seq;
	out_seg ack;
	ack.seq = ISS + 1;
	ack.ack = c.kiss + 1;
	ack.sport = sport;
	ack.dport = PORT;
	ack.o.nop().nop().ts(c.ts++, sa->tsval);
	w.send(ack);
	w.pass(5);
	c.s = accept(l);
	if (!c.s)
		return false;
	setopt(c.s, SOL_SOCKET, SO_OOBINLINE, 1);
	return true;
}

/* The acknowledged stream must all reach the reader: ACK - ISS - 1 bytes, one fewer with the FIN. */
void check_delivery(wire &w, conn &c)
{
	w.pass(300);
	drain(w, &c);
	read_some(c);
	if (!c.max_ack)
		return;
	u64 acked = c.max_ack - (ISS + 1);
	u64 expect = c.read + (c.eof ? 1 : 0);
	/* never an acknowledgment of what the reader does not get; the rest acknowledged unless a reset came first */
	if (acked > expect || (acked < expect && !c.reset)) {
		char what[96];
		snprintf(what, sizeof(what), "ACK covers %llu bytes, reader got %llu%s", (unsigned long long)acked,
			 (unsigned long long)c.read, c.eof ? " and the end" : "");
		fail(what, nullptr);
	}
}

} // namespace

KTEST_LONG(tcp_fuzz, generated_segments_against_connections_a_listener_and_a_closing_socket)
{
	wire w;
	KT_ASSERT_TRUE(w);
	failed = false;
	socket *l = tcp_socket();
	KT_ASSERT_NOT_NULL(l);
	KT_ASSERT_EQ(bind(l, OWN, PORT), 0);
	KT_ASSERT_EQ(listen(l, 64), 0);
	static const u32 seeds[] = {1, 0x5eed, 0xdecafbad, 77, 2026, 0xfeedf00d, 31337, 4242};
	int round = 0;
	for (u32 seed : seeds) {
		fuzz_rng r(seed);
		conn c;
		KT_ASSERT_TRUE(establish(w, l, c, (u16)(30000 + round++)));
		for (int i = 0; i < 400 && !failed; i++) {
			fuzz_segment(r, w, &c, PORT);
			w.pass(1 + r.below(3));
			drain(w, &c);
			if (i % 16 == 15)
				read_some(c);
		}
		check_delivery(w, c);
		/* at the listener, from anywhere */
		for (int i = 0; i < 200 && !failed; i++) {
			fuzz_segment(r, w, nullptr, PORT);
			w.pass(1);
			drain(w, nullptr);
		}
		/* the connection closed on the kernel's side: FIN-WAIT and on */
		conn keep = c;
		close(c.s);
		for (int i = 0; i < 200 && !failed; i++) {
			fuzz_segment(r, w, &keep, PORT);
			w.pass(1 + r.below(3));
			drain(w, nullptr);
		}
		w.pass(100);
		drain(w, nullptr);
		KT_EXPECT_FALSE(failed);
		if (failed)
			break;
		/* requests the listener still holds time out, the accept queue empties */
		while (socket *extra = accept(l))
			close(extra);
	}
	close(l);
}

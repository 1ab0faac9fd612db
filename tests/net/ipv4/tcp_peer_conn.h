/*
 * A connection the tests' peer opens to a kernel listener on the wire,
 * driven segment by segment: the peer's sequence and the kernel's are
 * kept, so a test sends data, ACKs and SACK blocks where it wants them.
 */
#pragma once

#include <qarno/slab.h>
#include "tests/net/ipv4/tcp_fixture.h"

namespace tcpt {

/* Each connection listens on a port of its own: a closed one still holds its port. */
inline u16 next_port = 5001;
constexpr u32 PEER_ISS = 0x20000000;

/* A test's buffer, from the heap: the kernel image stays small. */
struct heap_buf {
	u8 *p;
	explicit heap_buf(size_t n) : p(static_cast<u8 *>(kmalloc(n, GFP_KERNEL))) {}
	~heap_buf() { kfree(p); }
};

/* A connection the peer opened to a kernel listener, with the options the peer's SYN offered. */
struct conn {
	wire &w;
	socket *lsn = nullptr, *s = nullptr;
	u32 kseq = 0; /* the kernel's next sequence */
	u32 pseq = 0; /* the peer's next sequence */
	bool ts = false;
	u32 tsval = 1000;
	u16 kport = next_port++;

	conn(wire &w_, bool sack, bool ts_, int ws = -1) : w(w_), ts(ts_)
	{
		lsn = tcp_socket();
		int e1 = lsn ? bind(lsn, OWN, kport) : -1;
		int e2 = lsn && !e1 ? listen(lsn, 8) : -1;
		if (e1 || e2) {
			printk("conn: listener %p bind %d listen %d\n", lsn, e1, e2);
			return;
		}
		out_seg syn;
		syn.flags = SYN;
		syn.seq = PEER_ISS;
		syn.dport = kport;
		syn.o.mss(1460);
		if (sack)
			syn.o.sack_ok();
		if (ts)
			syn.o.ts(tsval, 0);
		if (ws >= 0)
			syn.o.ws((u8)ws);
		syn.o.pad();
		w.send(syn);
		const seg *sa = w.next_with(SYN | ACK, 100);
		if (!sa) {
			printk("conn: no SYN-ACK (%d segments seen)\n", cap.count);
			return;
		}
		kseq = sa->seq + 1;
		pseq = PEER_ISS + 1;
		out_seg ack = seg_out(ACK, 0);
		w.send(ack);
		w.pass(5);
		int err = 0;
		s = accept(lsn, &err);
		if (!s)
			printk("conn: accept %d\n", err);
		w.skip();
	}
	~conn()
	{
		if (s)
			close(s);
		if (lsn)
			close(lsn);
	}
	explicit operator bool() const { return s != nullptr; }

	/* A segment from the peer at pseq + off, acknowledging everything the kernel sent. */
	out_seg seg_out(u8 flags, u32 off, unsigned len = 0)
	{
		out_seg o;
		o.flags = flags;
		o.seq = pseq + off;
		o.ack = kseq;
		o.dport = kport;
		o.len = len;
		if (ts)
			o.o.nop().nop().ts(++tsval, 0); /* the aligned form header prediction knows */
		return o;
	}
	tcp_sock *tp() const { return tcp_sk(s->sk); }
	/* Data at pseq + off; the next ACK the kernel sends (or null within ms). */
	const seg *data(u32 off, unsigned len, unsigned ms = 20)
	{
		w.skip();
		w.send(seg_out(ACK, off, len));
		return w.next_with(ACK, ms);
	}
};

/* Pattern bytes the kernel sent from a connection, with the ACKs that answer them. */
struct sent {
	conn &c;
	u32 una;
	sent(conn &c_, unsigned bytes) : c(c_)
	{
		heap_buf buf(bytes);
		fill_pattern(buf.p, 0, bytes);
		una = c.kseq;
		c.w.skip();
		send(c.s, buf.p, bytes);
		c.w.pass(5);
	}
	out_seg ack(u32 upto) { out_seg o = c.seg_out(ACK, 0); o.ack = upto; return o; }
};

} // namespace tcpt

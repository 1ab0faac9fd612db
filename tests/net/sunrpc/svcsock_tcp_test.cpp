/*
 * TCP server transports on "lo": records reassembled from fragments and
 * small reads, markers from the peer that must close the connection, and
 * the connection limit that closes the oldest connection.
 */
#include "tests/net/sunrpc/svc_fixture.h"

using namespace svct;

KTEST(svcsock_tcp, record_in_three_fragments_over_small_writes)
{
	service s;
	KT_ASSERT_EQ(s.tcp_port, (int)TCP_PORT);
	socket *cl = tcp_client(s);
	KT_ASSERT_NOT_NULL(cl);
	call c = call::header(0x77, PROG, 3, PROC_ECHO);
	c.add(0xa1b2c3d4);
	__be32 body[16];
	c.wire(body);
	const u8 *b = reinterpret_cast<const u8 *>(body);
	/* fragments of 16, 20 and 8 bytes; each marker and body written a few bytes at a time */
	const unsigned frag[3] = {16, 20, 8};
	unsigned at = 0;
	for (int f = 0; f < 3; f++) {
		__be32 mark = htonl((f == 2 ? RPC_LAST_STREAM_FRAGMENT : 0) | frag[f]);
		const u8 *m = reinterpret_cast<const u8 *>(&mark);
		KT_EXPECT_EQ(send_bytes(cl, m, 3), 3);
		s.drain(1);
		KT_EXPECT_EQ(send_bytes(cl, m + 3, 1), 1);
		for (unsigned i = 0; i < frag[f]; i += 5) {
			unsigned n = frag[f] - i < 5 ? frag[f] - i : 5;
			KT_EXPECT_EQ(send_bytes(cl, b + at + i, n), (int)n);
			if (f < 2 || i + n < frag[f])
				s.drain(1);
		}
		at += frag[f];
	}
	KT_EXPECT_GT(s.serve(), 0);
	u32 in[16];
	int n = read_bytes(cl, in, sizeof(in));
	KT_ASSERT_EQ(n, 4 + 7 * 4);
	KT_EXPECT_EQ(ntohl(in[0]), RPC_LAST_STREAM_FRAGMENT | 28);
	const u32 want[7] = {0x77, 1, 0, 0, 0, 0, 0xa1b2c3d4};
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(ntohl(in[i + 1]), want[i]);
	KT_EXPECT_EQ(stats.nettcpcnt, 1u);
	sock_release(cl);
}

/* A marker from the peer is a length it chose: one past the message size, or a record too short to be a call, closes. */
KTEST(svcsock_tcp, peer_markers_that_close_the_connection)
{
	service s;
	const u32 max = s.serv->sv_max_mesg;
	static const struct {
		const char *what;
		u32 marker;
		unsigned body;
		const char *logged;
	} cases[] = {
		{ "fragment one byte above the maximum", RPC_LAST_STREAM_FRAGMENT | (max + 1), 0, "RPC: fragment too large: 8193\n" },
		{ "largest fragment length", RPC_LAST_STREAM_FRAGMENT | RPC_FRAGMENT_SIZE_MASK, 0, "RPC: fragment too large: 2147483647\n" },
		{ "non-final fragment above the maximum", max + 1, 0, "RPC: fragment too large: 8193\n" },
		{ "4-byte record", RPC_LAST_STREAM_FRAGMENT | 4, 4, "recvfrom returned errno" },
	};
	for (const auto &k : cases) {
		socket *cl = tcp_client(s);
		KT_ASSERT_NOT_NULL(cl);
		u64 mark = ring_mark();
		__be32 words[2] = {htonl(k.marker), 0};
		KT_EXPECT_EQ(send_bytes(cl, words, 4 + k.body), (int)(4 + k.body));
		KT_EXPECT_EQ(s.serve(), -EAGAIN);
		if (!ring_logged_since(mark, k.logged))
			printk("case %s\n", k.what);
		KT_EXPECT_TRUE(ring_logged_since(mark, k.logged));
		u8 buf[8];
		KT_EXPECT_EQ(read_bytes(cl, buf, sizeof(buf)), 0); /* the server shut the connection */
		sock_release(cl);
		s.drain(2);
		KT_EXPECT_EQ(s.serv->sv_tmpcnt, 0);
	}
	/* a fragment of exactly the maximum is taken */
	socket *cl = tcp_client(s);
	KT_ASSERT_NOT_NULL(cl);
	__be32 m = htonl(RPC_LAST_STREAM_FRAGMENT | max);
	KT_EXPECT_EQ(send_bytes(cl, &m, 4), 4);
	s.drain(2);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 1);
	sock_release(cl);
}

/* Each fragment within the maximum is not enough: the record they add up to is held to it too. */
KTEST(svcsock_tcp, a_record_of_many_fragments_is_held_to_the_largest_message)
{
	service s;
	const u32 max = s.serv->sv_max_mesg;
	/* eight fragments of 1 KiB fill the maximum: the last of them ends the record, or one byte more follows */
	static u8 stream[8 * (4 + 1024) + 5];
	const bool mores[2] = { true, false };
	for (bool more : mores) {
		memset(stream, 0, sizeof(stream));
		unsigned at = 0;
		for (u32 held = 0; held < max; held += 1024, at += 4 + 1024) {
			__be32 m = htonl((!more && held + 1024 == max ? RPC_LAST_STREAM_FRAGMENT : 0) | 1024);
			memcpy(stream + at, &m, 4);
		}
		if (more) {
			__be32 m = htonl(RPC_LAST_STREAM_FRAGMENT | 1);
			memcpy(stream + at, &m, 4);
			at += 5;
		}
		socket *cl = tcp_client(s);
		KT_ASSERT_NOT_NULL(cl);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(send_bytes(cl, stream, at), (int)at);
		s.drain(12);
		KT_EXPECT_EQ(ring_logged_since(mark, "RPC: fragment too large: 1\n"), more);
		KT_EXPECT_EQ(s.serv->sv_tmpcnt, more ? 0 : 1);
		sock_release(cl);
		s.drain(2);
	}
}

KTEST(svcsock_tcp, connections_above_the_limit_close_the_oldest)
{
	service s;
	s.serv->sv_maxconn = 2;
	socket *cl[3];
	u64 mark = ring_mark();
	for (int i = 0; i < 2; i++) {
		cl[i] = tcp_client(s);
		KT_ASSERT_NOT_NULL(cl[i]);
	}
	/* at the limit: none closed */
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 2);
	KT_EXPECT_FALSE(ring_logged_since(mark, "too many open connections"));
	/* the listener served with three open closes the oldest, once */
	cl[2] = tcp_client(s);
	KT_ASSERT_NOT_NULL(cl[2]);
	s.drain(4);
	KT_EXPECT_EQ(logged_times(mark, "svctest: too many open connections, consider increasing the max number of connections\n"), 1);
	u8 buf[4];
	KT_EXPECT_EQ(read_bytes(cl[0], buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(read_bytes(cl[1], buf, sizeof(buf)), -EAGAIN);
	KT_EXPECT_EQ(read_bytes(cl[2], buf, sizeof(buf)), -EAGAIN);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 2);
	for (socket *c : cl)
		sock_release(c);
}

/* Without a limit set, it is 20 connections for each thread and 3 more: (2 + 3) * 20 with one thread. */
KTEST(svcsock_tcp, automatic_limit_follows_the_threads)
{
	service s;
	static socket *cl[101];
	u64 mark = ring_mark();
	int n = 0;
	for (; n < 100; n++) {
		cl[n] = tcp_client(s);
		KT_ASSERT_NOT_NULL(cl[n]);
	}
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 100);
	KT_EXPECT_FALSE(ring_logged_since(mark, "too many open connections"));
	cl[n++] = tcp_client(s);
	s.drain(4);
	KT_EXPECT_EQ(logged_times(mark, "svctest: too many open connections, consider increasing the number of threads\n"), 1);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 100);
	u8 buf[4];
	KT_EXPECT_EQ(read_bytes(cl[0], buf, sizeof(buf)), 0);
	for (int i = 0; i < n; i++)
		sock_release(cl[i]);
}

/*
 * Host processor time of TCP over the MAC model's lossless wire, with the
 * fixture's scripted peer at the other end: 16 MB from a kernel socket to
 * the peer, and 16 MB from the peer to a kernel reader, as MB per second
 * of host processor time (the peer's own work, decoding and answering
 * each frame and checking each byte, is counted in).
 */
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

constexpr u64 BYTES = 16u << 20;
} // namespace

KTEST(bench_tcp_wire, megabytes_from_a_kernel_socket_to_the_peer)
{
	wire w;
	KT_ASSERT_TRUE(w);
	endpoint ep;
	ep.ack_every = 2;
	ep.listen();
	socket *s = client(PEER, ep.port, 100);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(write_pattern(s, BYTES, 10000), BYTES);
	for (int i = 0; i < 10000 && ep.received < BYTES; i++)
		w.pass(1);
	KT_EXPECT_EQ(ep.received, BYTES);
	close(s);
	kt_bench(BYTES >> 20, "MB from a kernel socket over the MAC model's wire");
}

KTEST(bench_tcp_wire, megabytes_from_the_peer_to_a_kernel_reader)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on(OWN, 5002, 4);
	KT_ASSERT_NOT_NULL(l);
	endpoint ep;
	ep.to_send = BYTES;
	ep.connect(5002);
	socket *s = accept_within(l, 200);
	KT_ASSERT_NOT_NULL(s);
	ep.push();
	bool eof;
	KT_EXPECT_EQ(read_pattern(s, BYTES, &eof, 10000), BYTES);
	close(s);
	close(l);
	kt_bench(BYTES >> 20, "MB to a kernel reader over the MAC model's wire");
}

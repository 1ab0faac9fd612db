/*
 * Host processor time per MB of a TCP transfer over the MAC model's
 * lossless wire: a kernel-side client writes 16 MB in 64 KB writes to the
 * fixture's scripted peer, which acknowledges as it goes and checks every
 * byte; and the same the other way, the peer sending and a kernel-side
 * reader taking it. The time counts from the first write to the last
 * acknowledgement (or the last byte read).
 */
#include "sim/sim.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

constexpr u64 TOTAL = 16ull << 20;

void figure(const char *what, u64 ns)
{
	u64 us_per_mb = ns / 1000 / (TOTAL >> 20);
	printk(KERN_DEFAULT "bench: TCP over the lossless MAC wire, %s: %llu.%03llu ms of host CPU per MB\n", what,
	       (unsigned long long)(us_per_mb / 1000), (unsigned long long)(us_per_mb % 1000));
}

} // namespace

KTEST(bench_tcp_wire, kernel_sending_16_mb_in_64_kb_writes)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	endpoint ep;
	ep.attach();
	ep.listen();
	socket *s = client(PEER, ep.port);
	KT_ASSERT_NOT_NULL(s);
	u64 t0 = sim::host_cpu_ns();
	KT_EXPECT_EQ(write_pattern(s, TOTAL), TOTAL);
	for (unsigned i = 0; i < 30000 && ep.received < TOTAL; i++)
		pass(1);
	u64 took = sim::host_cpu_ns() - t0;
	KT_EXPECT_EQ(ep.received, TOTAL);
	KT_EXPECT_EQ(ep.bad_at, ~0ull);
	figure("the kernel sending", took);
	close(s);
	ep.detach();
}

KTEST(bench_tcp_wire, kernel_receiving_16_mb)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	socket *l = listen_on(OWN, 7400, 1);
	KT_ASSERT_NOT_NULL(l);
	endpoint ep;
	ep.to_send = TOTAL;
	ep.attach();
	ep.connect(7400);
	socket *s = accept_within(l, 1000);
	KT_ASSERT_NOT_NULL(s);
	u64 t0 = sim::host_cpu_ns();
	bool eof;
	u64 got = read_pattern(s, TOTAL, &eof);
	u64 took = sim::host_cpu_ns() - t0;
	KT_EXPECT_EQ(got, TOTAL);
	figure("the kernel receiving", took);
	close(s);
	close(l);
	ep.detach();
}

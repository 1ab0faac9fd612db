/*
 * Host processor time per UDP datagram sent through the MAC model onto
 * its TAP wire, the host's socat taking them (64 and 1,472 bytes of
 * payload).
 */
#include "tests/ktest/irqs_on.h"
#include "tests/net/ipv4/tap_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"

using namespace tapt;

namespace {

constexpr int COUNT = 4000;

void stream(size_t len)
{
	kt_irqs_on irqs;
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = {"sink", "10.9.0.1", "7778", "3", nullptr};
	long pid = start_ready(args, "udp-peer");
	KT_ASSERT_GT(pid, 0);
	socket *s = udpt::make();
	KT_ASSERT_NOT_NULL(s);
	int ok = 0;
	for (int i = 0; i < COUNT; i++) {
		if (udpt::send(s, "10.9.0.1", 7778, len) == (int)len)
			ok++;
		if (i % 16 == 15)
			msleep(1);
	}
	KT_EXPECT_EQ(ok, COUNT);
	sock_release(s);
	finish(pid);
	wire_down(dev);
	kt_bench(COUNT, len == 64 ? "64-byte datagrams through the MAC model" : "1472-byte datagrams through the MAC model");
}

} // namespace

KTEST(bench_udp_tap, datagrams_of_64_bytes) { stream(64); }
KTEST(bench_udp_tap, datagrams_of_1472_bytes) { stream(1472); }

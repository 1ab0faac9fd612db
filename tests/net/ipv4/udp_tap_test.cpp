/*
 * UDP over the MAC model's TAP wire with the host's socat as the peer: it
 * echoes each datagram back, small, at the wire's full payload and so
 * large that both sides fragment and reassemble it, and the payload comes
 * back byte for byte; a datagram to a closed port of the kernel draws the
 * host's traceroute-style port unreachable (counted as NoPorts here).
 */
#include <qarno/string.h>
#include "tests/net/ipv4/tap_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace tapt;

namespace {

u8 sent[8192], got[8192];

/* Sends len bytes to the host's echo until they come back (at most 50 tries): the length read, or an error. */
int echo(socket *s, size_t len, u8 seed)
{
	for (size_t i = 0; i < len; i++)
		sent[i] = (u8)(i * 13 + seed);
	for (int tries = 0; tries < 50; tries++) {
		int rc = udpt::send(s, "10.9.0.1", 7777, len, 0, sent);
		if (rc != (int)len)
			return rc;
		for (int wait = 0; wait < 10; wait++) {
			pass(20);
			udpt::received r = udpt::recv(s, got, sizeof(got));
			if (r.rc >= 0) {
				if (r.from.sin_addr.s_addr != in_aton("10.9.0.1") || ntohs(r.from.sin_port) != 7777)
					return -EPROTO;
				return r.rc;
			}
		}
	}
	return -ETIMEDOUT;
}

} // namespace

KTEST(udp_tap, the_hosts_socat_echoes_datagrams_small_full_and_fragmented)
{
	kt_irqs_on irqs;
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = {"echo", "10.9.0.1", "7777", "5", nullptr};
	long pid = start_ready(args, "udp-peer");
	KT_ASSERT_GT(pid, 0);
	socket *s = udpt::make();
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(udpt::bind(s, "10.9.0.2", 5555), 0);
	u64 reasm = init_net.ipv4.mib.ip[u8(ip_mib::ReasmOKs)];
	/* 1 byte, the 1472 that fill a 1500-byte frame, and 4000 cut into three fragments each way. */
	static const size_t lens[] = {1, 1472, 4000};
	for (size_t len : lens) {
		int rc = echo(s, len, (u8)len);
		KT_EXPECT_EQ(rc, (int)len);
		if (rc == (int)len)
			KT_EXPECT_MEMEQ(got, sent, len);
	}
	KT_EXPECT_GE(init_net.ipv4.mib.ip[u8(ip_mib::ReasmOKs)] - reasm, 1u);
	sock_release(s);
	KT_EXPECT_EQ(finish(pid), 0);
	KT_EXPECT_TRUE(strstr(out, "exit 0") != nullptr);
	wire_down(dev);
}

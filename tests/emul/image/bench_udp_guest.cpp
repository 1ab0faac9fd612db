/*
 * UDP over "lo" on the emulated processor: datagrams per guest second
 * from one socket to another, of 64 and of 1,472 bytes, each sent and
 * then read before the next.
 */
#include <net/udp.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/uio.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/ktest/irqs_on.h"

namespace {

constexpr u32 ROUNDS = 2000;
u8 payload[1472], back[1472];

/* Count register ticks for ROUNDS datagrams of len bytes, or 0 when one went missing. */
u32 ping_pong(socket *tx, socket *rx, size_t len, sockaddr_in *to)
{
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++) {
		msghdr msg = {};
		msg.msg_name = to;
		msg.msg_namelen = sizeof(*to);
		kvec v = {payload, len};
		if (kernel_sendmsg(tx, &msg, &v, 1, len) != (int)len)
			return 0;
		msghdr in = {};
		kvec w = {back, sizeof(back)};
		if (kernel_recvmsg(rx, &in, &w, 1, sizeof(back), 0) != (int)len)
			return 0;
	}
	return read_c0_count() - start;
}

} // namespace

KTEST(bench_guest, udp_datagrams_per_guest_second_over_lo_of_64_and_1472_bytes)
{
	kt_irqs_on irqs;
	rtnl_lock();
	dev_open(init_net.loopback_dev);
	rtnl_unlock();
	socket *tx = nullptr, *rx = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, 0, &tx), 0);
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, 0, &rx), 0);
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_port = htons(9000);
	at.sin_addr.s_addr = in_aton("127.0.0.1");
	KT_ASSERT_EQ(kernel_bind(rx, reinterpret_cast<sockaddr *>(&at), sizeof(at)), 0);
	static const size_t lens[] = {64, 1472};
	for (size_t len : lens) {
		u32 delta = ping_pong(tx, rx, len, &at);
		KT_EXPECT_NE(delta, 0u);
		if (delta)
			printk(KERN_DEFAULT "bench: UDP over lo, %u-byte datagrams: %u per guest second\n", (unsigned)len,
			       (u32)div_u64((u64)ROUNDS * mips_hpt_frequency, delta));
	}
	sock_release(tx);
	sock_release(rx);
}

/*
 * The kernel's ping socket against the host's stack over the MAC model's
 * TAP wire, in the suite's own network namespace: the host answers echo
 * requests small and large, the large ones fragmented both ways; and the
 * host's traceroute to the kernel ends at its closed UDP ports.
 */
#include <net/icmp.h>
#include <net/ping.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tap_fixture.h"

namespace {

u8 req[3008], reply[3100];

} // namespace

KTEST(ping_tap, the_host_answers_small_and_fragmented_requests)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	inett::irqs_on on;
	unsigned old[2];
	memcpy(old, init_net.ipv4.sysctl_ping_group_range, sizeof(old));
	init_net.ipv4.sysctl_ping_group_range[0] = 0;
	init_net.ipv4.sysctl_ping_group_range[1] = 0xFFFF;
	sock *sk = inett::make(&ping_prot, 2, 1, false);
	KT_ASSERT_NOT_NULL(sk);
	KT_ASSERT_EQ(sk->prot->get_port(sk, 0), 0);
	inet_sk(sk)->inet_sport = htons(sk->local_port);
	sockaddr host = inett::sin("10.9.0.1");
	u64 reasm = init_net.ipv4.mib.ip[u8(ip_mib::ReasmOKs)], frags = init_net.ipv4.mib.ip[u8(ip_mib::FragCreates)];

	static constexpr unsigned lens[] = {64, 3008};
	for (unsigned len : lens) {
		icmphdr *h = reinterpret_cast<icmphdr *>(req);
		*h = {};
		h->type = ICMP_ECHO;
		h->un.echo.sequence = htons((u16)len);
		for (unsigned i = 8; i < len; i++)
			req[i] = (u8)(i * 7);
		KT_ASSERT_EQ(inett::send(sk, req, len, &host), (int)len);
		int n = -EAGAIN;
		for (int tries = 0; tries < 200 && n == -EAGAIN; tries++) {
			msleep(10);
			n = inett::recv(sk, reply, sizeof(reply));
		}
		KT_ASSERT_EQ(n, (int)len);
		const icmphdr *r = reinterpret_cast<const icmphdr *>(reply);
		KT_EXPECT_EQ(r->type, ICMP_ECHOREPLY);
		KT_EXPECT_EQ(ntohs(r->un.echo.id), sk->local_port);
		KT_EXPECT_EQ(ntohs(r->un.echo.sequence), len);
		KT_EXPECT_MEMEQ(reply + 8, req + 8, len - 8);
		KT_EXPECT_EQ(csum_fold(csum_partial(reply, (int)len, 0)), 0);
	}
	/* 3028 bytes went out as three fragments and came back as three, joined here. */
	KT_EXPECT_EQ(init_net.ipv4.mib.ip[u8(ip_mib::FragCreates)] - frags, 3u);
	KT_EXPECT_EQ(init_net.ipv4.mib.ip[u8(ip_mib::ReasmOKs)] - reasm, 1u);
	inett::close(sk);
	memcpy(init_net.ipv4.sysctl_ping_group_range, old, sizeof(old));
	local_irq_disable();
	tapt::wire_down(dev);
}

KTEST(port_unreach_tap, traceroute_to_the_kernel_ends_at_a_closed_port)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	unsigned long unreach = init_net.ipv4.mib.icmpmsg[256 + ICMP_DEST_UNREACH];
	/* UDP probes to ports nobody has bound: the first hop answers port unreachable, and the trace ends. */
	const char *trace[] = {"traceroute", sim::EMAC_TAP_NAME, "10.9.0.2", "3", nullptr};
	KT_EXPECT_EQ(tapt::peer(trace), 0);
	const char *hop = strstr(tapt::out, "\n 1  10.9.0.2  ");
	KT_EXPECT_NOT_NULL(hop);
	KT_EXPECT_NULL(strstr(tapt::out, "\n 2  "));
	if (!hop)
		printk(KERN_INFO "traceroute said:\n%s", tapt::out);
	/* traceroute sends the probes of all three hops at once: each is answered. */
	unsigned long sent = init_net.ipv4.mib.icmpmsg[256 + ICMP_DEST_UNREACH] - unreach;
	KT_EXPECT_GE(sent, 1ul);
	KT_EXPECT_LE(sent, 3ul);
	tapt::wire_down(dev);
}

/*
 * ICMP, reassembly and forwarding over the MAC model's TAP wire, the
 * host's own ping and traceroute as the peer: echo requests small and
 * large (the host fragments them, the kernel reassembles, answers and
 * fragments the reply), and the time-exceeded answer of a packet the
 * kernel would forward with its last hop of TTL.
 */
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/net/ipv4/tap_fixture.h"

using namespace emactest;
using namespace tapt;

namespace {

/* Forwarding on, on all devices and on dev, for a scope. */
struct forwarding {
	net_device *dev;
	explicit forwarding(net_device *d) : dev(d) { set(1); }
	~forwarding() { set(0); }
	void set(int on)
	{
		ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1] = on;
		IN_DEV_CONF_SET(__in_dev_get_rtnl(dev), IPV4_DEVCONF_FORWARDING, on);
		rt_cache_flush(&init_net);
	}
};

u64 ip_stat(ip_mib m) { return init_net.ipv4.mib.ip[u8(m)]; }
u64 icmp_out(u8 type) { return init_net.ipv4.mib.icmpmsg[256 + type]; }

} // namespace

KTEST(icmp_tap, the_host_pings_the_kernel)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	struct {
		const char *size;
		const char *summary;
		u64 reassembled; /* datagrams glued per request */
	} cases[] = {
		{ "56", "3 packets transmitted, 3 received, 0% packet loss", 0 },
		/* 4008 bytes of ICMP in three fragments each way. */
		{ "4000", "3 packets transmitted, 3 received, 0% packet loss", 1 },
	};
	for (auto &c : cases) {
		u64 replies = icmp_out(0), oks = ip_stat(ip_mib::ReasmOKs), frags = ip_stat(ip_mib::FragCreates);
		const char *ping[] = { "ping", sim::EMAC_TAP_NAME, "10.9.0.2", "3", c.size, nullptr };
		KT_EXPECT_EQ(peer(ping), 0);
		KT_EXPECT_TRUE(strstr(out, c.summary) != nullptr);
		KT_EXPECT_NULL(strstr(out, "BAD CHECKSUM"));
		if (!strstr(out, c.summary))
			printk(KERN_INFO "ping said:\n%s", out);
		KT_EXPECT_EQ(icmp_out(0) - replies, 3u);
		KT_EXPECT_EQ(ip_stat(ip_mib::ReasmOKs) - oks, 3 * c.reassembled);
		KT_EXPECT_EQ(ip_stat(ip_mib::FragCreates) - frags, 9 * c.reassembled);
	}
	wire_down(dev);
}

KTEST(icmp_tap, traceroute_hears_the_kernel_as_its_first_hop)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	forwarding on(dev);
	/* The host reaches 10.9.0.77 through the kernel, which would send it back on the wire. */
	const char *via[] = { "via", sim::EMAC_TAP_NAME, "10.9.0.77", "10.9.0.2", nullptr };
	KT_ASSERT_EQ(peer(via), 0);
	u64 exceeded = icmp_out(11), hdr_errors = ip_stat(ip_mib::InHdrErrors);
	const char *trace[] = { "traceroute", sim::EMAC_TAP_NAME, "10.9.0.77", "1", nullptr };
	KT_EXPECT_EQ(peer(trace), 0);
	/* "traceroute to 10.9.0.77 ..." then " 1  10.9.0.2  0.5 ms". */
	char hop[256];
	proct::line_with(out, " 1  ", hop, sizeof(hop));
	KT_EXPECT_EQ(strncmp(hop, " 1  10.9.0.2  ", 14), 0);
	if (strncmp(hop, " 1  10.9.0.2  ", 14))
		printk(KERN_INFO "traceroute said:\n%s", out);
	KT_EXPECT_EQ(icmp_out(11) - exceeded, 1u);
	KT_EXPECT_EQ(ip_stat(ip_mib::InHdrErrors) - hdr_errors, 1u);
	wire_down(dev);
}

/*
 * Boot-time configuration over the MAC model's TAP wire, in the suite's
 * own network namespace: "ip=dhcp" takes address, route, name servers
 * and domain from the host's dnsmasq; a scripted server's replies with
 * short and long options and a foreign acknowledgment; the static "ip="
 * forms, which send nothing. Each suite is one boot's run of the procedure.
 */
#include <net/inetdevice.h>
#include <net/route.h>
#include <qarno/utsname.h>
#include "net/ipv4/ipconfig_internal.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/tap_fixture.h"

using namespace tapt;

namespace {

__be32 ip(const char *s) { return in_aton(s); }

/* Runs the procedure with "ip=" set to value, interrupts on; its result. */
int configure(const char *value)
{
	static char text[128];
	strlcpy(text, value, sizeof(text));
	ip_auto_config_setup(text);
	local_irq_enable();
	int err = ic_auto_config();
	local_irq_disable();
	return err;
}

/* The device's first address and prefix length as "a.b.c.d/n", or "" without one. */
const char *first_addr(net_device *dev)
{
	static char text[24];
	text[0] = 0;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (in_dev && in_dev->ifa_list)
		snprintf(text, sizeof(text), "%pI4/%d", &in_dev->ifa_list->ifa_local, in_dev->ifa_list->ifa_prefixlen);
	return text;
}

/* The gateway of the output route to daddr (0: on link), or IC_NONE without a route. */
__be32 gateway_to(const char *daddr)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = ip(daddr);
	local_irq_enable();
	rtable *rt = ip_route_output_key(&init_net, &fl4);
	local_irq_disable();
	if (IS_ERR(rt))
		return IC_NONE;
	__be32 gw = rt->rt_gateway;
	ip_rt_put(rt);
	return gw;
}

const char *pnp_text()
{
	static char text[512];
	proct::mounted proc;
	if (proct::read_file("/proc/net/pnp", text, sizeof(text)) < 0)
		return "(unreadable)";
	return text;
}

/* "ip=dhcp" run against the scripted server in mode: 0 when both ended well, else which did not. */
int configure_against_peer(const char *mode)
{
	const char *args[] = {mode, sim::EMAC_TAP_NAME, "40", nullptr};
	long pid = start_ready(args, "dhcp-peer");
	if (pid <= 0)
		return -1;
	int err = configure("dhcp");
	int peer = finish(pid);
	return err ? err : peer ? 1000 + peer : 0;
}

} // namespace

KTEST_LONG(ipconfig_dhcp, the_hosts_dnsmasq_configures_the_box)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = {"dnsmasq", sim::EMAC_TAP_NAME, "40", nullptr};
	long pid = start_ready(args);
	KT_ASSERT_GT(pid, 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(configure("dhcp"), 0);
	KT_EXPECT_EQ(finish(pid), 0);
	KT_EXPECT_NOT_NULL(strstr(out, "DHCPACK(qtap0) 10.9.0.50 00:10:18:2a:4c:90"));

	KT_EXPECT_STREQ(first_addr(dev), "10.9.0.50/24");
	KT_EXPECT_EQ(gateway_to("192.0.2.1"), ip("10.9.0.1"));
	KT_EXPECT_STREQ(pnp_text(), "#PROTO: DHCP\n"
				    "domain box.test\n"
				    "nameserver 10.9.0.1\n"
				    "nameserver 10.9.0.3\n"
				    "bootserver 10.9.0.1\n");
	KT_EXPECT_STREQ(init_uts_ns.name.nodename, "10.9.0.50");
	size_t len;
	const char *log = ring_text_since(mark, &len);
	/* However late the offer comes: requests, one comma for it, then the acknowledgment. */
	const char *sending = strstr(log, "Sending DHCP requests .");
	KT_ASSERT_NOT_NULL(sending);
	KT_EXPECT_NOT_NULL(strstr(sending, ", OK\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "IP-Config: Got DHCP answer from 10.9.0.1, my address is 10.9.0.50\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "IP-Config: Complete:\n"
				       "     device=eth0, hwaddr=00:10:18:2a:4c:90, ipaddr=10.9.0.50, mask=255.255.255.0, "
				       "gw=10.9.0.1\n"
				       "     host=10.9.0.50, domain=box.test, nis-domain=(none)\n"
				       "     bootserver=10.9.0.1, rootserver=10.9.0.1, rootpath=     nameserver0=10.9.0.1, "
				       "nameserver1=10.9.0.3\n"));
	wire_down(dev);
}

KTEST_LONG(ipconfig_short_options, options_shorter_than_their_field_are_skipped)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = {"short", sim::EMAC_TAP_NAME, "40", nullptr};
	long pid = start_ready(args, "dhcp-peer");
	KT_ASSERT_GT(pid, 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(configure("dhcp"), 0);
	KT_EXPECT_EQ(finish(pid), 0);
	/* A DISCOVER, then the REQUEST of the offer from its server. */
	const char *req = strstr(out, "req ");
	KT_ASSERT_NOT_NULL(req);
	KT_EXPECT_EQ(strncmp(req + 4 + 2 * 236, "638253633501013708", 18), 0);
	req = strstr(req + 4, "req ");
	KT_ASSERT_NOT_NULL(req);
	KT_EXPECT_EQ(strncmp(req + 4 + 2 * 236, "6382536335010336040a0900013204" "0a09004d", 38), 0);

	/* The one-byte netmask and MTU are not read: the mask is the class's, the MTU stays. */
	KT_EXPECT_EQ(ic_netmask, ip("255.0.0.0"));
	KT_EXPECT_EQ(ic_dev_mtu, 0);
	KT_EXPECT_EQ(dev->mtu, 1500u);
	KT_EXPECT_STREQ(first_addr(dev), "10.9.0.77/8");
	KT_EXPECT_EQ(gateway_to("192.0.2.1"), ip("10.9.0.1"));
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "IP-Config: Guessing netmask 255.0.0.0\n"));
	wire_down(dev);
}

KTEST_LONG(ipconfig_dns_option, a_name_server_list_takes_its_whole_addresses)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(configure_against_peer("dns10"), 0);
	/* Ten bytes hold two addresses; the two left over are no third. */
	KT_EXPECT_EQ(ic_nameservers[0], ip("10.9.0.53"));
	KT_EXPECT_EQ(ic_nameservers[1], ip("10.9.0.54"));
	KT_EXPECT_EQ(ic_nameservers[2], IC_NONE);
	wire_down(dev);
}

KTEST_LONG(ipconfig_long_options, options_longer_than_their_field_give_its_first_bytes)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(configure_against_peer("long"), 0);
	/* Of two routers the first is the gateway; the mask and MTU are their options' first bytes. */
	KT_EXPECT_EQ(ic_gateway, ip("10.9.0.1"));
	KT_EXPECT_EQ(gateway_to("192.0.2.1"), ip("10.9.0.1"));
	KT_EXPECT_EQ(ic_netmask, ip("255.255.255.0"));
	KT_EXPECT_STREQ(first_addr(dev), "10.9.0.77/24");
	KT_EXPECT_EQ(dev->mtu, 1400u);
	wire_down(dev);
}

KTEST_LONG(ipconfig_foreign_ack, an_ack_for_another_client_is_ignored)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(configure_against_peer("foreign"), 0);
	KT_EXPECT_EQ(ic_myaddr, ip("10.9.0.77"));
	KT_EXPECT_STREQ(first_addr(dev), "10.9.0.77/8");
	wire_down(dev);
}

KTEST_LONG(ipconfig_static, a_full_ip_option_configures_without_asking)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	/* Any IPv4 frame on the wire in the next 3 s would be a request. */
	const char *cap[] = {"capture", sim::EMAC_TAP_NAME, "1", "3", "0800", nullptr};
	long pid = start_ready(cap);
	KT_ASSERT_GT(pid, 0);
	char node[65];
	strlcpy(node, init_uts_ns.name.nodename, sizeof(node));
	KT_EXPECT_EQ(configure("10.9.0.5::10.9.0.1:255.255.255.0:box.lan:eth0:off"), 0);
	KT_EXPECT_EQ(finish(pid), 1);
	KT_EXPECT_STREQ(first_addr(dev), "10.9.0.5/24");
	KT_EXPECT_EQ(gateway_to("192.0.2.1"), ip("10.9.0.1"));
	KT_EXPECT_STREQ(init_uts_ns.name.nodename, "box");
	KT_EXPECT_STREQ(init_uts_ns.name.domainname, "lan");
	KT_EXPECT_STREQ(pnp_text(), "#MANUAL\n");
	strlcpy(init_uts_ns.name.nodename, node, sizeof(node));
	wire_down(dev);
}

KTEST(ipconfig_static, a_gateway_off_the_subnet_aborts)
{
	net_device *dev = wire_up(nullptr);
	KT_ASSERT_NOT_NULL(dev);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(configure("10.9.0.6::10.8.0.1:255.255.255.0::eth0:off"), -1);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "IP-Config: Gateway not on directly connected network\n"));
	wire_down(dev);
}

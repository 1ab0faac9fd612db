/*
 * The box as its own boot configured it: the hosted program run with
 * "ip=" added to the boot flags and the TAP wire on from power-on, the
 * host's dnsmasq as the peer (scripts/test's ipconfig_boot runs). What
 * the run told the peer, or the static form, reaches the suite as the
 * program's -x values: proto, addr, mask, gw, dns (comma-separated),
 * domain, server, host, nis, mac. Without "ip=" in the boot flags every
 * test skips.
 */
#include <net/inetdevice.h>
#include <net/route.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/utsname.h>
#include <asm/bootinfo.h>
#include "sim/emac_tap.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/boot_text.h"

namespace {

/* An "ip=" word among the firmware's flags (tests/net/ipv4/ipconfig_boot.cpp takes it). */
bool configured_at_boot()
{
	for (const char *p = arcs_cmdline; (p = strstr(p, "ip=")); p++)
		if (p == arcs_cmdline || p[-1] == ' ')
			return true;
	return false;
}

#define NEEDS_BOOT_CONFIG()                                        \
	do {                                                       \
		if (!configured_at_boot())                         \
			KT_SKIP("needs \"ip=\" in the boot flags"); \
	} while (0)

/* A -x value ("" when not given), in one of a few buffers that later calls reuse. */
const char *want(const char *name)
{
	static char bufs[8][80];
	static unsigned next;
	char *buf = bufs[next++ % 8];
	return sim::run_value(name, buf, sizeof(bufs[0])) ?: "";
}

bool is_dhcp() { return !strcmp(want("proto"), "dhcp"); }

/* A value's address; the empty one is "none" (all ones), as the configuration keeps it. */
__be32 want_ip(const char *name)
{
	const char *v = want(name);
	return *v ? in_aton(v) : htonl(0xffffffff);
}

/* The name servers given: /proc/net/pnp's lines, or the report's part. */
void each_dns(char *dst, size_t size, bool report)
{
	char list[80];
	strlcpy(list, want("dns"), sizeof(list));
	unsigned i = 0;
	for (char *p = list, *comma; *p; p = comma ? comma + 1 : p + strlen(p), i++) {
		comma = strchr(p, ',');
		if (comma)
			*comma = 0;
		char line[64];
		if (!report)
			snprintf(line, sizeof(line), "nameserver %s\n", p);
		else
			snprintf(line, sizeof(line), "%snameserver%u=%s", i ? ", " : "     ", i, p);
		strlcat(dst, line, size);
	}
}

in_ifaddr *eth0_addr()
{
	net_device *dev = dev_get_by_name(&init_net, "eth0");
	if (!dev)
		return nullptr;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	dev_put(dev);
	return in_dev ? in_dev->ifa_list : nullptr;
}

} // namespace

KTEST(ipconfig_boot, the_device_has_its_address_netmask_and_broadcast)
{
	NEEDS_BOOT_CONFIG();
	in_ifaddr *ifa = eth0_addr();
	KT_ASSERT_NOT_NULL(ifa);
	__be32 addr = want_ip("addr"), mask = want_ip("mask");
	KT_EXPECT_EQ(ifa->ifa_local, addr);
	KT_EXPECT_EQ(ifa->ifa_mask, mask);
	KT_EXPECT_EQ(ifa->ifa_broadcast, addr | ~mask);
	KT_EXPECT_NULL(ifa->ifa_next);
}

KTEST(ipconfig_boot, the_default_route_goes_through_the_gateway)
{
	NEEDS_BOOT_CONFIG();
	ipv4_flow_key fl4 = {};
	fl4.daddr = in_aton("192.0.2.1");
	local_irq_enable();
	rtable *rt = ip_route_output_key(&init_net, &fl4);
	local_irq_disable();
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_gateway, want_ip("gw"));
	KT_EXPECT_STREQ(rt->dst.dev->name, "eth0");
	KT_EXPECT_EQ(fl4.saddr, want_ip("addr"));
	ip_rt_put(rt);
}

KTEST(ipconfig_boot, proc_net_pnp_names_the_method_and_servers)
{
	NEEDS_BOOT_CONFIG();
	char expect[512];
	strlcpy(expect, is_dhcp() ? "#PROTO: DHCP\n" : "#MANUAL\n", sizeof(expect));
	if (*want("domain")) {
		strlcat(expect, "domain ", sizeof(expect));
		strlcat(expect, want("domain"), sizeof(expect));
		strlcat(expect, "\n", sizeof(expect));
	}
	each_dns(expect, sizeof(expect), false);
	if (*want("server")) {
		strlcat(expect, "bootserver ", sizeof(expect));
		strlcat(expect, want("server"), sizeof(expect));
		strlcat(expect, "\n", sizeof(expect));
	}
	static char text[512];
	proct::mounted proc;
	KT_ASSERT_GE(proct::read_file("/proc/net/pnp", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, expect);
}

KTEST(ipconfig_boot, the_node_and_domain_names_are_the_configured_ones)
{
	NEEDS_BOOT_CONFIG();
	KT_EXPECT_STREQ(init_uts_ns.name.nodename, want("host"));
	KT_EXPECT_STREQ(init_uts_ns.name.domainname, want("nis"));
}

KTEST(ipconfig_boot, the_boot_log_shows_the_exchange_and_the_result)
{
	NEEDS_BOOT_CONFIG();
	size_t len;
	const char *log = sim::console_boot_log(&len);
	const char *sending = strstr(log, "Sending DHCP requests .");
	if (is_dhcp()) {
		/* However late the offer came: requests, one comma for it, then the acknowledgment. */
		KT_ASSERT_NOT_NULL(sending);
		KT_EXPECT_NOT_NULL(strstr(sending, ", OK\n"));
		char got[128];
		snprintf(got, sizeof(got), "IP-Config: Got DHCP answer from %s, my address is %s\n", want("server"),
			 want("addr"));
		KT_EXPECT_TRUE(boot_logged(got));
	} else {
		KT_EXPECT_NULL(sending);
	}
	const char *server = *want("server") ? want("server") : "255.255.255.255";
	static char report[768];
	snprintf(report, sizeof(report),
		 "IP-Config: Complete:\n"
		 "     device=eth0, hwaddr=%s, ipaddr=%s, mask=%s, gw=%s\n"
		 "     host=%s, domain=%s, nis-domain=%s\n"
		 "     bootserver=%s, rootserver=%s, rootpath=",
		 want("mac"), want("addr"), want("mask"), want("gw"), want("host"), want("domain"), want("nis"), server,
		 server);
	each_dns(report, sizeof(report), true);
	strlcat(report, "\n", sizeof(report));
	if (!boot_logged(report)) {
		const char *at = strstr(log, "IP-Config: Complete:");
		printk(KERN_ERR "  expected:\n%s  logged:\n%.400s\n", report, at ?: "(nothing)");
		KT_EXPECT_TRUE(false);
	}
}

KTEST(ipconfig_boot, the_peer_saw_the_exchange_its_way)
{
	NEEDS_BOOT_CONFIG();
	int status;
	const char *out = sim::emac_tap_boot_peer_output(&status);
	if (!is_dhcp()) {
		/* The static form asks nothing: no frame reached the host during the boot. */
		KT_EXPECT_EQ(status, -1);
		KT_EXPECT_EQ(sim::emac_tap_seen.to_host, 0u);
		return;
	}
	KT_EXPECT_EQ(status, 0);
	char ack[96];
	snprintf(ack, sizeof(ack), "DHCPACK(%s) %s %s", sim::EMAC_TAP_NAME, want("addr"), want("mac"));
	KT_EXPECT_NOT_NULL(strstr(out, ack));
}

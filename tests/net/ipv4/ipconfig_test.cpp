/*
 * The boot-time configuration's own rules: what "ip=" and "dhcpclass="
 * set, the root path's address split off, and the requests it builds.
 */
#include <net/ip.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include "net/ipv4/ipconfig_internal.h"

namespace {

__be32 ip(const char *s) { return in_aton(s); }

void reset()
{
	ic_enable = ic_set_manually = ic_host_name_set = 0;
	ic_proto_enabled = IC_BOOTP | IC_RARP | IC_USE_DHCP;
	ic_myaddr = ic_netmask = ic_gateway = ic_servaddr = IC_NONE;
	for (__be32 &ns : ic_nameservers)
		ns = IC_NONE;
	user_dev_name[0] = 0;
	vendor_class_identifier[0] = 0;
}

int setup(const char *value)
{
	static char text[256];
	strlcpy(text, value, sizeof(text));
	return ip_auto_config_setup(text);
}

} // namespace

KTEST(ipconfig, ip_option_fields)
{
	char node[65], domain[65];
	strlcpy(node, init_uts_ns.name.nodename, sizeof(node));
	strlcpy(domain, init_uts_ns.name.domainname, sizeof(domain));

	reset();
	KT_EXPECT_EQ(setup("10.0.0.5::10.0.0.1:255.255.255.0:box.lan:eth0:off:10.0.0.53:0.0.0.0:9.9.9.9"), 1);
	KT_EXPECT_EQ(ic_enable, 1); /* "off" with a client address keeps it on */
	KT_EXPECT_EQ(ic_set_manually, 1);
	KT_EXPECT_EQ(ic_myaddr, ip("10.0.0.5"));
	KT_EXPECT_EQ(ic_servaddr, IC_NONE);
	KT_EXPECT_EQ(ic_gateway, ip("10.0.0.1"));
	KT_EXPECT_EQ(ic_netmask, ip("255.255.255.0"));
	KT_EXPECT_STREQ(init_uts_ns.name.nodename, "box");
	KT_EXPECT_STREQ(init_uts_ns.name.domainname, "lan");
	KT_EXPECT_EQ(ic_host_name_set, 1);
	KT_EXPECT_STREQ(user_dev_name, "eth0");
	KT_EXPECT_EQ(ic_nameservers[0], ip("10.0.0.53"));
	KT_EXPECT_EQ(ic_nameservers[1], IC_NONE); /* 0.0.0.0 is none */
	KT_EXPECT_EQ(ic_nameservers[2], IC_NONE); /* fields past the ninth are ignored */
	KT_EXPECT_EQ(ic_proto_enabled, IC_BOOTP | IC_RARP | IC_USE_DHCP);

	/* Without a client address a method that is not one switches the configuration off. */
	reset();
	setup(":::::eth1:off");
	KT_EXPECT_EQ(ic_enable, 0);
	KT_EXPECT_STREQ(user_dev_name, "eth1");

	/* Method names alone restrict the methods and parse nothing else. */
	static const struct {
		const char *value;
		int enable, methods;
	} cases[] = {
		{"on", 1, IC_BOOTP | IC_RARP | IC_USE_DHCP}, {"any", 1, IC_BOOTP | IC_RARP | IC_USE_DHCP},
		{"dhcp", 1, IC_BOOTP | IC_USE_DHCP},          {"bootp", 1, IC_BOOTP},
		{"rarp", 1, IC_RARP},                         {"both", 1, IC_BOOTP | IC_RARP},
		{"off", 0, IC_BOOTP | IC_RARP | IC_USE_DHCP}, {"none", 0, IC_BOOTP | IC_RARP | IC_USE_DHCP},
		{"", 0, IC_BOOTP | IC_RARP | IC_USE_DHCP},
	};
	for (const auto &c : cases) {
		reset();
		ic_nameservers[0] = ip("1.2.3.4");
		KT_EXPECT_EQ(setup(c.value), 1);
		KT_EXPECT_EQ(ic_enable, c.enable);
		KT_EXPECT_EQ(ic_proto_enabled, c.methods);
		KT_EXPECT_EQ(ic_nameservers[0], ip("1.2.3.4"));
	}

	/* "dhcpclass=": 252 characters kept. */
	char longer[300];
	memset(longer, 'c', 260);
	longer[260] = 0;
	KT_EXPECT_EQ(vendor_class_identifier_setup(longer), 1);
	KT_EXPECT_EQ(strlen(vendor_class_identifier), 252u);
	reset();
	strlcpy(init_uts_ns.name.nodename, node, sizeof(node));
	strlcpy(init_uts_ns.name.domainname, domain, sizeof(domain));
}

KTEST(ipconfig, root_path_address)
{
	static const struct {
		const char text[24]; /* a NUL inside ends the string; what follows must not be read */
		const char *addr;    /* null: none */
		const char *rest;
	} cases[] = {
		{"192.168.1.2:/srv/root", "192.168.1.2", "/srv/root"},
		{"10.0.0.1", "10.0.0.1", ""},
		{"/srv/root", nullptr, "/srv/root"},
		{"1.2.3:/x", nullptr, "1.2.3:/x"},
		{"1.2.3.4/x", nullptr, "1.2.3.4/x"},
		{"1234.1.1.1:/x", nullptr, "1234.1.1.1:/x"},
		{"1..2.3:/x", nullptr, "1..2.3:/x"},
		/* An address cut short by the end of the string: the bytes after it stay unread. */
		{"1.2\0" "3.4:/x", nullptr, "1.2"},
	};
	for (const auto &c : cases) {
		char buf[24];
		memcpy(buf, c.text, sizeof(buf));
		__be32 got = root_nfs_parse_addr(buf);
		KT_EXPECT_EQ(got, c.addr ? ip(c.addr) : IC_NONE);
		KT_EXPECT_STREQ(buf, c.rest);
	}
}

namespace {

net_device *test_dev()
{
	static net_device dev;
	static u8 mac[6] = {0x00, 0x10, 0x18, 0x2a, 0x4c, 0x90};
	strlcpy(dev.name, "eth0", sizeof(dev.name));
	dev.type = ARPHRD_ETHER;
	dev.addr_len = 6;
	dev.dev_addr = mac;
	return &dev;
}

u8 pkt[576];

} // namespace

KTEST(ipconfig, requests_on_the_wire)
{
	reset();
	net_device *dev = test_dev();
	ic_bootp_build(dev, htonl(0x11223344), 3500, pkt);
	/* IPv4: 576 bytes, DF, TTL 64, UDP, 0.0.0.0 to the broadcast, a valid header sum. */
	static constexpr u8 head[] = {0x45, 0, 0x02, 0x40, 0, 0, 0x40, 0, 64, 17};
	KT_EXPECT_MEMEQ(pkt, head, sizeof(head));
	KT_EXPECT_EQ(csum_fold(csum_partial(pkt, 20, 0)), 0);
	static constexpr u8 rest[] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 68, 0, 67, 0x02, 0x2c, 0, 0,
				      1, 1, 6, 0, 0x11, 0x22, 0x33, 0x44, 0, 3};
	KT_EXPECT_MEMEQ(pkt + 12, rest, sizeof(rest));
	KT_EXPECT_MEMEQ(pkt + 56, dev->dev_addr, 6);
	/* DISCOVER, then the parameters asked for. */
	static constexpr u8 discover[] = {99, 130, 83, 99, 53, 1, 1, 55, 8, 1, 3, 6, 12, 15, 17, 26, 40, 255};
	KT_EXPECT_MEMEQ(pkt + 264, discover, sizeof(discover));

	/* With a server known: REQUEST of the offered address from it, the host name and class. */
	ic_servaddr = ip("10.9.0.1");
	ic_myaddr = ip("10.9.0.77");
	ic_host_name_set = 1;
	char node[65];
	strlcpy(node, init_uts_ns.name.nodename, sizeof(node));
	strlcpy(init_uts_ns.name.nodename, "box", sizeof(node));
	strlcpy(vendor_class_identifier, "stb", sizeof(vendor_class_identifier));
	ic_bootp_build(dev, htonl(0x11223344), 0, pkt);
	static constexpr u8 request[] = {99, 130, 83, 99, 53, 1, 3, 54, 4, 10, 9, 0, 1, 50, 4, 10, 9, 0, 77,
					 55, 8, 1, 3, 6, 12, 15, 17, 26, 40, 12, 3, 'b', 'o', 'x', 60, 3,
					 's', 't', 'b', 255};
	KT_EXPECT_MEMEQ(pkt + 264, request, sizeof(request));

	/*
	 * A 64-character host name and a 252-character class do not both fit
	 * the 312 option bytes: the class is left out, the end option stays
	 * inside the packet and nothing past it is written.
	 */
	memset(init_uts_ns.name.nodename, 'h', 64);
	init_uts_ns.name.nodename[64] = 0;
	memset(vendor_class_identifier, 'c', 252);
	vendor_class_identifier[252] = 0;
	static u8 big[576 + 16];
	memset(big, 0xA5, sizeof(big));
	ic_bootp_build(dev, 1, 0, big);
	const u8 *o = big + 264 + 4 + 3 + 6 + 6 + 10;
	KT_EXPECT_EQ(o[0], 12);
	KT_EXPECT_EQ(o[1], 64);
	KT_EXPECT_EQ(o[66], 255);
	KT_EXPECT_EQ(big[576], 0xA5);

	/* BOOTP alone: the room for the reply's fields, and 406 bytes of options accepted. */
	ic_proto_enabled = IC_BOOTP;
	ic_bootp_build(dev, 1, 0, pkt);
	const u8 *e = pkt + 268;
	static constexpr u8 codes[][2] = {{1, 4}, {3, 4}, {5, 8}, {12, 32}, {40, 32}, {17, 40}};
	for (const auto &c : codes) {
		KT_EXPECT_EQ(e[0], c[0]);
		KT_EXPECT_EQ(e[1], c[1]);
		e += 2 + c[1];
	}
	static constexpr u8 tail[] = {57, 2, 1, 150, 255};
	KT_EXPECT_MEMEQ(e, tail, sizeof(tail));

	strlcpy(init_uts_ns.name.nodename, node, sizeof(node));
	reset();
}

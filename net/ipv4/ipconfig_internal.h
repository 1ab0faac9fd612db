/* The boot-time address configuration's state, for its tests. */
#pragma once

#include <net/ipconfig.h>

struct net_device;

/* Methods: BOOTP, RARP, and DHCP (with BOOTP). */
constexpr int IC_BOOTP = 0x01, IC_RARP = 0x02, IC_PROTO_MASK = 0x03, IC_USE_DHCP = 0x100;

extern int ic_enable, ic_set_manually, ic_proto_enabled, ic_proto_have_if, ic_proto_used;
extern __be32 ic_myaddr, ic_netmask, ic_gateway, ic_servaddr, ic_addrservaddr;
extern __be32 ic_nameservers[3];
extern char ic_domain[64];
extern char user_dev_name[16];
extern char vendor_class_identifier[253];
extern int ic_host_name_set, ic_dev_mtu, ic_dhcp_msgtype;
extern volatile int ic_got_reply;
extern net_device *ic_dev;

int ip_auto_config_setup(char *addrs);
int vendor_class_identifier_setup(char *addrs);
int ic_proto_name(const char *name);
int ip_auto_config();
/* The procedure without making /proc/net/pnp. */
int ic_auto_config();

/* The BOOTP or DHCP request the device's next send would carry (576 bytes into buf). */
void ic_bootp_build(net_device *dev, u32 xid, unsigned long since, u8 *buf);

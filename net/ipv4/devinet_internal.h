/* What the address code shares with its configuration interfaces: lifetime arithmetic, the lifetime work, the address chain. */
#pragma once

#include <net/inetdevice.h>
#include <qarno/workqueue.h>

/* The address-lifetime check: first run at start-up, then at least every two minutes. */
extern delayed_work check_lifetime_work;

/* Seconds of a lifetime, cut so that their jiffies fit a signed word; ~0UL for infinite. */
inline unsigned long addrconf_timeout_fixup(u32 timeout, unsigned unit)
{
	if (timeout == 0xFFFFFFFF)
		return ~0UL;
	if (0xfffffffe > 0x7FFFFFFF / unit && timeout > 0x7FFFFFFF / unit)
		return 0x7FFFFFFF / unit;
	return timeout;
}
inline bool addrconf_finite_timeout(unsigned long timeout) { return ~timeout != 0; }

/* Runs the lifetime work at once, as a new or renewed address needs ([R]). */
void devinet_lifetime_restart();
/* Tells inetaddr_chain of an address event ([R]). */
void inetaddr_chain_notify(unsigned long event, in_ifaddr *ifa);

/* The netconf notification of one value (type) or all (-1) of a record, to group 24. */
void inet_netconf_notify_devconf(net *net, int type, int ifindex, ipv4_devconf *devconf);
/* Registration of the address messages, netconf and link data (devinet_netlink.cpp). */
void devinet_netlink_init();
/* The interface ioctls' SIOCGIFCONF part (devinet_ioctl.cpp). */
int inet_gifconf(net_device *dev, char *buf, int len);

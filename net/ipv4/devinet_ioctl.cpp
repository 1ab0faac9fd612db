/*
 * The interface address ioctls: an address is named by its label (the
 * device name, or the name with a colon and an alias), read and changed
 * one field at a time through a 32-byte interface request; and the IPv4
 * records of SIOCGIFCONF.
 */
#include <net/inetdevice.h>

#include "devinet_internal.h"

#include <net/net_namespace.h>
#include <qarno/byteorder.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

// Reads and changes a device's IPv4 addresses through a request copied in from user memory.
// devinet_ioctl checks privilege and address family before it takes the rtnl lock, then looks up
// the device by name and the address by label. A read copies one field into the request and writes
// the request back. A change to an existing address takes it off the device's list, edits it and
// inserts it again; a new one goes in through inet_set_ifa. inet_gifconf walks the same list on
// its own and writes one record per address.
constexpr u16 AF_INET_ = 2;

/* The socket-address half of an interface request. */
struct ifr_in {
	u16 sin_family;
	__be16 sin_port;
	__be32 sin_addr;
	u8 zero[8];
};
// addr_of lays ifr_in over the bytes of ifr_hwaddr, so the struct must fill exactly the 16 bytes
// that follow the name.
static_assert(sizeof(ifr_in) == 16 && sizeof(ifreq) == IFNAMSIZ + sizeof(ifr_in));

ifr_in *addr_of(ifreq *ifr) { return reinterpret_cast<ifr_in *>(&ifr->ifr_hwaddr); }

/* The classful prefix length of an address: 0 for 0.x.x.x, 8, 16 or 24, -1 for classes D and E. */
int inet_abc_len(__be32 addr)
{
	u32 haddr = ntohl(addr);
	if ((haddr >> 24) == 0)
		return 0;
	if (!(haddr & 0x80000000u))
		return 8;
	if ((haddr & 0xC0000000u) == 0x80000000u)
		return 16;
	if ((haddr & 0xE0000000u) == 0xC0000000u)
		return 24;
	return -1;
}

/* A mask is contiguous when its inverse plus one shares no bit with the inverse. */
bool bad_mask(__be32 mask)
{
	u32 hmask = ~ntohl(mask);
	return hmask & (hmask + 1);
}

// Takes over ifa: it is freed here when the device has no IPv4 part, and otherwise handed to
// inet_insert_ifa.
int inet_set_ifa(net_device *dev, in_ifaddr *ifa)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	if (!in_dev) {
		inet_free_ifa(ifa);
		return -ENOBUFS;
	}
	ipv4_devconf_setall(in_dev);
	// A new address has no ifa_dev yet and takes a reference here. One that is being changed
	// already points to in_dev, and must not take a second.
	if (ifa->ifa_dev != in_dev) {
		WARN_ON_AT(ifa->ifa_dev, "net/ipv4/devinet.c", __LINE__);
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
	}
	if ((ntohl(ifa->ifa_local) >> 24) == 127)
		ifa->ifa_scope = RT_SCOPE_HOST;
	return inet_insert_ifa(ifa);
}

} // namespace

int devinet_ioctl(::net *net, unsigned int cmd, void *arg)
{
	ifreq ifr;
	if (user_read_block(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	ifr.ifr_name[IFNAMSIZ - 1] = 0;
	ifr_in *sin = addr_of(&ifr);
	// The read commands clear the address half below, so the caller's address is kept here for the
	// match by address.
	ifr_in sin_orig = *sin;

	// The alias is cut off while the device is looked up, as eth0:1 is a label on device eth0. The
	// colon goes back before labels are compared.
	char *colon = strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = 0;
	dev_load(net, ifr.ifr_name);

	bool tryaddrmatch = false;
	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFNETMASK:
		/* The given address may pick among addresses of one label. */
		tryaddrmatch = sin_orig.sin_family == AF_INET_;
		memset(sin, 0, sizeof(*sin));
		sin->sin_family = AF_INET_;
		break;
	case SIOCSIFFLAGS:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		break;
	case SIOCSIFADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFNETMASK:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		if (sin->sin_family != AF_INET_)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}

	rtnl_lock();
	int ret = -ENODEV;
	in_device *in_dev;
	in_ifaddr **ifap = nullptr, *ifa = nullptr;
	net_device *dev = __dev_get_by_name(net, ifr.ifr_name);
	if (!dev)
		goto done;
	if (colon)
		*colon = ':';

	in_dev = __in_dev_get_rtnl(dev);
	if (in_dev) {
		// Label and address are tried together first; if nothing fits, ifa is null again and the
		// first address with the label is taken. ifap ends at the link that points to ifa, which
		// inet_del_ifa needs.
		if (tryaddrmatch) {
			for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next)
				if (!strcmp(ifr.ifr_name, ifa->ifa_label) && sin_orig.sin_addr == ifa->ifa_local)
					break;
		}
		if (!ifa) {
			for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next)
				if (!strcmp(ifr.ifr_name, ifa->ifa_label))
					break;
		}
	}

	ret = -EADDRNOTAVAIL;
	// Past this point ifa, ifap and in_dev are set, except that SIOCSIFADDR may create the address
	// and SIOCSIFFLAGS may act on the device alone.
	if (!ifa && cmd != SIOCSIFADDR && cmd != SIOCSIFFLAGS)
		goto done;

	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFNETMASK:
		sin->sin_addr = cmd == SIOCGIFADDR      ? ifa->ifa_local
				: cmd == SIOCGIFBRDADDR ? ifa->ifa_broadcast
				: cmd == SIOCGIFDSTADDR ? ifa->ifa_address
							: ifa->ifa_mask;
		// The answer is already in the local ifr, so the copy to user memory needs no lock.
		rtnl_unlock();
		return user_write_block(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;

	case SIOCSIFFLAGS:
		if (colon) {
			/* An alias goes down by losing its address; nothing else of it changes. */
			ret = 0;
			if (ifa && !(ifr.ifr_flags & IFF_UP))
				inet_del_ifa(in_dev, ifap, 1);
			break;
		}
		ret = dev_change_flags(dev, (unsigned short)ifr.ifr_flags);
		break;

	case SIOCSIFADDR:
		ret = -EINVAL;
		if (inet_abc_len(sin->sin_addr) < 0)
			break;
		if (!ifa) {
			ret = -ENOBUFS;
			ifa = inet_alloc_ifa();
			if (!ifa)
				break;
			INIT_HLIST_NODE(&ifa->hash);
			memcpy(ifa->ifa_label, colon ? ifr.ifr_name : dev->name, IFNAMSIZ);
		} else {
			ret = 0;
			if (ifa->ifa_local == sin->sin_addr)
				break;
			// The last argument is 0 because ifa is edited and inserted again below; the alias
			// case passes 1 and does not touch it afterwards.
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_broadcast = 0;
			ifa->ifa_scope = 0;
		}
		ifa->ifa_address = ifa->ifa_local = sin->sin_addr;
		if (!(dev->flags & IFF_POINTOPOINT)) {
			ifa->ifa_prefixlen = (u8)inet_abc_len(ifa->ifa_address);
			ifa->ifa_mask = inet_make_mask(ifa->ifa_prefixlen);
			if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31)
				ifa->ifa_broadcast = ifa->ifa_address | ~ifa->ifa_mask;
		} else {
			ifa->ifa_prefixlen = 32;
			ifa->ifa_mask = inet_make_mask(32);
		}
		set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
		ret = inet_set_ifa(dev, ifa);
		break;

	case SIOCSIFBRDADDR:
		ret = 0;
		if (ifa->ifa_broadcast != sin->sin_addr) {
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_broadcast = sin->sin_addr;
			inet_insert_ifa(ifa);
		}
		break;

	case SIOCSIFDSTADDR:
		ret = 0;
		if (ifa->ifa_address == sin->sin_addr)
			break;
		ret = -EINVAL;
		if (inet_abc_len(sin->sin_addr) < 0)
			break;
		ret = 0;
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_address = sin->sin_addr;
		inet_insert_ifa(ifa);
		break;

	case SIOCSIFNETMASK:
		ret = -EINVAL;
		if (bad_mask(sin->sin_addr))
			break;
		ret = 0;
		if (ifa->ifa_mask != sin->sin_addr) {
			__be32 old_mask = ifa->ifa_mask;
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_mask = sin->sin_addr;
			ifa->ifa_prefixlen = (u8)inet_mask_len(ifa->ifa_mask);
			/* Only a broadcast the old mask made is made again; one set by hand stays. */
			if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31 &&
			    ifa->ifa_broadcast == (ifa->ifa_local | ~old_mask))
				ifa->ifa_broadcast = ifa->ifa_local | ~sin->sin_addr;
			inet_insert_ifa(ifa);
		}
		break;
	}
done:
	rtnl_unlock();
	return ret;
}

int inet_gifconf(net_device *dev, char *buf, int len)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	int done = 0;
	if (!in_dev)
		return 0;
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		// Without a buffer only the space needed is counted, 32 bytes per address.
		if (!buf) {
			done += (int)sizeof(ifreq);
			continue;
		}
		// Only whole records are written: a length of 70 takes two, returns 64 and leaves 6 bytes
		// untouched.
		if (len < (int)sizeof(ifreq))
			break;
		ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		strcpy(ifr.ifr_name, ifa->ifa_label);
		addr_of(&ifr)->sin_family = AF_INET_;
		addr_of(&ifr)->sin_addr = ifa->ifa_local;
		if (user_write_block(buf, &ifr, sizeof(ifr)))
			return -EFAULT;
		buf += sizeof(ifr);
		len -= (int)sizeof(ifr);
		done += (int)sizeof(ifr);
	}
	return done;
}

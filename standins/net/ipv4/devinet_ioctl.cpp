/*
 * The interface address ioctls, until they exist: only the three setters
 * the boot-time configuration calls answer, an address taking its class's
 * mask and then that mask and broadcast changed; the flags go to the
 * device ioctls; every other gives EINVAL.
 */
#include <net/inetdevice.h>
#include <qarno/if.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

int devinet_ioctl(net *ns, unsigned int cmd, void *arg)
{
	if (cmd == SIOCSIFFLAGS)
		return dev_ioctl(ns, cmd, arg);
	if (cmd != SIOCSIFADDR && cmd != SIOCSIFNETMASK && cmd != SIOCSIFBRDADDR)
		return -EINVAL;
	ifreq ifr;
	if (user_read_block(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	ifr.ifr_name[IFNAMSIZ - 1] = 0;
	__be32 addr;
	memcpy(&addr, ifr.ifr_addr.sa_data + 2, 4);
	rtnl_lock();
	int err = -ENODEV;
	net_device *dev = __dev_get_by_name(ns, ifr.ifr_name);
	in_device *in_dev = dev ? __in_dev_get_rtnl(dev) : nullptr;
	in_ifaddr **ifap = nullptr, *ifa = nullptr;
	if (in_dev)
		for (ifap = &in_dev->ifa_list; (ifa = *ifap); ifap = &ifa->ifa_next)
			if (!strcmp(ifr.ifr_name, ifa->ifa_label))
				break;
	if (!in_dev)
		goto out;
	err = -EADDRNOTAVAIL;
	if (!ifa && cmd != SIOCSIFADDR)
		goto out;
	if (ifa)
		inet_del_ifa(in_dev, ifap, 0);
	else {
		err = -ENOBUFS;
		if (!(ifa = inet_alloc_ifa()))
			goto out;
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
		strlcpy(ifa->ifa_label, ifr.ifr_name, IFNAMSIZ);
		set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	}
	if (cmd == SIOCSIFADDR) {
		u32 a = ntohl(addr);
		int len = (a & 0x80000000u) == 0 ? 8 : (a & 0xC0000000u) == 0x80000000u ? 16 : 24;
		ifa->ifa_local = ifa->ifa_address = addr;
		ifa->ifa_prefixlen = (u8)len;
		ifa->ifa_mask = inet_make_mask(len);
		ifa->ifa_broadcast = addr | ~ifa->ifa_mask;
	} else if (cmd == SIOCSIFNETMASK) {
		ifa->ifa_mask = addr;
		ifa->ifa_prefixlen = (u8)inet_mask_len(addr);
		ifa->ifa_address = ifa->ifa_local;
	} else
		ifa->ifa_broadcast = addr;
	err = inet_insert_ifa(ifa);
out:
	rtnl_unlock();
	return err;
}

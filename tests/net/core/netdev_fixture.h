/*
 * Network device tests' fixture: an Ethernet-like test device whose
 * driver counts its calls (ndt::make, ndt::drv), a notifier recording
 * every event it sees and refusing a chosen one (ndt::recorder), and the
 * link messages a listener reads (ndt::links: counts by type, the last
 * change mask).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/notifier.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <net/net_namespace.h>
#include "tests/net/core/rtnl_socket.h"
#include <net/rtnetlink.h>
#include "tests/ktest/irqs_on.h"

namespace ndt {

/* A listener of link messages: counts by type and the last change mask (rtnlt::socket). */
struct links : rtnlt::socket {
	links() : rtnlt::socket(rtnlt::group_bit(RTNLGRP_LINK)) {}
};

/* Device code runs with interrupts on (software interrupts run when re-enabled); a test's scope lends them. */
using irqs_on = kt_irqs_on;

/* The driver's private area. */
struct drv {
	int inits, uninits, opens, stops, rx_modes, destructs;
	int init_result;
	int rx_modes_bh_on; /* filter programmings that NET_RX could have interrupted */
};

inline drv *drv_of(net_device *dev) { return (drv *)netdev_priv(dev); }

inline int t_init(net_device *dev)
{
	drv_of(dev)->inits++;
	return drv_of(dev)->init_result;
}
inline void t_uninit(net_device *dev) { drv_of(dev)->uninits++; }
inline int t_open(net_device *dev)
{
	drv_of(dev)->opens++;
	return 0;
}
inline int t_stop(net_device *dev)
{
	drv_of(dev)->stops++;
	return 0;
}
inline int t_xmit(skbuff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline void t_rx_mode(net_device *dev)
{
	drv_of(dev)->rx_modes++;
	if (!in_softirq())
		drv_of(dev)->rx_modes_bh_on++;
}

inline const net_device_ops test_ops = {
	.ndo_init = t_init,
	.ndo_uninit = t_uninit,
	.ndo_open = t_open,
	.ndo_stop = t_stop,
	.ndo_start_xmit = t_xmit,
	.ndo_set_rx_mode = t_rx_mode,
};

inline void test_setup(net_device *dev)
{
	dev->netdev_ops = &test_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = 14;
	dev->mtu = 1500;
	dev->addr_len = 6;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xff, 6);
}

/* A device named by template (e.g. "ndt%d"), not registered; txqs transmit queues. */
inline net_device *make(const char *name, unsigned int txqs = 1)
{
	return alloc_netdev_mqs(sizeof(drv), name, test_setup, txqs, 1);
}

/* Unregisters (when registered) and frees, finishing the work under rtnl_unlock. */
inline void destroy(net_device *dev)
{
	if (dev->reg_state == NETREG_REGISTERED)
		unregister_netdev(dev);
	free_netdev(dev);
}

struct event {
	unsigned long what;
	net_device *dev;
};

/* A notifier that keeps the events it was given and refuses refuse_event with refuse_err. */
struct recorder {
	notifier_block nb;
	event seen[64];
	int n;
	unsigned long refuse_event;
	int refuse_err;

	static int call(notifier_block *nb, unsigned long what, void *data)
	{
		recorder *r = container_of(nb, recorder, nb);
		if (r->n < 64)
			r->seen[r->n++] = {what, (net_device *)data};
		if (r->refuse_event && what == r->refuse_event)
			return notifier_from_errno(r->refuse_err);
		return NOTIFY_DONE;
	}
	recorder() : nb{call, nullptr, 0}, seen{}, n(0), refuse_event(0), refuse_err(0)
	{
		register_netdevice_notifier(&nb);
	}
	~recorder() { unregister_netdevice_notifier(&nb); }
	recorder(const recorder &) = delete;
	recorder &operator=(const recorder &) = delete;

	/* The events about dev, in order, written into out; their count. */
	int of(const net_device *dev, unsigned long *out, int max) const
	{
		int k = 0;
		for (int i = 0; i < n && k < max; i++)
			if (seen[i].dev == dev)
				out[k++] = seen[i].what;
		return k;
	}
	int count(const net_device *dev, unsigned long what) const
	{
		int k = 0;
		for (int i = 0; i < n; i++)
			k += seen[i].dev == dev && seen[i].what == what;
		return k;
	}
};

} // namespace ndt

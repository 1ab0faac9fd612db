/*
 * Queueing-discipline tests' fixture: an Ethernet device that is never
 * registered, present and started, with a driver that records the
 * priorities of the frames it takes and answers what the test sets.
 * The end of the scope lets the transmit software interrupt drain what
 * it was asked to run, shuts the disciplines down and frees the device.
 */
#pragma once

#include <net/sch_generic.h>
#include <qarno/bitops.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace schedt {

struct driver {
	int answer;       /* what start_xmit returns; NETDEV_TX_OK takes the frame */
	int sent;
	u32 order[128];   /* priorities of the frames taken */
	int timeouts;     /* tx_timeout calls */
};

inline driver *driver_of(net_device *dev) { return (driver *)netdev_priv(dev); }

inline int record_xmit(skbuff *skb, net_device *dev)
{
	driver *d = driver_of(dev);
	if (d->answer != NETDEV_TX_OK)
		return d->answer;
	if (d->sent < 128)
		d->order[d->sent] = skb->priority;
	d->sent++;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

inline void count_timeout(net_device *dev) { driver_of(dev)->timeouts++; }

inline constexpr net_device_ops recording_ops = {
	.ndo_start_xmit = record_xmit,
	.ndo_tx_timeout = count_timeout,
};

/* Lets a pending transmit software interrupt run its disciplines. */
inline void run_softirqs()
{
	kt_irqs_on irqs;
	local_bh_disable();
	local_bh_enable();
}

/* The device frames are made for: the latest test_dev, as dev_queue_xmit would have set it. */
inline constinit net_device *frames_dev = nullptr;

struct test_dev {
	net_device *dev;
	explicit test_dev(unsigned queues = 1, unsigned long tx_queue_len = 1000, bool carrier = true)
	{
		dev = alloc_etherdev_mqs(sizeof(driver), queues, 1);
		if (!dev)
			return;
		strcpy(dev->name, "qs0");
		dev->netdev_ops = &recording_ops;
		dev->tx_queue_len = tx_queue_len;
		memset(driver_of(dev), 0, sizeof(driver));
		set_bit(__LINK_STATE_PRESENT, &dev->state);
		set_bit(__LINK_STATE_START, &dev->state);
		if (!carrier)
			set_bit(__LINK_STATE_NOCARRIER, &dev->state);
		rtnl_lock();
		dev_init_scheduler(dev);
		rtnl_unlock();
		frames_dev = dev;
	}
	~test_dev()
	{
		if (!dev)
			return;
		kt_irqs_on irqs; /* the disciplines go in process context */
		driver_of(dev)->answer = NETDEV_TX_OK;
		run_softirqs();
		rtnl_lock();
		if (del_timer(&dev->watchdog_timer))
			dev_put(dev);
		dev_shutdown(dev);
		rtnl_unlock();
		if (frames_dev == dev)
			frames_dev = nullptr;
		free_netdev(dev);
	}
	void activate()
	{
		rtnl_lock();
		dev_activate(dev);
		rtnl_unlock();
	}
	void deactivate()
	{
		rtnl_lock();
		dev_deactivate(dev);
		rtnl_unlock();
	}
	netdev_queue *txq(unsigned i = 0) const { return netdev_get_tx_queue(dev, i); }
	driver *drv() const { return driver_of(dev); }
	test_dev(const test_dev &) = delete;
	test_dev &operator=(const test_dev &) = delete;
};

/* A frame of len bytes with that priority, its length noted for the discipline as the transmit path does. */
inline skbuff *frame(u32 priority, unsigned len = 60)
{
	skbuff *skb = alloc_skb(len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	memset(skb_put(skb, len), 0, len);
	skb->priority = priority;
	skb->dev = frames_dev;
	*(unsigned int *)skb->cb = len;
	return skb;
}

} // namespace schedt

/*
 * The chip's MAC driver over the simulation's MAC model: the boot's
 * "bcmemac.0" device replaced by a fresh one on a freshly reset model
 * (its PHY where the test puts it), the in-process peer on the wire, the
 * interface brought up and down, and a packet handler that keeps the
 * frames of one EtherType as they reach the protocol layers.
 */
#pragma once

#include <qarno/bcmemac.h>
#include <qarno/errno.h>
#include <qarno/byteorder.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/platform_device.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>
#include "drivers/net/bcmemac/bcmemac.h"
#include "sim/emac.h"
#include "sim/emac_peer.h"
#include "tests/ktest/irqs_on.h"

namespace emactest {

constexpr u16 TEST_PROTO = 0x88b5; /* a local experimental EtherType */
constexpr u8 OWN_MAC[6] = { 0x00, 0x10, 0x18, 0x2a, 0x4c, 0x90 };
constexpr u8 PEER_MAC[6] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x02 };

inline platform_device *find_pdev()
{
	device *d = bus_find_device_by_name(&platform_bus_type, nullptr, "bcmemac.0");
	if (!d)
		return nullptr;
	put_device(d);
	return to_platform_device(d);
}

/* Removes any "bcmemac.0" and resets the model with its PHY at model_phy (-1: none), the peer attached. */
inline void fresh_model(int model_phy)
{
	if (platform_device *old = find_pdev()) {
		kt_irqs_on irqs;
		platform_device_unregister(old);
	}
	sim::emac_reset();
	sim::emac_phy_at(model_phy);
	sim::emac_peer_attach();
}

/* Adds the device with these platform data (null: none) and resources; the interface, or null when not bound. */
inline net_device *add_device(const bcmemac_platform_data *pd, bool with_mem = true, bool with_irq = true)
{
	resource res[2] = {};
	unsigned n = 0;
	if (with_mem) {
		res[n].start = sim::EMAC_PHYS;
		res[n].end = sim::EMAC_PHYS + sim::EMAC_SIZE - 1;
		res[n++].flags = IORESOURCE_MEM;
	}
	if (with_irq) {
		res[n].start = res[n].end = sim::EMAC_IRQ;
		res[n++].flags = IORESOURCE_IRQ;
	}
	platform_device *pdev;
	{
		kt_irqs_on irqs;
		pdev = platform_device_register_resndata(nullptr, "bcmemac", 0, res, n, pd, pd ? sizeof(*pd) : 0);
	}
	if (IS_ERR_OR_NULL(pdev) || !pdev->dev.driver)
		return nullptr;
	return bcmemac_get_device();
}

/* A fresh interface with the PHY found by scanning at model_phy (or given as pdata_phy). */
inline net_device *fresh(int model_phy = 1, int pdata_phy = -1)
{
	fresh_model(model_phy);
	bcmemac_platform_data pd = { .phy_type = BRCM_PHY_TYPE_INT, .phy_id = pdata_phy, .macaddr = {} };
	memcpy(pd.macaddr, OWN_MAC, 6);
	return add_device(&pd);
}

inline int up(net_device *dev)
{
	kt_irqs_on irqs;
	rtnl_lock();
	int err = dev_open(dev);
	rtnl_unlock();
	return err;
}

inline void down(net_device *dev)
{
	kt_irqs_on irqs;
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
}

/* Lets ms of virtual time pass with interrupts on (the peer's deliveries, the poll, the link work). */
inline void pass(unsigned ms)
{
	kt_irqs_on irqs;
	msleep(ms);
}

/* A frame from the peer to us: TEST_PROTO, payload bytes seq, seq+1, ... */
inline unsigned make_frame(u8 *buf, unsigned payload, u8 seq, const u8 *dst = OWN_MAC)
{
	memcpy(buf, dst, 6);
	memcpy(buf + 6, PEER_MAC, 6);
	buf[12] = TEST_PROTO >> 8;
	buf[13] = TEST_PROTO & 0xff;
	for (unsigned i = 0; i < payload; i++)
		buf[14 + i] = (u8)(seq + i);
	return 14 + payload;
}

/* The frames of TEST_PROTO handed to the protocol layers: header and payload as they arrived. */
struct received {
	int count;
	unsigned len[256];
	u8 first[256]; /* first payload byte */
	u8 last[1536]; /* the newest whole frame */
	unsigned last_len;
};
inline received rx;

inline int rx_handler(skbuff *skb, net_device *, packet_type *, net_device *)
{
	int i = rx.count++;
	unsigned whole = skb->len + ETH_HLEN;
	if (i < 256) {
		rx.len[i] = whole;
		rx.first[i] = skb->len ? skb->data[0] : 0;
	}
	rx.last_len = whole < sizeof(rx.last) ? whole : sizeof(rx.last);
	memcpy(rx.last, skb->mac_header, rx.last_len);
	kfree_skb(skb);
	return 0;
}

inline packet_type rx_pt = { .type = 0, .func = rx_handler };

struct handler {
	handler()
	{
		rx = {};
		rx_pt.type = htons(TEST_PROTO);
		kt_irqs_on irqs;
		rtnl_lock();
		dev_add_pack(&rx_pt);
		rtnl_unlock();
	}
	~handler()
	{
		kt_irqs_on irqs;
		rtnl_lock();
		dev_remove_pack(&rx_pt);
		rtnl_unlock();
	}
};

/* A frame from us to the peer as the network core would send it. */
inline skbuff *out_frame(net_device *dev, unsigned payload, u8 seq)
{
	skbuff *skb = alloc_skb(ETH_HLEN + payload, GFP_KERNEL);
	u8 *p = skb_put(skb, ETH_HLEN + payload);
	make_frame(p, payload, seq, PEER_MAC);
	memcpy(p + 6, dev->dev_addr, 6);
	skb->dev = dev;
	skb->protocol = htons(TEST_PROTO);
	skb_reset_network_header(skb);
	return skb;
}

} // namespace emactest

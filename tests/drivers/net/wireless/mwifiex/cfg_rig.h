/*
 * A bare mwifiex adapter for the configuration tests: three zeroed
 * interface records (station, micro-AP, P2P) behind it as the core lays
 * them out, and no bus: the card counts as removed, so every command a
 * routine tries is refused before it reaches a queue. For the parsers,
 * the slot bookkeeping and the request checks that decide before any
 * command goes out. `registered` adds its wireless device, `iface` an
 * unregistered net device of an interface record.
 */
#pragma once

#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/netdevice.h>
#include <qarno/workqueue.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/mwifiex/main.h>
#include "tests/ktest/irqs_on.h"

namespace mwcfgt {

struct rig {
	mwifiex_adapter *adapter;
	mwifiex_private *priv[MWIFIEX_MAX_BSS_NUM];

	rig()
	{
		adapter = static_cast<mwifiex_adapter *>(kmalloc(sizeof(mwifiex_adapter), GFP_KERNEL | __GFP_ZERO));
		adapter->surprise_removed = true;
		adapter->priv_num = MWIFIEX_MAX_BSS_NUM;
		adapter->max_mgmt_ie_index = MAX_MGMT_IE_INDEX;
		adapter->config_bands = BAND_B | BAND_G | BAND_GN;
		adapter->fw_bands = BAND_B | BAND_G | BAND_GN;
		adapter->number_of_antenna = 1;
		for (int i = 0; i < MWIFIEX_MAX_BSS_NUM; i++) {
			mwifiex_private *p = static_cast<mwifiex_private *>(kmalloc(sizeof(mwifiex_private), GFP_KERNEL | __GFP_ZERO));
			p->adapter = adapter;
			p->bss_type = u8(i);
			p->bss_role = i == MWIFIEX_BSS_TYPE_UAP ? MWIFIEX_BSS_ROLE_UAP : MWIFIEX_BSS_ROLE_STA;
			const u8 mac[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 0, u8(i + 1) };
			memcpy(p->curr_addr, mac, ETH_ALEN);
			/* The record's set-up as the driver makes it, on a net device of its own for the while. */
			net_device *dev = alloc_netdev(0, "mwr%d", ether_setup);
			mwifiex_init_priv_params(p, dev);
			free_netdev(dev);
			priv[i] = adapter->priv[i] = p;
		}
	}
	~rig()
	{
		for (mwifiex_private *p : priv) {
			kfree(p->wps_ie);
			kfree(p->curr_bcn_buf);
			kfree(p->user_scan_cfg);
			kfree(p);
		}
		kfree(adapter);
	}
	rig(const rig &) = delete;
};

/* Elements written back to back: ie(buf, id, body...) helpers for the tables. */
struct ies {
	u8 b[1024];
	int n = 0;
	ies &add(u8 id, const void *body, int len)
	{
		b[n] = id;
		b[n + 1] = u8(len);
		memcpy(b + n + 2, body, len);
		n += len + 2;
		return *this;
	}
	/* An element of len body bytes, each the value v. */
	ies &fill(u8 id, int len, u8 v = 0x5a)
	{
		u8 body[255];
		memset(body, v, sizeof(body));
		return add(id, body, len);
	}
	/* A vendor element of OUI and type with extra body bytes after them. */
	ies &vendor(unsigned oui, u8 type, int extra, u8 v = 0x11)
	{
		u8 body[255];
		body[0] = u8(oui >> 16);
		body[1] = u8(oui >> 8);
		body[2] = u8(oui);
		body[3] = type;
		memset(body + 4, v, sizeof(body) - 4);
		return add(WLAN_EID_VENDOR_SPECIFIC, body, 4 + extra);
	}
	/* Raw bytes, for elements that run past the end. */
	ies &raw(const void *p, int len)
	{
		memcpy(b + n, p, len);
		n += len;
		return *this;
	}
};


using irqs_on = kt_irqs_on;

/* The rig with its wireless device registered. */
struct registered {
	irqs_on on;
	mwcfgt::rig rig;
	int err;
	registered(u8 config_bands = BAND_B | BAND_G | BAND_GN)
	{
		rig.adapter->config_bands = config_bands;
		err = mwifiex_register_cfg80211(rig.adapter);
	}
	~registered()
	{
		if (!err) {
			wiphy_unregister(rig.adapter->wiphy);
			wiphy_free(rig.adapter->wiphy);
			flush_scheduled_work();
		}
	}
	wiphy *w() { return rig.adapter->wiphy; }
};

/* An unregistered net device of an interface record, with its wireless_dev. */
struct iface {
	net_device *dev;
	wireless_dev wdev;
	iface(mwifiex_private *priv, wiphy *w, u32 type)
	{
		dev = alloc_netdev(sizeof(mwifiex_private *), "mwt%d", ether_setup);
		*static_cast<mwifiex_private **>(netdev_priv(dev)) = priv;
		memset(&wdev, 0, sizeof(wdev));
		wdev.wiphy = w;
		wdev.netdev = dev;
		wdev.iftype = type;
		dev->ieee80211_ptr = &wdev;
		priv->netdev = dev;
		priv->wdev = &wdev;
		priv->bss_mode = type;
	}
	~iface()
	{
		dev->ieee80211_ptr = nullptr;
		free_netdev(dev);
	}
};


} // namespace mwcfgt

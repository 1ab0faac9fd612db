/*
 * vo80211 from a test's own generic-netlink socket: requests built by
 * hand, replies and events read back attribute by attribute, and fake
 * wireless devices (a cfg80211_rdev with a test's operation table, a 2.4
 * GHz band, interfaces on registered net devices) put on the device list
 * directly, so that only the family's own code is under test.
 */
#pragma once

#include "tests/net/netlink/netlink_fixture.h"
#include "net/wireless/core.h"
#include "net/wireless/vo80211.h"
#include <net/genetlink.h>
#include <qarno/capability.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace vot {

using namespace nlt;

/* Interrupts on for a scope: sockets close and reports go out as outside the tests. */
using irqs_on = kt_irqs_on;

/* One request under construction; static: the emulated board's stack is small. */
struct request_buf {
	alignas(4) unsigned char b[8192];
	size_t len;
	size_t nests[8];
	int depth;
};
inline request_buf req;
alignas(4) inline unsigned char rbuf[32768];
inline long rlen;

inline void put_attr(u16 type, const void *data, size_t n)
{
	auto *a = reinterpret_cast<nlattr *>(req.b + req.len);
	a->nla_type = type;
	a->nla_len = (u16)(NLA_HDRLEN + n);
	if (n)
		memcpy(req.b + req.len + NLA_HDRLEN, data, n);
	memset(req.b + req.len + NLA_HDRLEN + n, 0, (size_t)NLA_ALIGN((int)n) - n);
	req.len += (size_t)NLA_ALIGN(a->nla_len);
}
inline void put_u8(u16 t, u8 v) { put_attr(t, &v, 1); }
inline void put_u16(u16 t, u16 v) { put_attr(t, &v, 2); }
inline void put_u32(u16 t, u32 v) { put_attr(t, &v, 4); }
inline void put_u64(u16 t, u64 v) { put_attr(t, &v, 8); }
inline void put_flag(u16 t) { put_attr(t, nullptr, 0); }
inline void put_str(u16 t, const char *s) { put_attr(t, s, strlen(s) + 1); }
inline void nest_begin(u16 t)
{
	req.nests[req.depth++] = req.len;
	put_attr(t, nullptr, 0);
}
inline void nest_end()
{
	size_t at = req.nests[--req.depth];
	reinterpret_cast<nlattr *>(req.b + at)->nla_len = (u16)(req.len - at);
}

/* The family as the controller names it. */
struct family_info {
	u16 id;
	u32 groups[4]; /* config, scan, regulatory, mlme */
};

/* A generic-netlink socket of the test. */
struct client {
	int fd;
	u32 seq = 100;
	family_info fam = {};
	client() : fd((int)nl_socket(NETLINK_GENERIC, SOCK_RAW)) { resolve(); }
	~client() { nl_close(fd); }
	client(const client &) = delete;
	client &operator=(const client &) = delete;

	/* Starts a request of family to cmd. */
	void begin(u8 cmd, u16 flags = NLM_F_REQUEST | NLM_F_ACK, u16 family = 0)
	{
		auto *nlh = reinterpret_cast<nlmsg_header *>(req.b);
		nlh->nlmsg_type = family ? family : fam.id;
		nlh->nlmsg_flags = flags;
		nlh->nlmsg_seq = ++seq;
		nlh->nlmsg_pid = 0;
		genlmsghdr g = { cmd, 1, 0 };
		memcpy(req.b + NLMSG_HDRLEN, &g, sizeof(g));
		req.len = NLMSG_HDRLEN + GENL_HDRLEN;
		req.depth = 0;
	}
	long send()
	{
		reinterpret_cast<nlmsg_header *>(req.b)->nlmsg_len = (u32)req.len;
		return nl_send(fd, req.b, req.len);
	}
	/* The next message into rbuf: its length, or a negative number. */
	long next() { return rlen = nl_recv(fd, rbuf, sizeof(rbuf)); }
	nlmsg_header *hdr() const { return reinterpret_cast<nlmsg_header *>(rbuf); }
	genlmsghdr *ghdr() const { return reinterpret_cast<genlmsghdr *>(rbuf + NLMSG_HDRLEN); }
	bool is_error() const { return hdr()->nlmsg_type == NLMSG_ERROR; }
	int error() const { return *reinterpret_cast<const int *>(rbuf + NLMSG_HDRLEN); }
	/*
	 * Sends the request: 0 and the reply in rbuf when one came before the
	 * acknowledgement, else the acknowledgement's error (0 for none).
	 */
	int call()
	{
		if (send() != (long)req.len)
			return -10000;
		if (next() < (long)NLMSG_HDRLEN)
			return -10001;
		if (is_error())
			return error();
		if (!(reinterpret_cast<nlmsg_header *>(req.b)->nlmsg_flags & NLM_F_ACK))
			return 0;
		/* Keep the reply; the acknowledgement goes to the end of the buffer. */
		long n = rlen;
		static unsigned char ack[256];
		long a = nl_recv(fd, ack, sizeof(ack));
		rlen = n;
		if (a < (long)NLMSG_HDRLEN + 4 || reinterpret_cast<nlmsg_header *>(ack)->nlmsg_type != NLMSG_ERROR)
			return -10002;
		return *reinterpret_cast<int *>(ack + NLMSG_HDRLEN);
	}
	int call_unprivileged()
	{
		callert::without_caps nocap(CAP_NET_ADMIN);
		return call();
	}
	void join(u32 group) { nl_setopt(fd, NETLINK_ADD_MEMBERSHIP, (int)group); }
	u32 portid() const { return nl_portid(fd); }

	void resolve()
	{
		begin(CTRL_CMD_GETFAMILY, NLM_F_REQUEST, GENL_ID_CTRL);
		put_str(CTRL_ATTR_FAMILY_NAME, VO80211_GENL_NAME);
		if (send() < 0 || next() < (long)NLMSG_HDRLEN || is_error())
			return;
		nlattr *tb[CTRL_ATTR_MAX + 1];
		nla_parse(tb, CTRL_ATTR_MAX, reinterpret_cast<nlattr *>(rbuf + NLMSG_HDRLEN + GENL_HDRLEN),
			  (int)(hdr()->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN), nullptr);
		if (tb[CTRL_ATTR_FAMILY_ID])
			fam.id = nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]);
		static const char *const names[4] = { "config", "scan", "regulatory", "mlme" };
		if (!tb[CTRL_ATTR_MCAST_GROUPS])
			return;
		nlattr *g;
		int rem;
		nla_for_each_nested(g, tb[CTRL_ATTR_MCAST_GROUPS], rem)
		{
			nlattr *gt[3];
			nla_parse_nested(gt, 2, g, nullptr);
			if (!gt[1] || !gt[2])
				continue;
			for (int i = 0; i < 4; i++)
				if (!strcmp(static_cast<char *>(nla_data(gt[1])), names[i]))
					fam.groups[i] = nla_get_u32(gt[2]);
		}
	}
};

/* The attributes of the message at m (a whole netlink message). */
inline nlattr *first_attr(const void *m) { return (nlattr *)((const unsigned char *)m + NLMSG_HDRLEN + GENL_HDRLEN); }
inline int attrs_len(const void *m) { return (int)((const nlmsg_header *)m)->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN; }
inline void parse(nlattr **tb, const void *m = rbuf)
{
	nla_parse(tb, VO80211_ATTR_MAX, first_attr(m), attrs_len(m), nullptr);
}
/* The attribute types of m's top level, in order; how many. */
inline int attr_order(const void *m, u16 *types, int max)
{
	int n = 0;
	const nlattr *a;
	int rem;
	nla_for_each_attr(a, first_attr(m), attrs_len(m), rem)
		if (n < max)
			types[n++] = (u16)nla_type(a);
	return n;
}
inline int nested_order(const nlattr *nest, u16 *types, int max)
{
	int n = 0;
	const nlattr *a;
	int rem;
	nla_for_each_nested(a, nest, rem)
		if (n < max)
			types[n++] = (u16)nla_type(a);
	return n;
}

/* The member of nest numbered type (lists start at 0, which nla_parse skips), or null. */
inline nlattr *member(const nlattr *nest, int type)
{
	nlattr *a;
	int rem;
	nla_for_each_nested(a, nest, rem)
		if (nla_type(a) == type)
			return a;
	return nullptr;
}

/* A fake device: the registry record as the core builds it, on the device list. */
struct fake_wiphy {
	cfg80211_rdev *rdev;
	cfg80211_ops ops = {};
	ieee80211_channel channels[3] = {};
	supported_rate rates[2] = {};
	supported_band band = {};
	char name[24];

	explicit fake_wiphy(int idx, u16 modes = 0x7fe)
	{
		rdev = static_cast<cfg80211_rdev *>(kmalloc(sizeof(cfg80211_rdev), GFP_KERNEL | __GFP_ZERO));
		rdev->ops = &ops;
		rdev->wiphy_idx = idx;
		mutex_init(&rdev->mtx);
		mutex_init(&rdev->devlist_mtx);
		mutex_init(&rdev->sched_scan_mtx);
		INIT_LIST_HEAD(&rdev->wdev_list);
		INIT_LIST_HEAD(&rdev->beacon_registrations);
		INIT_LIST_HEAD(&rdev->bss_list);
		snprintf(name, sizeof(name), "phy%d", idx);
		wiphy &w = rdev->wiphy;
		w.dev.init_name = name;
		w.interface_modes = modes;
		w.retry_short = 7;
		w.retry_long = 4;
		w.frag_threshold = (u32)-1;
		w.rts_threshold = (u32)-1;
		const u16 freqs[3] = { 2412, 2437, 2484 };
		for (int i = 0; i < 3; i++) {
			channels[i].center_freq = freqs[i];
			channels[i].max_power = 20;
		}
		channels[2].flags = IEEE80211_CHAN_DISABLED;
		rates[0].bitrate = 10;
		rates[1].bitrate = 540;
		rates[1].flags = IEEE80211_RATE_SHORT_PREAMBLE;
		band = { .channels = channels, .bitrates = rates, .band = IEEE80211_BAND_2GHZ, .n_channels = 3,
			 .n_bitrates = 2, .ht_cap = {}, .vht_cap = {} };
		w.bands[0] = &band;
		mutex_lock(&cfg80211_mutex);
		list_add(&rdev->list, &cfg80211_rdev_list);
		cfg80211_rdev_list_generation++;
		mutex_unlock(&cfg80211_mutex);
	}
	~fake_wiphy()
	{
		mutex_lock(&cfg80211_mutex);
		list_del(&rdev->list);
		cfg80211_rdev_list_generation++;
		mutex_unlock(&cfg80211_mutex);
		while (!list_empty(&rdev->beacon_registrations)) {
			list_head *b = rdev->beacon_registrations.next;
			list_del(b);
			kfree(container_of(b, beacon_registration, list));
		}
		kfree(rdev);
	}
	fake_wiphy(const fake_wiphy &) = delete;
	fake_wiphy &operator=(const fake_wiphy &) = delete;
	wiphy *w() { return &rdev->wiphy; }
};

inline void wdev_setup(fake_wiphy &phy, wireless_dev *wdev, u32 iftype)
{
	wdev->wiphy = phy.w();
	wdev->iftype = iftype;
	mutex_init(&wdev->mtx);
	INIT_LIST_HEAD(&wdev->mgmt_registrations);
	INIT_LIST_HEAD(&wdev->event_list);
	wdev->wext.default_key = -1;
	wdev->wext.default_mgmt_key = -1;
	mutex_lock(&phy.rdev->devlist_mtx);
	wdev->identifier = ++phy.rdev->wdev_id;
	list_add(&wdev->list, &phy.rdev->wdev_list);
	phy.rdev->devlist_generation++;
	mutex_unlock(&phy.rdev->devlist_mtx);
}

inline void wdev_unlink(fake_wiphy &phy, wireless_dev *wdev)
{
	mutex_lock(&phy.rdev->devlist_mtx);
	list_del(&wdev->list);
	phy.rdev->devlist_generation++;
	mutex_unlock(&phy.rdev->devlist_mtx);
}

inline int wl_xmit(skbuff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline const net_device_ops wl_netdev_ops = { .ndo_start_xmit = wl_xmit };
inline void wl_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &wl_netdev_ops;
}

/*
 * An interface on a registered net device. The device is registered before
 * it points at its wireless_dev, so the core's own notifier leaves it to
 * the test.
 */
struct fake_if {
	fake_wiphy &phy;
	net_device *dev;
	wireless_dev *wdev;
	fake_if(fake_wiphy &p, u32 iftype, bool up = true) : phy(p)
	{
		dev = alloc_netdev(sizeof(wireless_dev), "wlt%d", wl_setup);
		wdev = static_cast<wireless_dev *>(netdev_priv(dev));
		static u8 next = 1;
		const u8 addr[ETH_ALEN] = { 0x02, 0, 0, 0, 0x11, next++ };
		memcpy(dev->dev_addr, addr, ETH_ALEN);
		register_netdev(dev);
		wdev->netdev = dev;
		wdev_setup(phy, wdev, iftype);
		dev->ieee80211_ptr = wdev;
		if (up)
			set_up(true);
	}
	~fake_if()
	{
		wdev_unlink(phy, wdev);
		dev->ieee80211_ptr = nullptr;
		set_up(false);
		unregister_netdev(dev);
		free_netdev(dev);
	}
	fake_if(const fake_if &) = delete;
	fake_if &operator=(const fake_if &) = delete;
	void set_up(bool up)
	{
		if (up) {
			dev->flags |= IFF_UP;
			set_bit(__LINK_STATE_START, &dev->state);
		} else {
			dev->flags &= ~IFF_UP;
			clear_bit(__LINK_STATE_START, &dev->state);
		}
	}
	u32 ifindex() const { return (u32)dev->ifindex; }
	u64 wdev_id() const { return vo80211_wdev_id(wdev); }
};

/* A P2P device: an interface without a net device. */
struct fake_p2p {
	fake_wiphy &phy;
	wireless_dev wdev_rec = {};
	explicit fake_p2p(fake_wiphy &p) : phy(p)
	{
		wdev_setup(phy, &wdev_rec, VO80211_IFTYPE_P2P_DEVICE);
		const u8 addr[ETH_ALEN] = { 0x02, 0, 0, 0, 0x22, 1 };
		memcpy(wdev_rec.address, addr, ETH_ALEN);
	}
	~fake_p2p() { wdev_unlink(phy, &wdev_rec); }
	fake_p2p(const fake_p2p &) = delete;
	fake_p2p &operator=(const fake_p2p &) = delete;
	u64 wdev_id() const { return vo80211_wdev_id(&wdev_rec); }
};

} // namespace vot

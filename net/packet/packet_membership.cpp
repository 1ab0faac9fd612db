/*
 * Memberships of packet sockets: multicast and unicast addresses and the
 * promiscuous and all-multicast modes they ask of a device, counted per
 * distinct request.
 */
#include "internal.h"
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

int packet_dev_mc(net_device *dev, packet_membership *m, int what)
{
	switch (m->type) {
	case PACKET_MR_MULTICAST:
	case PACKET_MR_UNICAST:
		if (m->alen != dev->addr_len)
			return -EINVAL;
		if (m->type == PACKET_MR_MULTICAST)
			return what > 0 ? dev_mc_add(dev, m->addr) : dev_mc_del(dev, m->addr);
		return what > 0 ? dev_uc_add(dev, m->addr) : dev_uc_del(dev, m->addr);
	case PACKET_MR_PROMISC:
		return dev_set_promiscuity(dev, what);
	case PACKET_MR_ALLMULTI:
		return dev_set_allmulti(dev, what);
	default:
		return 0;
	}
}

static bool same_request(const packet_membership *m, const packet_mreq_max *mreq)
{
	return m->ifindex == mreq->mr_ifindex && m->type == mreq->mr_type && m->alen == mreq->mr_alen &&
	       memcmp(m->addr, mreq->mr_address, m->alen) == 0;
}

int packet_mc_add(sock *sk, const packet_mreq_max *mreq)
{
	packet_sock *po = pkt_sk(sk);
	int err;
	rtnl_lock();
	net_device *dev = __dev_get_by_index(sock_net(sk), mreq->mr_ifindex);
	if (!dev) {
		err = -ENODEV;
		goto done;
	}
	if (mreq->mr_alen > dev->addr_len) {
		err = -EINVAL;
		goto done;
	}
	{
		auto *m = static_cast<packet_membership *>(kmalloc(sizeof(packet_membership), GFP_KERNEL));
		if (!m) {
			err = -ENOBUFS;
			goto done;
		}
		for (packet_membership *old = po->memberships; old; old = old->next) {
			if (same_request(old, mreq)) {
				old->count++;
				kfree(m);
				err = 0;
				goto done;
			}
		}
		memset(m, 0, sizeof(*m));
		m->type = mreq->mr_type;
		m->ifindex = mreq->mr_ifindex;
		m->alen = mreq->mr_alen;
		memcpy(m->addr, mreq->mr_address, m->alen);
		m->count = 1;
		m->next = po->memberships;
		po->memberships = m;
		err = packet_dev_mc(dev, m, +1);
		if (err) {
			po->memberships = m->next;
			kfree(m);
		}
	}
done:
	rtnl_unlock();
	return err;
}

int packet_mc_drop(sock *sk, const packet_mreq_max *mreq)
{
	packet_sock *po = pkt_sk(sk);
	rtnl_lock();
	for (packet_membership **mp = &po->memberships; *mp; mp = &(*mp)->next) {
		packet_membership *m = *mp;
		if (!same_request(m, mreq))
			continue;
		if (--m->count == 0) {
			*mp = m->next;
			if (net_device *dev = __dev_get_by_index(sock_net(sk), m->ifindex))
				packet_dev_mc(dev, m, -1);
			kfree(m);
		}
		rtnl_unlock();
		return 0;
	}
	rtnl_unlock();
	return -EADDRNOTAVAIL;
}

void packet_flush_memberships(sock *sk)
{
	packet_sock *po = pkt_sk(sk);
	if (!po->memberships)
		return;
	rtnl_lock();
	while (packet_membership *m = po->memberships) {
		po->memberships = m->next;
		if (net_device *dev = __dev_get_by_index(sock_net(sk), m->ifindex))
			packet_dev_mc(dev, m, -1);
		kfree(m);
	}
	rtnl_unlock();
}

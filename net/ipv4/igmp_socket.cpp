/*
 * The multicast groups each IPv4 socket joined, with the socket's own
 * source filter per group: joins and leaves, per-source changes and
 * whole filters pushed into the device groups' merged state, the
 * filters read back, and the per-datagram filter check of UDP.
 *
 * Lists change under rtnl_mutex; the receive path reads them under RCU,
 * so records and source lists are freed after a grace period.
 */
#include <net/igmp.h>
#include <net/inet_sock.h>
#include <net/inetdevice.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// The cap is per socket, over all its interfaces and groups: ip_mc_join_group counts the whole
// list and allocates only while the count is below this, so with 20 the twentieth join succeeds
// and the twenty-first gets -ENOBUFS.
int sysctl_igmp_max_memberships = 20;
// Applied when ip_mc_source adds one source: a filter already holding this many refuses another
// with -ENOBUFS.
int sysctl_igmp_max_msf = 10;

namespace {

/* Frees after a grace period what the receive path may still be reading, uncharging it now. */
template <typename T> void free_rcu(rcu_callback *head) { kfree(container_of(head, T, rcu)); }

template <typename T> void sock_kfree_deferred(sock *sk, T *obj, unsigned size)
{
	// The size must equal what was charged at allocation, or the socket's option memory count
	// drifts. Source lists therefore pass IP_SFLSIZE of sl_max, not of sl_count, which may be
	// smaller.
	__atomic_sub_fetch(&sk->omem_alloc, (int)size, __ATOMIC_RELAXED);
	call_rcu_sched(&obj->rcu, free_rcu<T>);
}

/* The interface of a request: by index, by local address, else by the route to the group. */
in_device *ip_mc_find_dev(net *ns, ip_mreqn *imr)
{
	// An index given by the caller wins outright; address and route are not consulted. Callers
	// hold rtnl_mutex, which the in_device lookups here rely on.
	if (imr->imr_ifindex)
		return inetdev_by_index(ns, imr->imr_ifindex);
	net_device *dev = nullptr;
	if (imr->imr_address) {
		dev = __ip_dev_find(ns, imr->imr_address, false);
		// An address that belongs to no device fails the request instead of falling through to the
		// route lookup.
		if (!dev)
			return nullptr;
	}
	if (!dev) {
		ipv4_flow_key fl4 = {};
		fl4.daddr = imr->imr_multiaddr;
		rtable *rt = ip_route_output_key(ns, &fl4);
		if (!IS_ERR(rt)) {
			dev = rt->dst.dev;
			ip_rt_put(rt);
		}
	}
	if (!dev)
		return nullptr;
	// The resolved index goes back into the request. Callers depend on this: they match and store
	// memberships by imr_ifindex, even if the user named the interface by address or not at all.
	imr->imr_ifindex = dev->ifindex;
	return __in_dev_get_rtnl(dev);
}

// A membership is identified by group and interface together, so one socket may hold the same
// group on several interfaces, each with its own filter. The caller must hold rtnl_mutex, as the
// walk uses plain loads.
ip_mc_socklist *find_membership(inet_sock *inet, __be32 group, int ifindex)
{
	for (ip_mc_socklist *pmc = inet->mc_list; pmc; pmc = pmc->next)
		if (pmc->multi.imr_multiaddr == group && pmc->multi.imr_ifindex == ifindex)
			return pmc;
	return nullptr;
}

/* How many of the record's sources fit the caller's room; numsrc becomes the full count. */
unsigned copy_count(const ip_sf_socklist *psl, u32 *numsrc)
{
	unsigned count = psl ? psl->sl_count : 0;
	// With 5 sources stored and room for 3, this returns 3 and sets numsrc to 5, so the caller can
	// tell that the list was cut short. A null list counts as empty.
	unsigned copycount = count < *numsrc ? count : *numsrc;
	*numsrc = count;
	return copycount;
}

/* Takes the record's filter off the device group, with its list. */
int ip_mc_leave_src(sock *sk, ip_mc_socklist *iml, in_device *in_dev)
{
	ip_sf_socklist *psf = iml->sflist;
	// Without a list the filter still counts by its mode on the device group, so that mode has to
	// be withdrawn even though no sources are named.
	if (!psf)
		return ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr, (int)iml->sfmode, 0, nullptr, 0);
	int err = ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr, (int)iml->sfmode, (int)psf->sl_count,
				psf->sl_addr, 0);
	rcu_assign_pointer(iml->sflist, nullptr);
	sock_kfree_deferred(sk, psf, IP_SFLSIZE(psf->sl_max));
	return err;
}

} // namespace

// Adds a membership for one group on one interface. Fails with -EINVAL for a non-multicast
// address, -ENODEV if no interface is found, -EADDRINUSE if already joined there, and -ENOBUFS at
// the limit or when allocation fails.
int ip_mc_join_group(sock *sk, ip_mreqn *imr)
{
	__be32 addr = imr->imr_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	inet_sock *inet = inet_sk(sk);
	rtnl_lock();
	int err = -ENODEV;
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), imr);
	if (in_dev) {
		err = -EADDRINUSE;
		int count = 0;
		ip_mc_socklist *i;
		for (i = inet->mc_list; i; i = i->next, count++)
			if (i->multi.imr_multiaddr == addr && i->multi.imr_ifindex == imr->imr_ifindex)
				break;
		// Only a walk that reached the end gets here, so count is now the length of the whole
		// list.
		if (!i) {
			err = -ENOBUFS;
			ip_mc_socklist *iml = nullptr;
			if (count < sysctl_igmp_max_memberships)
				iml = static_cast<ip_mc_socklist *>(sock_kmalloc(sk, sizeof(ip_mc_socklist), GFP_KERNEL));
			if (iml) {
				iml->multi = *imr;
				// Excluding nothing means accepting every source, the state of a plain join until
				// a filter is set.
				iml->sfmode = MCAST_EXCLUDE;
				iml->sflist = nullptr;
				iml->next = inet->mc_list;
				// The record is published only after all its fields, next included, are set,
				// because ip_mc_sf_allow may follow the pointer at once without the mutex.
				rcu_assign_pointer(inet->mc_list, iml);
				ip_mc_inc_group(in_dev, addr);
				err = 0;
			}
		}
	}
	rtnl_unlock();
	return err;
}

int ip_mc_leave_group(sock *sk, ip_mreqn *imr)
{
	inet_sock *inet = inet_sk(sk);
	__be32 group = imr->imr_multiaddr;
	rtnl_lock();
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), imr);
	// Read after ip_mc_find_dev, which may have filled it in. It can be set while in_dev is null,
	// when the device has gone; the membership is then still found and removed, and only the
	// device group's count is left alone.
	int ifindex = imr->imr_ifindex;
	ip_mc_socklist *iml;
	// imlp points at the link leading to the current record, so unlinking the head and unlinking a
	// later record are the same store.
	for (ip_mc_socklist **imlp = &inet->mc_list; (iml = *imlp) != nullptr; imlp = &iml->next) {
		if (iml->multi.imr_multiaddr != group)
			continue;
		if (ifindex) {
			if (iml->multi.imr_ifindex != ifindex)
				continue;
		} else if (imr->imr_address && imr->imr_address != iml->multi.imr_address) {
			continue;
		}
		ip_mc_leave_src(sk, iml, in_dev);
		rcu_assign_pointer(*imlp, iml->next);
		if (in_dev)
			ip_mc_dec_group(in_dev, group);
		rtnl_unlock();
		sock_kfree_deferred(sk, iml, sizeof(*iml));
		return 0;
	}
	rtnl_unlock();
	// Reached when no record matched: the interface exists but the group was not joined on it, or
	// there is no interface.
	return in_dev ? -EADDRNOTAVAIL : -ENODEV;
}

// Adds (add nonzero) or removes one source in a joined group's filter. omode must agree with the
// filter's mode unless the socket has no source list yet, in which case the mode is switched
// first.
int ip_mc_source(int add, int omode, sock *sk, ip_mreq_source *mreqs, int ifindex)
{
	__be32 addr = mreqs->imr_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	inet_sock *inet = inet_sk(sk);
	ip_mreqn imr = {addr, mreqs->imr_interface, ifindex};
	bool leavegroup = false;
	int err;
	rtnl_lock();
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), &imr);
	ip_mc_socklist *pmc = in_dev ? find_membership(inet, addr, imr.imr_ifindex) : nullptr;
	ip_sf_socklist *psl;
	unsigned i;
	if (!in_dev) {
		err = -ENODEV;
		goto done;
	}
	if (!pmc) {
		err = -EINVAL; /* a join comes first */
		goto done;
	}
	if (pmc->sflist) {
		if (pmc->sfmode != (unsigned)omode) {
			err = -EINVAL;
			goto done;
		}
	} else if (pmc->sfmode != (unsigned)omode) {
		/* An empty filter may change its mode. */
		ip_mc_add_src(in_dev, &addr, omode, 0, nullptr, 0);
		// The new mode is counted on the device group before the old one is withdrawn, so the
		// socket is represented there throughout the switch.
		ip_mc_del_src(in_dev, &addr, (int)pmc->sfmode, 0, nullptr, 0);
		pmc->sfmode = (unsigned)omode;
	}
	psl = pmc->sflist;
	if (!add) {
		err = -EADDRNOTAVAIL;
		if (!psl)
			goto done;
		for (i = 0; i < psl->sl_count; i++)
			if (psl->sl_addr[i] == mreqs->imr_sourceaddr)
				break;
		if (i == psl->sl_count)
			goto done;
		/* Include nothing: that is leaving. */
		if (psl->sl_count == 1 && omode == (int)MCAST_INCLUDE) {
			// Only noted here: ip_mc_leave_group takes rtnl_mutex itself, and calling it before
			// the unlock would deadlock. imr already carries the resolved index, so it leaves on
			// the same interface.
			leavegroup = true;
			goto done;
		}
		// The last argument is 1 for a change of a single source, and 0 where a whole filter or a
		// mode is added or withdrawn.
		ip_mc_del_src(in_dev, &addr, omode, 1, &mreqs->imr_sourceaddr, 1);
		for (unsigned j = i + 1; j < psl->sl_count; j++)
			psl->sl_addr[j - 1] = psl->sl_addr[j];
		psl->sl_count--;
		err = 0;
		goto done;
	}
	if (psl && psl->sl_count >= (unsigned)sysctl_igmp_max_msf) {
		err = -ENOBUFS;
		goto done;
	}
	// No list yet, or a full one: allocate a list with IP_SFBLOCK more slots and carry the old
	// entries over.
	if (!psl || psl->sl_count == psl->sl_max) {
		unsigned count = IP_SFBLOCK + (psl ? psl->sl_max : 0);
		auto *newpsl = static_cast<ip_sf_socklist *>(sock_kmalloc(sk, (int)IP_SFLSIZE(count), GFP_KERNEL));
		if (!newpsl) {
			err = -ENOBUFS;
			goto done;
		}
		newpsl->sl_max = count;
		// This is the old capacity, which equals the old count because a list grows only when
		// full; for a first list it is 0.
		newpsl->sl_count = count - IP_SFBLOCK;
		if (psl) {
			memcpy(newpsl->sl_addr, psl->sl_addr, psl->sl_count * 4);
			sock_kfree_deferred(sk, psl, IP_SFLSIZE(psl->sl_max));
		}
		rcu_assign_pointer(pmc->sflist, newpsl);
		psl = newpsl;
	}
	for (i = 0; i < psl->sl_count; i++)
		if (psl->sl_addr[i] == mreqs->imr_sourceaddr)
			break;
	// A source already listed is an error, and the device group is not told of it a second time.
	if (i < psl->sl_count) {
		err = -EADDRNOTAVAIL;
		goto done;
	}
	psl->sl_addr[psl->sl_count++] = mreqs->imr_sourceaddr;
	ip_mc_add_src(in_dev, &addr, omode, 1, &mreqs->imr_sourceaddr, 1);
	err = 0;
done:
	rtnl_unlock();
	if (leavegroup)
		return ip_mc_leave_group(sk, &imr);
	return err;
}

// Replaces the socket's whole filter for a joined group, mode and sources together.
int ip_mc_msfilter(sock *sk, ip_msfilter *msf, int ifindex)
{
	__be32 addr = msf->imsf_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	if (msf->imsf_fmode != MCAST_INCLUDE && msf->imsf_fmode != MCAST_EXCLUDE)
		return -EINVAL;
	inet_sock *inet = inet_sk(sk);
	ip_mreqn imr = {addr, msf->imsf_interface, ifindex};
	bool leavegroup = false;
	int err = 0;
	rtnl_lock();
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), &imr);
	ip_mc_socklist *pmc = nullptr;
	ip_sf_socklist *newpsl = nullptr, *psl;
	if (!in_dev) {
		err = -ENODEV;
		goto done;
	}
	// Including no source is a leave, decided before the membership lookup. A socket that never
	// joined thus gets -EADDRNOTAVAIL from ip_mc_leave_group, where other filters give -EINVAL.
	if (msf->imsf_fmode == MCAST_INCLUDE && msf->imsf_numsrc == 0) {
		leavegroup = true;
		goto done;
	}
	pmc = find_membership(inet, addr, imr.imr_ifindex);
	if (!pmc) {
		err = -EINVAL;
		goto done;
	}
	if (msf->imsf_numsrc) {
		newpsl = static_cast<ip_sf_socklist *>(sock_kmalloc(sk, (int)IP_SFLSIZE(msf->imsf_numsrc), GFP_KERNEL));
		if (!newpsl) {
			err = -ENOBUFS;
			goto done;
		}
		newpsl->sl_max = newpsl->sl_count = msf->imsf_numsrc;
		memcpy(newpsl->sl_addr, msf->imsf_slist, msf->imsf_numsrc * 4);
		// The new filter is added before the old one is taken off, so a failure here leaves the
		// previous filter in force.
		err = ip_mc_add_src(in_dev, &addr, (int)msf->imsf_fmode, (int)newpsl->sl_count, newpsl->sl_addr, 0);
		if (err) {
			// The list was never published, so no reader can hold it and it is freed at once.
			sock_kfree_s(sk, newpsl, (int)IP_SFLSIZE(newpsl->sl_max));
			goto done;
		}
	} else {
		ip_mc_add_src(in_dev, &addr, (int)msf->imsf_fmode, 0, nullptr, 0);
	}
	psl = pmc->sflist;
	if (psl) {
		ip_mc_del_src(in_dev, &addr, (int)pmc->sfmode, (int)psl->sl_count, psl->sl_addr, 0);
		sock_kfree_deferred(sk, psl, IP_SFLSIZE(psl->sl_max));
	} else {
		ip_mc_del_src(in_dev, &addr, (int)pmc->sfmode, 0, nullptr, 0);
	}
	// Stays null when the request named no sources, which here means excluding nothing.
	rcu_assign_pointer(pmc->sflist, newpsl);
	pmc->sfmode = msf->imsf_fmode;
	err = 0;
done:
	rtnl_unlock();
	if (leavegroup)
		err = ip_mc_leave_group(sk, &imr);
	return err;
}

/*
 * As many sources are copied as the caller's header asks room for, as
 * callers have always relied on; only their own buffer is at stake.
 */
int ip_mc_msfget(sock *sk, ip_msfilter *msf, ip_msfilter *optval, int *optlen)
{
	__be32 addr = msf->imsf_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	// The request carries no index, so the interface comes from its address or, failing that, from
	// the route to the group.
	ip_mreqn imr = {addr, msf->imsf_interface, 0};
	int err = -ENODEV;
	rtnl_lock();
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), &imr);
	if (in_dev) {
		err = -EADDRNOTAVAIL;
		ip_mc_socklist *pmc = find_membership(inet_sk(sk), addr, imr.imr_ifindex);
		if (pmc) {
			ip_sf_socklist *psl = pmc->sflist;
			unsigned copycount = copy_count(psl, &msf->imsf_numsrc);
			msf->imsf_fmode = pmc->sfmode;
			err = 0;
			// The length covers only the sources copied, while the header carries the full count.
			// rtnl_mutex stays held across the copies so that psl cannot be replaced meanwhile.
			if (user_write_value((int)IP_MSFILTER_SIZE(copycount), optlen) ||
			    user_write_block(optval, msf, IP_MSFILTER_SIZE(0)) ||
			    (copycount && user_write_block(optval->imsf_slist, psl->sl_addr, copycount * 4)))
				err = -EFAULT;
		}
	}
	rtnl_unlock();
	return err;
}

int ip_mc_gsfget(sock *sk, group_filter *gsf, group_filter *optval, int *optlen)
{
	if (ss_family_of(gsf->gf_group) != 2)
		return -EINVAL;
	__be32 addr = ss_in_addr(gsf->gf_group);
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	int err = -EADDRNOTAVAIL;
	rtnl_lock();
	// The index is matched as given, with no lookup by address or route, so the caller must name
	// the interface on which the group was joined.
	ip_mc_socklist *pmc = find_membership(inet_sk(sk), addr, (int)gsf->gf_interface);
	if (pmc) {
		ip_sf_socklist *psl = pmc->sflist;
		unsigned copycount = copy_count(psl, &gsf->gf_numsrc);
		gsf->gf_fmode = pmc->sfmode;
		err = 0;
		if (user_write_value((int)GROUP_FILTER_SIZE(copycount), optlen) ||
		    user_write_block(optval, gsf, GROUP_FILTER_SIZE(0)))
			err = -EFAULT;
		for (unsigned i = 0; !err && i < copycount; i++) {
			sockaddr_storage ss;
			ss_set_in(ss, psl->sl_addr[i]);
			if (user_write_block(&optval->gf_slist[i], &ss, sizeof(ss)))
				err = -EFAULT;
		}
	}
	rtnl_unlock();
	return err;
}

// Returns nonzero if the datagram may be delivered to this socket. Unicast destinations always
// pass; dif is the interface index compared with the membership's.
int ip_mc_sf_allow(sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif)
{
	if (!ipv4_is_multicast(loc_addr))
		return 1;
	inet_sock *inet = inet_sk(sk);
	int ret;
	rcu_read_lock();
	ip_mc_socklist *pmc;
	for (pmc = rcu_dereference(inet->mc_list); pmc; pmc = rcu_dereference(pmc->next))
		if (pmc->multi.imr_multiaddr == loc_addr && pmc->multi.imr_ifindex == dif)
			break;
	if (!pmc) {
		// For a group not joined on this interface, the socket's mc_all setting decides.
		ret = inet->mc_all;
	} else if (ip_sf_socklist *psl = rcu_dereference(pmc->sflist)) {
		unsigned i;
		for (i = 0; i < psl->sl_count; i++)
			if (psl->sl_addr[i] == rmt_addr)
				break;
		bool listed = i < psl->sl_count;
		// With S1 as the only entry, include mode passes S1 and drops S2; exclude mode drops S1
		// and passes S2.
		ret = pmc->sfmode == MCAST_INCLUDE ? listed : !listed;
	} else {
		// An empty exclude filter passes everything and an empty include filter nothing. The
		// latter can arise when ip_mc_source switches the mode and then fails to allocate the
		// first list.
		ret = pmc->sfmode == MCAST_EXCLUDE;
	}
	rcu_read_unlock();
	return ret;
}

// Gives up all of the socket's memberships, undoing each join on its device group.
void ip_mc_drop_socket(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	if (!inet->mc_list)
		return;
	rtnl_lock();
	while (ip_mc_socklist *iml = inet->mc_list) {
		// Each record is unlinked from the head before its filter is withdrawn, so the loop ends
		// when the list is empty.
		rcu_assign_pointer(inet->mc_list, iml->next);
		// Null if the device has gone; the record is still released, but there is no group count
		// to drop.
		in_device *in_dev = inetdev_by_index(sock_net(sk), iml->multi.imr_ifindex);
		ip_mc_leave_src(sk, iml, in_dev);
		if (in_dev)
			ip_mc_dec_group(in_dev, iml->multi.imr_multiaddr);
		sock_kfree_deferred(sk, iml, sizeof(*iml));
	}
	rtnl_unlock();
}

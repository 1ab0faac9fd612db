/*
 * Interface addresses and a device's IPv4 state. Each device that
 * carries IPv4 has an in_device with its address list: primaries first,
 * by decreasing scope value, then secondaries (addresses inside a
 * primary's subnet) in insertion order. Every address is also in one
 * global hash by local address. Changes run under rtnl_mutex and are
 * announced first by an address message, then on inetaddr_chain, which
 * the FIB follows; readers walk the lists without locks and freed
 * records wait for a grace period.
 */
#include <net/inetdevice.h>

#include "devinet_internal.h"

#include <net/arp.h>
#include <net/igmp.h>
#include <net/ip_fib.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <qarno/bug.h>
#include <qarno/if_ether.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

namespace {

/* Redirects accepted, sent and checked, media shared; "default" also takes source routes. */
constexpr ipv4_devconf devconf_defaults(bool dflt)
{
	// Settings are numbered from 1 but the array starts at 0, hence the - 1 in each index. Entries
	// not named here stay 0.
	ipv4_devconf c = {};
	c.data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1] = 1;
	c.data[IPV4_DEVCONF_SEND_REDIRECTS - 1] = 1;
	c.data[IPV4_DEVCONF_SECURE_REDIRECTS - 1] = 1;
	c.data[IPV4_DEVCONF_SHARED_MEDIA - 1] = 1;
	c.data[IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE - 1] = dflt;
	return c;
}

} // namespace

constinit ipv4_devconf ipv4_devconf_all = devconf_defaults(false);
constinit ipv4_devconf ipv4_devconf_dflt = devconf_defaults(true);
constinit delayed_work check_lifetime_work;

namespace {

constexpr unsigned IN4_ADDR_HSIZE_SHIFT = 8;
constexpr unsigned IN4_ADDR_HSIZE = 1u << IN4_ADDR_HSIZE_SHIFT;
constinit hlist_head inet_addr_lst[IN4_ADDR_HSIZE];

/* A device too small for a header and eight bytes of data carries no IPv4. */
constexpr unsigned IPV4_MIN_DEV_MTU = 68;

/* Lifetimes above this many seconds are cut to it (2^31 / HZ). */
constexpr u32 LIFETIME_CAP = 0x7FFFFFFFu / HZ;
constexpr unsigned long ADDR_CHECK_FREQUENCY = 120 * HZ;
// Added to an age before it is divided by HZ, so that a run slightly ahead of time still counts
// the second as over. With HZ at 1000 this is 20, and 9990 elapsed jiffies give (9990 + 20) / 1000
// = 10 seconds.
constexpr unsigned long ADDRCONF_TIMER_FUZZ_MINUS = HZ > 50 ? HZ / 50 : 1;
constexpr unsigned long ADDRCONF_TIMER_FUZZ = HZ / 4;
constexpr unsigned long ADDRCONF_TIMER_FUZZ_MAX = HZ;

constexpr unsigned long NETDEV_PRE_TYPE_CHANGE = 14;
constexpr unsigned long NETDEV_POST_TYPE_CHANGE = 15;

BLOCKING_NOTIFIER_HEAD(inetaddr_chain);

// Keeps the top 8 bits of the 32-bit product (a shift by 24), so the result is a valid index into
// the 256 buckets.
u32 inet_addr_hash(__be32 addr)
{
	return ((u32)addr * 0x9E370001u) >> (32 - IN4_ADDR_HSIZE_SHIFT);
}

void inet_hash_insert(in_ifaddr *ifa)
{
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	hlist_add_head(&ifa->hash, &inet_addr_lst[inet_addr_hash(ifa->ifa_local)]);
}

void inet_hash_remove(in_ifaddr *ifa)
{
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	hlist_del_init(&ifa->hash);
}

// Runs after the grace period. An address owns a reference to its in_device and gives it back
// here; one that was never tied to a device has none to put.
void inet_rcu_free_ifa(rcu_callback *head)
{
	in_ifaddr *ifa = container_of(head, in_ifaddr, rcu_head);
	if (ifa->ifa_dev)
		in_dev_put(ifa->ifa_dev);
	kfree(ifa);
}

void in_dev_rcu_put(rcu_callback *head) { in_dev_put(container_of(head, in_device, rcu_head)); }

// Takes IPv4 off a device. dead has to be set before the last reference goes, since
// in_dev_finish_destroy frees just records marked so. The reference taken in inetdev_init is
// dropped through RCU, because readers may still hold the old dev->ip_ptr.
void inetdev_destroy(in_device *in_dev)
{
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	net_device *dev = in_dev->dev;
	in_dev->dead = 1;
	ip_mc_destroy_dev(in_dev);
	in_ifaddr *ifa;
	// The head is read afresh each round, because one deletion can also remove secondaries or
	// promote one to primary. destroy is 0, so the record is freed here.
	while ((ifa = in_dev->ifa_list) != nullptr) {
		inet_del_ifa(in_dev, &in_dev->ifa_list, 0);
		inet_free_ifa(ifa);
	}
	rcu_assign_pointer(dev->ip_ptr, nullptr);
	devinet_sysctl_unregister(in_dev);
	neigh_sysctl_unregister(in_dev->arp_parms);
	neigh_parms_release(&arp_tbl, in_dev->arp_parms);
	arp_ifdown(dev);
	call_rcu_sched(&in_dev->rcu_head, in_dev_rcu_put);
}

/* Deletes addresses whose valid lifetime ran out and deprecates those past their preferred one. */
void check_lifetime(work_item *)
{
	// Both passes use this one reading of the clock, so what the first finds due is still due in
	// the second. next starts at the longest pause, about two minutes, and is then lowered to the
	// earliest deadline found.
	unsigned long now = jiffies, next = round_jiffies_up(now + ADDR_CHECK_FREQUENCY);

	for (unsigned i = 0; i < IN4_ADDR_HSIZE; i++) {
		// The first pass just notes whether the chain needs work. rtnl_lock can sleep, so it is
		// taken after the read section has ended, and not at all for a chain with nothing due.
		bool change_needed = false;
		rcu_read_lock();
		for (hlist_node *pos = inet_addr_lst[i].first; pos; pos = pos->next) {
			in_ifaddr *ifa = hlist_entry(pos, in_ifaddr, hash);
			if (ifa->ifa_flags & IFA_F_PERMANENT)
				continue;
			unsigned long age = (now - ifa->ifa_tstamp + ADDRCONF_TIMER_FUZZ_MINUS) / HZ;
			if (ifa->ifa_valid_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_valid_lft) {
				change_needed = true;
			} else if (ifa->ifa_preferred_lft == INFINITY_LIFE_TIME) {
				continue;
			} else if (age >= ifa->ifa_preferred_lft) {
				// Past its preferred lifetime, an address next matters when its valid one ends:
				// with 60 seconds preferred and 100 valid, a run at age 70 asks for another in 30
				// seconds.
				if (time_before(ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ, next))
					next = ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ;
				if (!(ifa->ifa_flags & IFA_F_DEPRECATED))
					change_needed = true;
			} else if (time_before(ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ, next)) {
				next = ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ;
			}
		}
		rcu_read_unlock();
		if (!change_needed)
			continue;
		rtnl_lock();
		/*
		 * A deletion may take other entries of this chain with it (its
		 * secondaries, or whatever a notifier removes) and sleep past
		 * their grace period, so no entry is kept across one: the walk
		 * starts the chain again (what it deleted or deprecated is not
		 * seen twice).
		 */
	restart:
		for (hlist_node *pos = inet_addr_lst[i].first; pos; pos = pos->next) {
			in_ifaddr *ifa = hlist_entry(pos, in_ifaddr, hash);
			if (ifa->ifa_flags & IFA_F_PERMANENT)
				continue;
			unsigned long age = (now - ifa->ifa_tstamp + ADDRCONF_TIMER_FUZZ_MINUS) / HZ;
			if (ifa->ifa_valid_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_valid_lft) {
				// Deletion needs the pointer that links to the entry, so the device's list is
				// searched for it. An entry not found there is left alone.
				in_ifaddr **ifap = &ifa->ifa_dev->ifa_list;
				while (*ifap && *ifap != ifa)
					ifap = &(*ifap)->ifa_next;
				if (*ifap) {
					inet_del_ifa(ifa->ifa_dev, ifap, 1);
					goto restart;
				}
			} else if (ifa->ifa_preferred_lft != INFINITY_LIFE_TIME && age >= ifa->ifa_preferred_lft &&
				   !(ifa->ifa_flags & IFA_F_DEPRECATED)) {
				ifa->ifa_flags |= IFA_F_DEPRECATED;
				rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
			}
		}
		rtnl_unlock();
	}

	unsigned long next_sec = round_jiffies_up(next);
	unsigned long next_sched = next;
	/* A whole second when that is close enough, so that runs gather. */
	if (time_before(next_sec, next + ADDRCONF_TIMER_FUZZ))
		next_sched = next_sec;
	// The walk may have waited for rtnl_mutex, so the clock is read again. The floor of one second
	// ahead also keeps the unsigned next_sched - now from wrapping when a deadline has already
	// passed.
	now = jiffies;
	if (time_before(next_sched, now + ADDRCONF_TIMER_FUZZ_MAX))
		next_sched = now + ADDRCONF_TIMER_FUZZ_MAX;
	queue_delayed_work(system_wq, &check_lifetime_work, next_sched - now);
}

/* The source address of one device for dst, or 0. */
__be32 confirm_addr_indev(in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	// addr is the first candidate whose scope fits, and same says that a subnet matching both
	// local and dst was found. They may come from different entries, and the result is nonzero
	// only when both are set. A local or dst of 0 matches anything.
	bool same = false;
	__be32 addr = 0;
	for_ifa(in_dev) {
		if (!addr && (local == ifa->ifa_local || !local) && ifa->ifa_scope <= scope) {
			addr = ifa->ifa_local;
			if (same)
				break;
		}
		if (!same) {
			same = (!local || inet_ifa_match(local, ifa)) && (!dst || inet_ifa_match(dst, ifa));
			if (same && addr) {
				// A given local address may not be swapped for another, and without dst there is
				// no subnet to prefer, so the candidate stands.
				if (local || !dst)
					break;
				if (inet_ifa_match(addr, ifa))
					break;
				if (ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					break;
				}
				/* Look on for a larger subnet that holds the candidate. */
				same = false;
			}
		}
	}
	return same ? addr : 0;
}

bool inetdev_valid_mtu(unsigned mtu) { return mtu >= IPV4_MIN_DEV_MTU; }

void inetdev_send_gratuitous_arp(net_device *dev, in_device *in_dev)
{
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
		arp_send(ARPOP_REQUEST, ETH_P_ARP, ifa->ifa_local, dev, ifa->ifa_local, nullptr, dev->dev_addr, nullptr);
}

/* The first label takes the name; later ones keep their suffix, or get their place in the list. */
void inetdev_changename(net_device *dev, in_device *in_dev)
{
	int named = 0;
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		char old[IFNAMSIZ];
		memcpy(old, ifa->ifa_label, IFNAMSIZ);
		memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		if (named++ != 0) {
			char num[IFNAMSIZ];
			const char *dot = strchr(old, ':');
			// named has already been raised, so the second address in the list gets ":2" when its
			// old label had no suffix.
			if (!dot) {
				snprintf(num, sizeof(num), ":%d", named);
				dot = num;
			}
			size_t dlen = strlen(dot);
			// The label must hold the suffix and its end byte, so a long name loses its tail. With
			// IFNAMSIZ 16, a 14-character name and ":2", the suffix is written at index 13, over
			// the last character of the name.
			if (dlen + strlen(dev->name) < IFNAMSIZ)
				strcat(ifa->ifa_label, dot);
			else
				memcpy(ifa->ifa_label + (IFNAMSIZ - dlen - 1), dot, dlen + 1);
		}
		rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
	}
}

int inetdev_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = static_cast<net_device *>(ptr);
	in_device *in_dev = __in_dev_get_rtnl(dev);

	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	// Without IPv4 state, registration creates it, and so does an MTU change to a large enough
	// value, which brings back what a too small MTU had removed. Other events have nothing to act
	// on.
	if (!in_dev) {
		if (event == NETDEV_REGISTER) {
			in_dev = inetdev_init(dev);
			if (!in_dev)
				return notifier_from_errno(-ENOMEM);
			if (dev->flags & IFF_LOOPBACK) {
				IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_NOXFRM, 1);
				IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_NOPOLICY, 1);
			}
		} else if (event == NETDEV_CHANGEMTU && inetdev_valid_mtu(dev->mtu)) {
			inetdev_init(dev);
		}
		return NOTIFY_DONE;
	}

	switch (event) {
	case NETDEV_REGISTER:
		rcu_assign_pointer(dev->ip_ptr, nullptr);
		break;
	case NETDEV_UP:
		if (!inetdev_valid_mtu(dev->mtu))
			break;
		if (dev->flags & IFF_LOOPBACK) {
			in_ifaddr *ifa = inet_alloc_ifa();
			if (ifa) {
				ifa->ifa_local = ifa->ifa_address = htonl(0x7F000001);
				ifa->ifa_prefixlen = 8;
				ifa->ifa_mask = inet_make_mask(8);
				// This reference belongs to the address and is returned in inet_rcu_free_ifa, also
				// when the insertion is refused.
				in_dev_hold(in_dev);
				ifa->ifa_dev = in_dev;
				ifa->ifa_scope = RT_SCOPE_HOST;
				memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
				set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
				inet_insert_ifa(ifa);
			}
		}
		ip_mc_up(in_dev);
		[[fallthrough]];
	case NETDEV_CHANGEADDR:
		// Coming up or changing the hardware address announces the addresses just where this
		// setting asks for it. NETDEV_NOTIFY_PEERS enters below the test and sends regardless.
		if (!IN_DEV_ARP_NOTIFY(in_dev))
			break;
		[[fallthrough]];
	case NETDEV_NOTIFY_PEERS:
		inetdev_send_gratuitous_arp(dev, in_dev);
		break;
	case NETDEV_DOWN:
		ip_mc_down(in_dev);
		break;
	case NETDEV_PRE_TYPE_CHANGE:
		ip_mc_unmap(in_dev);
		break;
	case NETDEV_POST_TYPE_CHANGE:
		ip_mc_remap(in_dev);
		break;
	case NETDEV_CHANGEMTU:
		if (inetdev_valid_mtu(dev->mtu))
			break;
		/* Too small for IPv4: the state goes. */
		[[fallthrough]];
	case NETDEV_UNREGISTER:
		inetdev_destroy(in_dev);
		break;
	case NETDEV_CHANGENAME:
		// The sysctl directories carry the device name, so both sets are removed and registered
		// again under the new one.
		inetdev_changename(dev, in_dev);
		devinet_sysctl_unregister(in_dev);
		neigh_sysctl_unregister(in_dev->arp_parms);
		neigh_sysctl_register(dev, in_dev->arp_parms, "ipv4", nullptr);
		devinet_sysctl_register(in_dev);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block ip_netdev_notifier = { .notifier_call = inetdev_event, .next = nullptr, .priority = 0 };

} // namespace

// Returns the state with a reference that the caller must put, or null. The hold is taken inside
// the read section, while the pointer just read is still protected.
in_device *in_dev_get(const net_device *dev)
{
	rcu_read_lock();
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev)
		in_dev_hold(in_dev);
	rcu_read_unlock();
	return in_dev;
}

// Ends the life of an in_device: both lists should be empty by now, and the device reference from
// inetdev_init is returned. A record not marked dead is reported and left allocated, since
// something may still use it.
void in_dev_finish_destroy(in_device *idev)
{
	net_device *dev = idev->dev;
	WARN_ON_AT(idev->ifa_list, "net/ipv4/devinet.c", __LINE__);
	WARN_ON_AT(idev->mc_list, "net/ipv4/devinet.c", __LINE__);
	dev_put(dev);
	if (!idev->dead)
		pr_err("Freeing alive in_device %p\n", idev);
	else
		kfree(idev);
}

void ipv4_devconf_setall(in_device *idev) { idev->cnf.state = (1u << IPV4_DEVCONF_MAX) - 1; }

in_ifaddr *inet_alloc_ifa() { return (in_ifaddr *)kmalloc(sizeof(in_ifaddr), GFP_KERNEL | __GFP_ZERO); }

void inet_free_ifa(in_ifaddr *ifa) { call_rcu_sched(&ifa->rcu_head, inet_rcu_free_ifa); }

// Builds the state from a copy of the current defaults and publishes it last. Both allocations
// come before any reference is taken here, so a failure just frees the record and returns null.
// The record holds dev, and the hold on in_dev stands for the pointer in dev->ip_ptr.
in_device *inetdev_init(net_device *dev)
{
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	in_device *in_dev = (in_device *)kmalloc(sizeof(in_device), GFP_KERNEL | __GFP_ZERO);
	if (!in_dev)
		return nullptr;
	in_dev->cnf = ipv4_devconf_dflt;
	// The struct copy brought along the pointer kept by the defaults; the new record starts
	// without one until its own entries are registered.
	in_dev->cnf.sysctl = nullptr;
	in_dev->dev = dev;
	in_dev->arp_parms = neigh_parms_alloc(dev, &arp_tbl);
	if (!in_dev->arp_parms) {
		kfree(in_dev);
		return nullptr;
	}
	if (IPV4_DEVCONF(in_dev->cnf, IPV4_DEVCONF_FORWARDING))
		dev_disable_lro(dev);
	dev_hold(dev);
	in_dev_hold(in_dev);
	neigh_sysctl_register(dev, in_dev->arp_parms, "ipv4", nullptr);
	devinet_sysctl_register(in_dev);
	ip_mc_init_dev(in_dev);
	if (dev->flags & IFF_UP)
		ip_mc_up(in_dev);
	/* Packets may arrive from the moment the pointer is set. */
	rcu_assign_pointer(dev->ip_ptr, in_dev);
	return in_dev;
}

// Takes over ifa whatever the outcome: it is either linked or freed, so callers must not free it
// after an error. ifa_dev must be set, with its reference held. A local address of 0 is dropped
// and still returns 0; the same address in the same subnet gives -EEXIST, and a different scope
// within one subnet gives -EINVAL.
int __inet_insert_ifa(in_ifaddr *ifa, nlmsg_header *nlh, u32 portid)
{
	in_device *in_dev = ifa->ifa_dev;
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);

	if (!ifa->ifa_local) {
		inet_free_ifa(ifa);
		return 0;
	}
	ifa->ifa_flags &= (u8)~IFA_F_SECONDARY;
	in_ifaddr **last_primary = &in_dev->ifa_list;
	in_ifaddr **ifap, *ifa1;
	for (ifap = &in_dev->ifa_list; (ifa1 = *ifap) != nullptr; ifap = &ifa1->ifa_next) {
		// Moves the insertion point behind primaries of equal or larger scope value. A host
		// address (254) therefore goes ahead of a universe one (0), and equal scopes keep their
		// order of arrival.
		if (!(ifa1->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= ifa1->ifa_scope)
			last_primary = &ifa1->ifa_next;
		if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa)) {
			if (ifa1->ifa_local == ifa->ifa_local) {
				inet_free_ifa(ifa);
				return -EEXIST;
			}
			if (ifa1->ifa_scope != ifa->ifa_scope) {
				inet_free_ifa(ifa);
				return -EINVAL;
			}
			ifa->ifa_flags |= IFA_F_SECONDARY;
		}
	}
	if (!(ifa->ifa_flags & IFA_F_SECONDARY)) {
		prandom_seed((u32)ifa->ifa_local);
		ifap = last_primary;
	}
	// ifa_next must be set before the address is published, since a lockless reader may follow it
	// at once.
	ifa->ifa_next = *ifap;
	rcu_assign_pointer(*ifap, ifa);
	inet_hash_insert(ifa);

	// The pending run was timed without this address and may come too late for it, so the check
	// runs now and works out its next time anew.
	cancel_delayed_work(&check_lifetime_work);
	queue_delayed_work(system_wq, &check_lifetime_work, 0);

	/* The message goes first, then the FIB and the others hear it. */
	rtmsg_ifa(RTM_NEWADDR, ifa, nlh, portid);
	blocking_notifier_call_chain(&inetaddr_chain, NETDEV_UP_ADDR, ifa);
	return 0;
}

int inet_insert_ifa(in_ifaddr *ifa) { return __inet_insert_ifa(ifa, nullptr, 0); }

// Deletes the address at *ifap and settles those that depend on it. Without promotion its
// secondaries are removed and announced before it; with promotion the first of them takes its
// place as primary. With destroy 0 the record is unlinked but the caller has to free it.
void __inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy, nlmsg_header *nlh, u32 portid)
{
	in_ifaddr *promote = nullptr;
	in_ifaddr *ifa, *ifa1 = *ifap;
	in_ifaddr *last_prim = nullptr;
	in_ifaddr *prev_prom = nullptr;
	bool do_promote = IN_DEV_PROMOTE_SECONDARIES(in_dev);

	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);

	/* 1. The secondaries of a primary go with it, or the first of them is promoted. */
	if (!(ifa1->ifa_flags & IFA_F_SECONDARY)) {
		in_ifaddr **ifap1 = &ifa1->ifa_next;
		while ((ifa = *ifap1) != nullptr) {
			// last_prim marks where a promoted address can be linked without breaking the scope
			// order. prev_prom is the entry before the promoted one; if it stays null, that one
			// directly follows the deleted address and need not move.
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa1->ifa_scope <= ifa->ifa_scope)
				last_prim = ifa;
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) || ifa1->ifa_mask != ifa->ifa_mask ||
			    !inet_ifa_match(ifa1->ifa_address, ifa)) {
				ifap1 = &ifa->ifa_next;
				prev_prom = ifa;
				continue;
			}
			if (!do_promote) {
				inet_hash_remove(ifa);
				*ifap1 = ifa->ifa_next;
				rtmsg_ifa(RTM_DELADDR, ifa, nlh, portid);
				blocking_notifier_call_chain(&inetaddr_chain, NETDEV_DOWN_ADDR, ifa);
				inet_free_ifa(ifa);
			} else {
				promote = ifa;
				break;
			}
		}
	}

	/* Routes of the subnet's addresses go while every address is still listed; they come back with the new primary. */
	for (ifa = promote; ifa; ifa = ifa->ifa_next)
		if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa))
			fib_del_ifaddr(ifa, ifa1);

	/* 2. Unlink it. */
	*ifap = ifa1->ifa_next;
	inet_hash_remove(ifa1);

	/* 3. Announce the deletion. */
	rtmsg_ifa(RTM_DELADDR, ifa1, nlh, portid);
	blocking_notifier_call_chain(&inetaddr_chain, NETDEV_DOWN_ADDR, ifa1);

	if (promote) {
		// Saved before the relinking changes promote->ifa_next: the subnet's other secondaries
		// stand behind the old position, and the last loop must reach them to restore their
		// routes.
		in_ifaddr *next_sec = promote->ifa_next;
		// Take the list A, B, b2, a2, where a2 is a secondary of A, b2 one of B, and A and B share
		// a scope. Deleting A leaves prev_prom at b2 and last_prim at B, so a2 is moved behind B
		// and the list becomes B, a2, b2.
		if (prev_prom) {
			prev_prom->ifa_next = promote->ifa_next;
			/*
			 * After the last primary of at least its scope, or where the deleted
			 * address stood when no such primary follows it (the deleted one is
			 * no longer listed to link behind).
			 */
			in_ifaddr **at = last_prim ? &last_prim->ifa_next : ifap;
			promote->ifa_next = *at;
			rcu_assign_pointer(*at, promote);
		}
		promote->ifa_flags &= (u8)~IFA_F_SECONDARY;
		rtmsg_ifa(RTM_NEWADDR, promote, nlh, portid);
		blocking_notifier_call_chain(&inetaddr_chain, NETDEV_UP_ADDR, promote);
		for (ifa = next_sec; ifa; ifa = ifa->ifa_next) {
			if (ifa1->ifa_mask != ifa->ifa_mask || !inet_ifa_match(ifa1->ifa_address, ifa))
				continue;
			fib_add_ifaddr(ifa);
		}
	}
	// Freed at the very end, because the loop above still compares against its mask and address.
	if (destroy)
		inet_free_ifa(ifa1);
}

void inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy) { __inet_del_ifa(in_dev, ifap, destroy, nullptr, 0); }

// Lifetimes are in seconds and count from ifa_tstamp, which each call renews, while ifa_cstamp
// keeps the time of the first. An infinite valid lifetime becomes IFA_F_PERMANENT, which makes
// check_lifetime pass the address over. A preferred lifetime of 0 deprecates it at once.
void set_ifa_lifetime(in_ifaddr *ifa, u32 valid_lft, u32 prefered_lft)
{
	ifa->ifa_flags &= (u8)~(IFA_F_PERMANENT | IFA_F_DEPRECATED);
	unsigned long timeout = addrconf_timeout_fixup(valid_lft, HZ);
	if (addrconf_finite_timeout(timeout))
		ifa->ifa_valid_lft = (u32)timeout;
	else
		ifa->ifa_flags |= IFA_F_PERMANENT;

	timeout = addrconf_timeout_fixup(prefered_lft, HZ);
	if (addrconf_finite_timeout(timeout)) {
		if (timeout == 0)
			ifa->ifa_flags |= IFA_F_DEPRECATED;
		ifa->ifa_preferred_lft = (u32)timeout;
	}
	ifa->ifa_tstamp = jiffies;
	if (!ifa->ifa_cstamp)
		ifa->ifa_cstamp = ifa->ifa_tstamp;
}

// Takes no reference, so the result can be relied on only while the caller itself keeps the state
// in place, for instance by holding rtnl_mutex. Null means no such device or no IPv4 on it.
in_device *inetdev_by_index(net *ns, int ifindex)
{
	rcu_read_lock();
	net_device *dev = dev_get_by_index_rcu(ns, ifindex);
	in_device *in_dev = dev ? __in_dev_get_rcu(dev) : nullptr;
	rcu_read_unlock();
	return in_dev;
}

net_device *__ip_dev_find(net *ns, __be32 addr, bool devref)
{
	net_device *result = nullptr;
	rcu_read_lock();
	for (hlist_node *pos = inet_addr_lst[inet_addr_hash(addr)].first; pos; pos = pos->next) {
		in_ifaddr *ifa = hlist_entry(pos, in_ifaddr, hash);
		if (ifa->ifa_local == addr) {
			result = ifa->ifa_dev->dev;
			break;
		}
	}
	if (!result) {
		/* Addresses inside a local route (all of 127/8) belong to its device. */
		ipv4_flow_key fl4 = {};
		fl4.daddr = addr;
		fib_result res = {};
		fib_table *local = fib_get_table(ns, RT_TABLE_LOCAL);
		if (local && !fib_table_lookup(local, &fl4, &res, FIB_LOOKUP_NOREF) && res.type == RTN_LOCAL)
			result = FIB_RES_DEV(res);
	}
	// The hold must come before the read section ends. Without devref the caller gets a bare
	// pointer and needs its own protection.
	if (result && devref)
		dev_hold(result);
	rcu_read_unlock();
	return result;
}

// Picks a source address, best match first: a primary on dev whose subnet holds dst, then the
// first primary on dev with a fitting scope, then one from another device. Returns 0 if none fits.
__be32 inet_select_addr(const net_device *dev, __be32 dst, int scope)
{
	__be32 addr = 0;
	rcu_read_lock();
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev) {
		for_primary_ifa(in_dev) {
			if (ifa->ifa_scope > scope)
				continue;
			if (!dst || inet_ifa_match(dst, ifa)) {
				addr = ifa->ifa_local;
				break;
			}
			if (!addr)
				addr = ifa->ifa_local;
		}
	}
	if (!addr) {
		/* Any device's, as long as it is not link-local: the loopback device comes first. */
		net_device *d;
		for_each_netdev_rcu(dev_net(dev), d) {
			in_dev = __in_dev_get_rcu(d);
			if (!in_dev)
				continue;
			for_primary_ifa(in_dev) {
				if (ifa->ifa_scope != RT_SCOPE_LINK && ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					goto out;
				}
			}
		}
	}
out:
	rcu_read_unlock();
	return addr;
}

// For link scope the devices of the namespace are asked in turn until one confirms an address; for
// other scopes in_dev alone decides. Returns 0 when nothing fits.
__be32 inet_confirm_addr(in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	if (scope != RT_SCOPE_LINK)
		return confirm_addr_indev(in_dev, dst, local, scope);
	__be32 addr = 0;
	net_device *dev;
	rcu_read_lock();
	for_each_netdev_rcu(dev_net(in_dev->dev), dev) {
		in_device *d = __in_dev_get_rcu(dev);
		if (d && (addr = confirm_addr_indev(d, dst, local, scope)) != 0)
			break;
	}
	rcu_read_unlock();
	return addr;
}

int inet_addr_onlink(in_device *in_dev, __be32 a, __be32 b)
{
	rcu_read_lock();
	for_primary_ifa(in_dev) {
		if (inet_ifa_match(a, ifa) && (!b || inet_ifa_match(b, ifa))) {
			rcu_read_unlock();
			return 1;
		}
	}
	rcu_read_unlock();
	return 0;
}

in_ifaddr *inet_ifa_byprefix(in_device *in_dev, __be32 prefix, __be32 mask)
{
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	for_primary_ifa(in_dev) {
		if (ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	}
	return nullptr;
}

// Serves changes to the lifetimes of an address already listed: the pending run was timed by the
// old values, so it is replaced by one that starts now.
void devinet_lifetime_restart()
{
	cancel_delayed_work(&check_lifetime_work);
	queue_delayed_work(system_wq, &check_lifetime_work, 0);
}

// Sends an event down the chain without touching any list, since inetaddr_chain itself is not
// visible outside this file.
void inetaddr_chain_notify(unsigned long event, in_ifaddr *ifa)
{
	blocking_notifier_call_chain(&inetaddr_chain, event, ifa);
}

int register_inetaddr_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&inetaddr_chain, nb); }

int unregister_inetaddr_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inetaddr_chain, nb);
}

// The buckets are emptied before the notifier is registered, because handling a device event may
// already insert an address. The first lifetime check is queued at once, and each run then queues
// the next.
void devinet_init()
{
	for (hlist_head &h : inet_addr_lst)
		h.first = nullptr;
	devinet_config_init();
	register_netdevice_notifier(&ip_netdev_notifier);
	INIT_DEFERRABLE_WORK(&check_lifetime_work, check_lifetime);
	queue_delayed_work(system_wq, &check_lifetime_work, 0);
}

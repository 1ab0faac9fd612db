/*
 * Network device records and their registration: allocation, names and
 * indexes, the device list and its two hashes, the notifier chain, and
 * unregistration in batches that ends, once the configuration lock is
 * dropped, when nobody holds a reference any more.
 */
#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/dcache.h>
#include <qarno/bootmem.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/percpu.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/seqlock.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/net_namespace.h>
#include <net/sch_generic.h>
#include <asm/traps.h>

constinit int dev_boot_phase = 1;
constinit RAW_NOTIFIER_HEAD(netdev_chain);
constinit LIST_HEAD(net_todo_list);
constinit seqcount devnet_rename_seq;

namespace {

/* The slot of a name in the name hash: the path-name hash spread by the golden-ratio prime. */
hlist_head *dev_name_hash(net *ns, const char *name)
{
	u32 hash = full_name_hash((const unsigned char *)name, strnlen(name, IFNAMSIZ));
	return &ns->dev_name_head[(hash * 0x9e370001u) >> (32 - NETDEV_HASHBITS)];
}

hlist_head *dev_index_hash(net *ns, int ifindex) { return &ns->dev_index_head[ifindex & (NETDEV_HASHENTRIES - 1)]; }

/* A 32-bit counter that wraps and skips 0. */
void dev_base_seq_inc(net *ns)
{
	do
		ns->dev_base_seq = (int)((unsigned int)ns->dev_base_seq + 1);
	while (ns->dev_base_seq == 0);
}

void list_netdevice(net_device *dev)
{
	net *ns = dev_net(dev);
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	local_bh_disable();
	list_add_tail(&dev->dev_list, &ns->dev_base_head);
	hlist_add_head(&dev->name_hlist, dev_name_hash(ns, dev->name));
	hlist_add_head(&dev->index_hlist, dev_index_hash(ns, dev->ifindex));
	local_bh_enable();
	dev_base_seq_inc(ns);
}

void unlist_netdevice(net_device *dev)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	local_bh_disable();
	/* Readers run with software interrupts off or in this task: none is inside the list now. */
	list_del(&dev->dev_list);
	hlist_del(&dev->name_hlist);
	hlist_del(&dev->index_hlist);
	local_bh_enable();
	dev_base_seq_inc(dev_net(dev));
}

/* Every grace-period callback queued so far has run: they run in queue order. */
void rcu_barrier()
{
	wait_rcu_gp(call_rcu_sched);
	wait_rcu_gp(call_rcu_bh);
}

int dev_new_index(net *ns)
{
	int ifindex = ns->ifindex;
	for (;;) {
		/* Past the largest index the count starts again at 1. */
		ifindex = (int)((unsigned int)ifindex + 1);
		if (ifindex <= 0)
			ifindex = 1;
		if (!__dev_get_by_index(ns, ifindex))
			return ns->ifindex = ifindex;
	}
}

/* The unit of name in template fmt ("...%d..."), or -1 when printing the unit back does not give name. */
int unit_of(const char *fmt, const char *name)
{
	int unit;
	char buf[IFNAMSIZ];
	if (sscanf(name, fmt, &unit) != 1 || unit < 0)
		return -1;
	snprintf(buf, IFNAMSIZ, fmt, unit);
	return strncmp(buf, name, IFNAMSIZ) ? -1 : unit;
}

int __dev_alloc_name(net *ns, const char *name, char *buf)
{
	constexpr int max_netdevices = 8 * PAGE_SIZE;
	int i = 0;
	const char *p = strnchr(name, IFNAMSIZ - 1, '%');
	if (p) {
		if (p[1] != 'd' || strchr(p + 2, '%'))
			return -EINVAL;
		unsigned long *inuse = (unsigned long *)get_zeroed_page(GFP_ATOMIC);
		if (!inuse)
			return -ENOMEM;
		net_device *d;
		for_each_netdev(ns, d) {
			int unit = unit_of(name, d->name);
			if (unit >= 0 && unit < max_netdevices)
				set_bit(unit, inuse);
		}
		i = find_first_zero_bit(inuse, max_netdevices);
		free_page((unsigned long)inuse);
	}
	if (buf != name)
		snprintf(buf, IFNAMSIZ, name, i);
	if (!__dev_get_by_name(ns, buf))
		return i;
	return -ENFILE;
}

int dev_get_valid_name(net *ns, net_device *dev, const char *name)
{
	if (!dev_valid_name(name))
		return -EINVAL;
	if (strchr(name, '%'))
		return dev_alloc_name(dev, name);
	if (__dev_get_by_name(ns, name))
		return -EEXIST;
	if (dev->name != name)
		strlcpy(dev->name, name, IFNAMSIZ);
	return 0;
}

void rollback_registered_many(list_head *head)
{
	BUG_ON(dev_boot_phase);
	ASSERT_RTNL_AT("net/core/dev", __LINE__);

	net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		if (dev->reg_state == NETREG_UNINITIALIZED) {
			WARN_ON_AT(1, "net/core/dev", 4851);
			list_del(&dev->unreg_list);
			continue;
		}
		dev->dismantle = true;
		BUG_ON(dev->reg_state != NETREG_REGISTERED);
	}

	dev_close_many(head);

	list_for_each_entry(dev, head, unreg_list) {
		unlist_netdevice(dev);
		dev->reg_state = NETREG_UNREGISTERING;
	}

	synchronize_sched();

	list_for_each_entry(dev, head, unreg_list) {
		dev_shutdown(dev);
		call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
		if (!dev->rtnl_link_ops || dev->rtnl_link_state == RTNL_LINK_INITIALIZED)
			rtmsg_ifinfo(RTM_DELLINK, dev, ~0U);
		dev_uc_flush(dev);
		dev_mc_flush(dev);
		if (dev->netdev_ops->ndo_uninit)
			dev->netdev_ops->ndo_uninit(dev);
		WARN_ON_AT(netdev_has_any_upper_dev(dev), "net/core/dev", 4895);
		netdev_unregister_kobject(dev);
	}

	synchronize_sched();

	list_for_each_entry(dev, head, unreg_list)
		dev_put(dev);
}

void rollback_registered(net_device *dev)
{
	LIST_HEAD(single);
	list_add(&dev->unreg_list, &single);
	rollback_registered_many(&single);
	list_del(&single);
}

void net_set_todo(net_device *dev) { list_add_tail(&dev->todo_list, &net_todo_list); }

/* Frees what the receive backlog still holds of dev. */
void flush_backlog(net_device *dev)
{
	guard<irqsave> g;
	skbuff_queue *queues[] = {&softnet.input_pkt_queue, &softnet.process_queue};
	for (skbuff_queue *q : queues) {
		skbuff *skb, *tmp;
		skb_queue_walk_safe(q, skb, tmp) {
			if (skb->dev == dev) {
				__skb_unlink(skb, q);
				kfree_skb(skb);
			}
		}
	}
}

/* Sends unregister again every second until the last reference is gone; says so every ten. */
void netdev_wait_allrefs(net_device *dev)
{
	linkwatch_forget_dev(dev);
	unsigned long rebroadcast_time = jiffies, warning_time = jiffies;
	int refcnt = netdev_refcnt_read(dev);
	while (refcnt != 0) {
		if (time_after(jiffies, rebroadcast_time + 1 * HZ)) {
			rtnl_lock();
			call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
			__rtnl_unlock();
			rcu_barrier();
			rtnl_lock();
			call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
			if (test_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
				linkwatch_run_queue();
			__rtnl_unlock();
			rebroadcast_time = jiffies;
		}
		msleep(250);
		refcnt = netdev_refcnt_read(dev);
		if (time_after(jiffies, warning_time + 10 * HZ)) {
			pr_emerg("unregister_netdevice: waiting for %s to become free. Usage count = %d\n", dev->name,
				 refcnt);
			warning_time = jiffies;
		}
	}
}

void netdev_freemem(net_device *dev) { kfree((char *)dev - dev->padded); }

} // namespace

/*
 * Renames a device that is down; a "%d" name gets the first free unit,
 * which is returned. A refused rename is undone once. The rename count
 * is odd only while dev->name is written: name readers spin on it, and
 * the sysfs rename sleeps.
 */
int dev_change_name(net_device *dev, const char *newname)
{
	char oldname[IFNAMSIZ];
	net *ns = dev_net(dev);
	ASSERT_RTNL_AT("net/core/dev", __LINE__);

	if (dev->flags & IFF_UP)
		return -EBUSY;
	if (strncmp(newname, dev->name, IFNAMSIZ) == 0)
		return 0;
	memcpy(oldname, dev->name, IFNAMSIZ);
	int err;
	{
		guard<seqcount_write> g(&devnet_rename_seq);
		err = dev_get_valid_name(ns, dev, newname);
	}
	if (err < 0)
		return err;
	int result = err;

	for (bool rollback = false;; rollback = true) {
		int ret = device_rename(&dev->dev, dev->name);
		if (ret) {
			guard<seqcount_write> g(&devnet_rename_seq);
			memcpy(dev->name, oldname, IFNAMSIZ);
			return ret;
		}

		local_bh_disable();
		hlist_del(&dev->name_hlist);
		local_bh_enable();
		synchronize_net();
		local_bh_disable();
		hlist_add_head(&dev->name_hlist, dev_name_hash(ns, dev->name));
		local_bh_enable();

		ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_CHANGENAME, dev));
		if (!ret)
			return result;
		if (rollback) {
			printk(KERN_ERR "%s: name change rollback failed: %d\n", dev->name, ret);
			return result;
		}
		/* Refused: the old name comes back and the chain is told again. */
		result = ret;
		guard<seqcount_write> g(&devnet_rename_seq);
		memcpy(dev->name, oldname, IFNAMSIZ);
	}
}

/* An Ethernet-less device gets this when its driver gives no ethtool operations. */
const ethtool_ops default_ethtool_ops = {};

net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, void (*setup)(net_device *dev), unsigned int txqs,
			     unsigned int)
{
	BUG_ON(strlen(name) >= IFNAMSIZ);
	if (txqs < 1) {
		pr_err("alloc_netdev: Unable to allocate device with zero queues\n");
		return nullptr;
	}

	size_t alloc_size = netdev_aligned(sizeof(net_device)) + sizeof_priv + NETDEV_ALIGN - 1;
	char *p = (char *)kmalloc(alloc_size, GFP_KERNEL | __GFP_ZERO);
	if (!p)
		return nullptr;
	net_device *dev = (net_device *)netdev_aligned((unsigned long)p);
	dev->padded = (char *)dev - p;

	dev->pcpu_refcnt = (int *)__alloc_percpu(sizeof(int), alignof(int));
	if (!dev->pcpu_refcnt)
		goto free_dev;
	if (dev_addr_init(dev))
		goto free_pcpu;
	dev_mc_init(dev);
	dev_uc_init(dev);

	dev->gso_max_size = 65536;
	dev->gso_max_segs = 65535;
	INIT_LIST_HEAD(&dev->napi_list);
	INIT_LIST_HEAD(&dev->unreg_list);
	INIT_LIST_HEAD(&dev->link_watch_list);
	INIT_LIST_HEAD(&dev->upper_dev_list);
	dev->priv_flags = IFF_XMIT_DST_RELEASE;
	setup(dev);

	dev->num_tx_queues = txqs;
	dev->real_num_tx_queues = txqs;
	if (txqs > 0xffffffffu / sizeof(netdev_queue))
		goto free_all;
	dev->_tx = (netdev_queue *)kmalloc(txqs * sizeof(netdev_queue), GFP_KERNEL | __GFP_ZERO);
	if (!dev->_tx)
		goto free_all;
	for (unsigned int i = 0; i < txqs; i++) {
		netdev_queue *q = &dev->_tx[i];
		q->dev = dev;
		q->xmit_lock_owner = -1;
		dql_init(&q->dql, HZ);
	}

	strcpy(dev->name, name);
	dev->group = 0;
	if (!dev->ethtool_ops)
		dev->ethtool_ops = &default_ethtool_ops;
	return dev;

free_all:
	free_netdev(dev);
	return nullptr;
free_pcpu:
	free_percpu(dev->pcpu_refcnt);
free_dev:
	kfree(p);
	return nullptr;
}

void free_netdev(net_device *dev)
{
	kfree(dev->_tx);
	kfree(dev->ingress_queue);
	dev_addr_flush(dev);
	napi_context *napi, *n;
	list_for_each_entry_safe(napi, n, &dev->napi_list, dev_list)
		netif_napi_del(napi);
	free_percpu(dev->pcpu_refcnt);
	dev->pcpu_refcnt = nullptr;

	/* A registration refused in sysfs leaves the embedded device initialised: its release frees it all. */
	if (dev->reg_state == NETREG_UNINITIALIZED && !dev->dev.kobj.state_initialized) {
		netdev_freemem(dev);
		return;
	}
	BUG_ON(dev->reg_state != NETREG_UNREGISTERED && dev->reg_state != NETREG_UNINITIALIZED);
	dev->reg_state = NETREG_RELEASED;
	/* The embedded device's release frees the memory once sysfs lets go. */
	put_device(&dev->dev);
}

int init_dummy_netdev(net_device *dev)
{
	memset(dev, 0, sizeof(net_device));
	dev->reg_state = NETREG_DUMMY;
	INIT_LIST_HEAD(&dev->napi_list);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
	return 0;
}

bool dev_valid_name(const char *name)
{
	if (*name == '\0')
		return false;
	if (strlen(name) >= IFNAMSIZ)
		return false;
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	for (; *name; name++)
		if (*name == '/' || isspace(*name))
			return false;
	return true;
}

int dev_alloc_name(net_device *dev, const char *name)
{
	char buf[IFNAMSIZ];
	int ret = __dev_alloc_name(dev_net(dev), name, buf);
	if (ret >= 0)
		strlcpy(dev->name, buf, IFNAMSIZ);
	return ret;
}

int register_netdevice(net_device *dev)
{
	net *ns = dev_net(dev);
	BUG_ON(dev_boot_phase);
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	BUG_ON(dev->reg_state != NETREG_UNINITIALIZED);

	dev->iflink = -1;
	int ret = dev_get_valid_name(ns, dev, dev->name);
	if (ret < 0)
		return ret;

	if (dev->netdev_ops->ndo_init) {
		ret = dev->netdev_ops->ndo_init(dev);
		if (ret) {
			if (ret > 0)
				ret = -EIO;
			return ret;
		}
	}

	if (((dev->hw_features | dev->features) & NETIF_F_HW_VLAN_FILTER) &&
	    (!dev->netdev_ops->ndo_vlan_rx_add_vid || !dev->netdev_ops->ndo_vlan_rx_kill_vid)) {
		WARN_AT(1, "net/core/dev", 5177, "netdevice: %s\nBuggy VLAN acceleration in driver!\n", dev->name);
		ret = -EINVAL;
		goto err_uninit;
	}

	ret = -EBUSY;
	if (!dev->ifindex)
		dev->ifindex = dev_new_index(ns);
	else if (__dev_get_by_index(ns, dev->ifindex))
		goto err_uninit;

	if (dev->iflink == -1)
		dev->iflink = dev->ifindex;

	dev->hw_features |= NETIF_F_SOFT_FEATURES;
	dev->features |= NETIF_F_SOFT_FEATURES;
	dev->wanted_features = dev->features & dev->hw_features;
	if (!(dev->flags & IFF_LOOPBACK)) {
		dev->hw_features |= NETIF_F_NOCACHE_COPY;
		if (dev->features & NETIF_F_ALL_CSUM) {
			dev->wanted_features |= NETIF_F_NOCACHE_COPY;
			dev->features |= NETIF_F_NOCACHE_COPY;
		}
	}
	dev->vlan_features |= NETIF_F_HIGHDMA;

	ret = call_netdevice_notifiers(NETDEV_POST_INIT, dev);
	ret = notifier_to_errno(ret);
	if (ret)
		goto err_uninit;

	ret = netdev_register_kobject(dev);
	if (ret)
		goto err_uninit;
	dev->reg_state = NETREG_REGISTERED;
	__netdev_update_features(dev);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	linkwatch_init_dev(dev);
	dev_init_scheduler(dev);
	dev_hold(dev);
	list_netdevice(dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	if (dev->addr_assign_type == NET_ADDR_PERM)
		memcpy(dev->perm_addr, dev->dev_addr, dev->addr_len);

	ret = call_netdevice_notifiers(NETDEV_REGISTER, dev);
	ret = notifier_to_errno(ret);
	if (ret) {
		rollback_registered(dev);
		dev->reg_state = NETREG_UNREGISTERED;
		/*
		 * As a finished unregistration: what the listeners freed after a
		 * grace period gives its device references back before the caller
		 * may free the device, and the reference the unregistration drops
		 * goes, so that free_netdev's is the last.
		 */
		rcu_barrier();
		kobject_put(&dev->dev.kobj);
		/* The device is gone again: nobody may hear that it came. */
		return ret;
	}

	if (!dev->rtnl_link_ops || dev->rtnl_link_state == RTNL_LINK_INITIALIZED)
		rtmsg_ifinfo(RTM_NEWLINK, dev, ~0U);
	return 0;

err_uninit:
	if (dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	return ret;
}

int register_netdev(net_device *dev)
{
	rtnl_lock();
	int err = register_netdevice(dev);
	rtnl_unlock();
	return err;
}

void unregister_netdevice_queue(net_device *dev, list_head *head)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	if (head) {
		list_move_tail(&dev->unreg_list, head);
		return;
	}
	rollback_registered(dev);
	net_set_todo(dev);
}

void unregister_netdevice_many(list_head *head)
{
	if (list_empty(head))
		return;
	rollback_registered_many(head);
	net_device *dev;
	list_for_each_entry(dev, head, unreg_list)
		net_set_todo(dev);
}

void unregister_netdev(net_device *dev)
{
	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
}

void netdev_run_todo()
{
	LIST_HEAD(list);
	list_splice_init(&net_todo_list, &list);
	__rtnl_unlock();

	if (!list_empty(&list))
		rcu_barrier();

	while (!list_empty(&list)) {
		net_device *dev = list_first_entry(&list, net_device, todo_list);
		list_del(&dev->todo_list);

		rtnl_lock();
		call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
		__rtnl_unlock();

		if (dev->reg_state != NETREG_UNREGISTERING) {
			pr_err("network todo '%s' but state %d\n", dev->name, dev->reg_state);
			dump_stack();
			continue;
		}
		dev->reg_state = NETREG_UNREGISTERED;

		flush_backlog(dev);
		netdev_wait_allrefs(dev);

		BUG_ON(netdev_refcnt_read(dev));
		WARN_ON_AT(dev->ip_ptr, "net/core/dev", 5468);
		WARN_ON_AT(dev->ip6_ptr, "net/core/dev", 5469);
		WARN_ON_AT(dev->dn_ptr, "net/core/dev", 5470);

		if (dev->destructor)
			dev->destructor(dev);
		kobject_put(&dev->dev.kobj);
	}
}

int call_netdevice_notifiers(unsigned long val, net_device *dev)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	return raw_notifier_call_chain(&netdev_chain, val, dev);
}

int register_netdevice_notifier(notifier_block *nb)
{
	rtnl_lock();
	int err = raw_notifier_chain_register(&netdev_chain, nb);
	if (err || dev_boot_phase)
		goto unlock;

	net_device *dev, *last;
	for_each_netdev(&init_net, dev) {
		err = notifier_to_errno(nb->notifier_call(nb, NETDEV_REGISTER, dev));
		if (err)
			goto rollback;
		if (dev->flags & IFF_UP)
			nb->notifier_call(nb, NETDEV_UP, dev);
	}
unlock:
	rtnl_unlock();
	return err;

rollback:
	last = dev;
	for_each_netdev(&init_net, dev) {
		if (dev == last)
			break;
		if (dev->flags & IFF_UP) {
			nb->notifier_call(nb, NETDEV_GOING_DOWN, dev);
			nb->notifier_call(nb, NETDEV_DOWN, dev);
		}
		nb->notifier_call(nb, NETDEV_UNREGISTER, dev);
	}
	raw_notifier_chain_unregister(&netdev_chain, nb);
	goto unlock;
}

int unregister_netdevice_notifier(notifier_block *nb)
{
	rtnl_lock();
	int err = raw_notifier_chain_unregister(&netdev_chain, nb);
	if (!err) {
		net_device *dev;
		for_each_netdev(&init_net, dev) {
			if (dev->flags & IFF_UP) {
				nb->notifier_call(nb, NETDEV_GOING_DOWN, dev);
				nb->notifier_call(nb, NETDEV_DOWN, dev);
			}
			nb->notifier_call(nb, NETDEV_UNREGISTER, dev);
		}
	}
	rtnl_unlock();
	return err;
}

/* The hashes and the list change with software interrupts off and readers never sleep: one walk serves both. */
net_device *__dev_get_by_name(net *ns, const char *name)
{
	for (hlist_node *n = dev_name_hash(ns, name)->first; n; n = n->next) {
		net_device *dev = hlist_entry(n, net_device, name_hlist);
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	}
	return nullptr;
}

net_device *dev_get_by_name_rcu(net *ns, const char *name) { return __dev_get_by_name(ns, name); }

net_device *dev_get_by_name(net *ns, const char *name)
{
	rcu_read_lock();
	net_device *dev = dev_get_by_name_rcu(ns, name);
	if (dev)
		dev_hold(dev);
	rcu_read_unlock();
	return dev;
}

net_device *__dev_get_by_index(net *ns, int ifindex)
{
	for (hlist_node *n = dev_index_hash(ns, ifindex)->first; n; n = n->next) {
		net_device *dev = hlist_entry(n, net_device, index_hlist);
		if (dev->ifindex == ifindex)
			return dev;
	}
	return nullptr;
}

net_device *dev_get_by_index_rcu(net *ns, int ifindex) { return __dev_get_by_index(ns, ifindex); }

net_device *dev_get_by_index(net *ns, int ifindex)
{
	rcu_read_lock();
	net_device *dev = dev_get_by_index_rcu(ns, ifindex);
	if (dev)
		dev_hold(dev);
	rcu_read_unlock();
	return dev;
}

net_device *dev_getbyhwaddr_rcu(net *ns, unsigned short type, const char *ha)
{
	net_device *dev;
	for_each_netdev(ns, dev)
		if (dev->type == type && !memcmp(dev->dev_addr, ha, dev->addr_len))
			return dev;
	return nullptr;
}

net_device *__dev_getfirstbyhwtype(net *ns, unsigned short type)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	net_device *dev;
	for_each_netdev(ns, dev)
		if (dev->type == type)
			return dev;
	return nullptr;
}

net_device *dev_getfirstbyhwtype(net *ns, unsigned short type)
{
	net_device *dev;
	rcu_read_lock();
	for_each_netdev(ns, dev)
		if (dev->type == type) {
			dev_hold(dev);
			rcu_read_unlock();
			return dev;
		}
	rcu_read_unlock();
	return nullptr;
}

net_device *dev_get_by_flags_rcu(net *ns, unsigned int if_flags, unsigned int mask)
{
	net_device *dev;
	for_each_netdev(ns, dev)
		if (((dev->flags ^ if_flags) & mask) == 0)
			return dev;
	return nullptr;
}

void dev_hold(net_device *dev)
{
	guard<irqsave> g;
	(*dev->pcpu_refcnt)++;
}

void dev_put(net_device *dev)
{
	guard<irqsave> g;
	(*dev->pcpu_refcnt)--;
}

int netdev_refcnt_read(const net_device *dev) { return *dev->pcpu_refcnt; }

int netif_get_num_default_rss_queues() { return 1; }

netdev_features_t netdev_increment_features(netdev_features_t all, netdev_features_t one, netdev_features_t mask)
{
	/* Any lower device having these gives them to the upper one... */
	constexpr netdev_features_t one_for_all = 0x1f047b;
	/* ...and these only when every lower device has them. */
	constexpr netdev_features_t all_for_all = NETIF_F_FSO | NETIF_F_NOCACHE_COPY;
	if (mask & NETIF_F_HW_CSUM)
		mask |= NETIF_F_ALL_CSUM;
	mask |= NETIF_F_VLAN_CHALLENGED;
	all |= one & mask & one_for_all;
	all &= one | ~all_for_all;
	if (all & NETIF_F_HW_CSUM)
		all &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	return all;
}

int dev_change_net_namespace(net_device *dev, net *, const char *)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	if (dev->features & NETIF_F_NETNS_LOCAL)
		return -EINVAL;
	if (dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	return 0;
}

void netif_stacked_transfer_operstate(const net_device *rootdev, net_device *dev)
{
	if (rootdev->operstate == IF_OPER_DORMANT)
		netif_dormant_on(dev);
	else
		netif_dormant_off(dev);
	if (netif_carrier_ok(rootdev)) {
		if (!netif_carrier_ok(dev))
			netif_carrier_on(dev);
	} else {
		if (netif_carrier_ok(dev))
			netif_carrier_off(dev);
	}
}

/*
 * The link-layer address lists of a device: its own addresses, the extra
 * unicast addresses and the multicast addresses it must receive. Entries
 * are counted, so independent users may ask for one address; stacked
 * devices copy their lists into their lower devices by sync and unsync.
 */
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* The unicast and multicast lists change with software interrupts off (their readers are the receive path). */
struct addr_lock {
	using object = net_device;
	using state = int;
	static state lock(net_device *)
	{
		local_bh_disable();
		return 0;
	}
	static void unlock(net_device *, state) { local_bh_enable(); }
};

void ha_rcu_free(rcu_callback *head) { kfree(container_of(head, netdev_hw_addr, rcu_head)); }

int __hw_addr_create_ex(netdev_hw_addr_list *list, const unsigned char *addr, int addr_len, unsigned char addr_type,
			bool global)
{
	size_t alloc_size = sizeof(netdev_hw_addr);
	netdev_hw_addr *ha = (netdev_hw_addr *)kmalloc(alloc_size, GFP_ATOMIC);
	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, addr_len);
	ha->type = addr_type;
	ha->refcount = 1;
	ha->global_use = global;
	ha->synced = 0;
	list_add_tail(&ha->list, &list->list);
	list->count++;
	return 0;
}

bool ha_matches(const netdev_hw_addr *ha, const unsigned char *addr, int addr_len, unsigned char addr_type)
{
	return !memcmp(ha->addr, addr, addr_len) && (!addr_type || ha->type == addr_type);
}

void ha_unlink(netdev_hw_addr_list *list, netdev_hw_addr *ha)
{
	list_del(&ha->list);
	call_rcu_sched(&ha->rcu_head, ha_rcu_free);
	list->count--;
}

/* The filter is programmed inside the lock too: the driver walks the lists NET_RX changes. */
int dev_uc_mc_add(net_device *dev, netdev_hw_addr_list *list, const unsigned char *addr, unsigned char type,
		  bool global)
{
	guard<addr_lock> g(dev);
	int err = __hw_addr_add_ex(list, addr, dev->addr_len, type, global);
	if (!err)
		__dev_set_rx_mode(dev);
	return err;
}

int dev_uc_mc_del(net_device *dev, netdev_hw_addr_list *list, const unsigned char *addr, unsigned char type,
		  bool global)
{
	guard<addr_lock> g(dev);
	int err = __hw_addr_del_ex(list, addr, dev->addr_len, type, global);
	if (!err)
		__dev_set_rx_mode(dev);
	return err;
}

int dev_uc_mc_add_excl(net_device *dev, netdev_hw_addr_list *list, const unsigned char *addr, unsigned char type)
{
	guard<addr_lock> g(dev);
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list)
		if (!memcmp(ha->addr, addr, dev->addr_len) && ha->type == type)
			return -EEXIST;
	int err = __hw_addr_create_ex(list, addr, dev->addr_len, type, true);
	if (!err)
		__dev_set_rx_mode(dev);
	return err;
}

int dev_uc_mc_sync(net_device *to, net_device *from, netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list)
{
	if (to->addr_len != from->addr_len)
		return -EINVAL;
	guard<addr_lock> g(to);
	int err = __hw_addr_sync(to_list, from_list, to->addr_len);
	if (!err)
		__dev_set_rx_mode(to);
	return err;
}

void dev_uc_mc_unsync(net_device *to, net_device *from, netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list)
{
	if (to->addr_len != from->addr_len)
		return;
	guard<addr_lock> g(from);
	__hw_addr_unsync(to_list, from_list, to->addr_len);
	__dev_set_rx_mode(to);
}

void dev_uc_mc_flush(net_device *dev, netdev_hw_addr_list *list)
{
	guard<addr_lock> g(dev);
	__hw_addr_flush(list);
}

} // namespace

void __hw_addr_init(netdev_hw_addr_list *list)
{
	INIT_LIST_HEAD(&list->list);
	list->count = 0;
}

int __hw_addr_add_ex(netdev_hw_addr_list *list, const unsigned char *addr, int addr_len, unsigned char addr_type,
		     bool global)
{
	if (addr_len > MAX_ADDR_LEN)
		return -EINVAL;
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, addr_len) && ha->type == addr_type) {
			if (global) {
				/* One global user per address. */
				if (ha->global_use)
					return 0;
				ha->global_use = true;
			}
			ha->refcount++;
			return 0;
		}
	}
	return __hw_addr_create_ex(list, addr, addr_len, addr_type, global);
}

int __hw_addr_del_ex(netdev_hw_addr_list *list, const unsigned char *addr, int addr_len, unsigned char addr_type,
		     bool global)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (!ha_matches(ha, addr, addr_len, addr_type))
			continue;
		if (global) {
			if (!ha->global_use)
				break;
			ha->global_use = false;
		}
		if (--ha->refcount)
			return 0;
		ha_unlink(list, ha);
		return 0;
	}
	return -ENOENT;
}

int __hw_addr_add_multiple(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len,
			   unsigned char addr_type)
{
	netdev_hw_addr *ha, *ha2;
	list_for_each_entry(ha, &from_list->list, list) {
		unsigned char type = addr_type ? addr_type : ha->type;
		int err = __hw_addr_add_ex(to_list, ha->addr, addr_len, type, false);
		if (err) {
			list_for_each_entry(ha2, &from_list->list, list) {
				if (ha2 == ha)
					break;
				__hw_addr_del_ex(to_list, ha2->addr, addr_len, addr_type ? addr_type : ha2->type, false);
			}
			return err;
		}
	}
	return 0;
}

void __hw_addr_del_multiple(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len,
			    unsigned char addr_type)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &from_list->list, list)
		__hw_addr_del_ex(to_list, ha->addr, addr_len, addr_type ? addr_type : ha->type, false);
}

int __hw_addr_sync(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &from_list->list, list) {
		if (!ha->synced) {
			int err = __hw_addr_add_ex(to_list, ha->addr, addr_len, ha->type, false);
			if (err)
				return err;
			ha->synced++;
			ha->refcount++;
		} else if (ha->refcount == 1) {
			/* Only the sync reference is left: its owner deleted it. */
			__hw_addr_del_ex(to_list, ha->addr, addr_len, ha->type, false);
			__hw_addr_del_ex(from_list, ha->addr, addr_len, ha->type, false);
		}
	}
	return 0;
}

void __hw_addr_unsync(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &from_list->list, list) {
		if (!ha->synced)
			continue;
		__hw_addr_del_ex(to_list, ha->addr, addr_len, ha->type, false);
		ha->synced--;
		__hw_addr_del_ex(from_list, ha->addr, addr_len, ha->type, false);
	}
}

void __hw_addr_flush(netdev_hw_addr_list *list)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &list->list, list)
		ha_unlink(list, ha);
	list->count = 0;
}

int dev_addr_init(net_device *dev)
{
	static constexpr unsigned char addr[MAX_ADDR_LEN] = {};
	__hw_addr_init(&dev->dev_addrs);
	int err = __hw_addr_add_ex(&dev->dev_addrs, addr, sizeof(addr), NETDEV_HW_ADDR_T_LAN, false);
	if (!err) {
		/* The primary address is the first entry's. */
		netdev_hw_addr *ha = list_first_entry(&dev->dev_addrs.list, netdev_hw_addr, list);
		dev->dev_addr = ha->addr;
	}
	return err;
}

void dev_addr_flush(net_device *dev)
{
	__hw_addr_flush(&dev->dev_addrs);
	dev->dev_addr = nullptr;
}

int dev_addr_add(net_device *dev, const unsigned char *addr, unsigned char addr_type)
{
	ASSERT_RTNL_AT("net/core/dev_addr_lists", 287);
	int err = __hw_addr_add_ex(&dev->dev_addrs, addr, dev->addr_len, addr_type, false);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int dev_addr_del(net_device *dev, const unsigned char *addr, unsigned char addr_type)
{
	ASSERT_RTNL_AT("net/core/dev_addr_lists", 313);
	/* The primary address always stays. */
	netdev_hw_addr *ha = list_first_entry(&dev->dev_addrs.list, netdev_hw_addr, list);
	if (!memcmp(ha->addr, addr, dev->addr_len) && ha->type == addr_type && ha->refcount == 1)
		return -ENOENT;
	int err = __hw_addr_del_ex(&dev->dev_addrs, addr, dev->addr_len, addr_type, false);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int dev_addr_add_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type)
{
	ASSERT_RTNL_AT("net/core/dev_addr_lists", 349);
	if (from_dev->addr_len != to_dev->addr_len)
		return -EINVAL;
	int err = __hw_addr_add_multiple(&to_dev->dev_addrs, &from_dev->dev_addrs, to_dev->addr_len, addr_type);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, to_dev);
	return err;
}

int dev_addr_del_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type)
{
	ASSERT_RTNL_AT("net/core/dev_addr_lists", 375);
	if (from_dev->addr_len != to_dev->addr_len)
		return -EINVAL;
	__hw_addr_del_multiple(&to_dev->dev_addrs, &from_dev->dev_addrs, to_dev->addr_len, addr_type);
	call_netdevice_notifiers(NETDEV_CHANGEADDR, to_dev);
	return 0;
}

void dev_uc_init(net_device *dev)
{
	__hw_addr_init(&dev->uc);
}

int dev_uc_add(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_add(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST, false);
}

int dev_uc_add_excl(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_add_excl(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST);
}

int dev_uc_del(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_del(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST, false);
}

int dev_uc_sync(net_device *to, net_device *from) { return dev_uc_mc_sync(to, from, &to->uc, &from->uc); }
void dev_uc_unsync(net_device *to, net_device *from) { dev_uc_mc_unsync(to, from, &to->uc, &from->uc); }
void dev_uc_flush(net_device *dev) { dev_uc_mc_flush(dev, &dev->uc); }

void dev_mc_init(net_device *dev)
{
	__hw_addr_init(&dev->mc);
}

int dev_mc_add(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_add(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, false);
}

int dev_mc_add_global(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_add(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, true);
}

int dev_mc_add_excl(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_add_excl(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST);
}

int dev_mc_del(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_del(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, false);
}

int dev_mc_del_global(net_device *dev, const unsigned char *addr)
{
	return dev_uc_mc_del(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, true);
}

int dev_mc_sync(net_device *to, net_device *from) { return dev_uc_mc_sync(to, from, &to->mc, &from->mc); }
void dev_mc_unsync(net_device *to, net_device *from) { dev_uc_mc_unsync(to, from, &to->mc, &from->mc); }
void dev_mc_flush(net_device *dev) { dev_uc_mc_flush(dev, &dev->mc); }

/*
 * Devices stacked on others: each lower device lists its upper devices,
 * a master first. Links never form a loop.
 */
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>

namespace {

struct netdev_upper {
	net_device *dev;
	bool master;
	list_head list;
	rcu_callback rcu;
	list_head search_list;
};

netdev_upper *__netdev_find_upper(net_device *dev, net_device *upper_dev)
{
	netdev_upper *upper;
	list_for_each_entry(upper, &dev->upper_dev_list, list)
		if (upper->dev == upper_dev)
			return upper;
	return nullptr;
}

/* Whether dev is reachable upwards from start, breadth first. */
bool __netdev_search_upper_dev(net_device *start, net_device *dev)
{
	LIST_HEAD(search_list);
	netdev_upper *upper, *first;
	bool ret = false;
	list_for_each_entry(upper, &start->upper_dev_list, list)
		list_add_tail(&upper->search_list, &search_list);
	while (!list_empty(&search_list)) {
		first = list_first_entry(&search_list, netdev_upper, search_list);
		list_del(&first->search_list);
		if (first->dev == dev) {
			ret = true;
			break;
		}
		list_for_each_entry(upper, &first->dev->upper_dev_list, list)
			list_add_tail(&upper->search_list, &search_list);
	}
	while (!list_empty(&search_list))
		list_del(search_list.next);
	return ret;
}

int __netdev_upper_dev_link(net_device *dev, net_device *upper_dev, bool master)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	if (dev == upper_dev)
		return -EBUSY;
	if (__netdev_search_upper_dev(upper_dev, dev))
		return -EBUSY;
	if (__netdev_find_upper(dev, upper_dev))
		return -EEXIST;
	if (master && netdev_master_upper_dev_get(dev))
		return -EBUSY;
	netdev_upper *upper = (netdev_upper *)kmalloc(sizeof(*upper), GFP_KERNEL);
	if (!upper)
		return -ENOMEM;
	upper->dev = upper_dev;
	upper->master = master;
	INIT_LIST_HEAD(&upper->search_list);
	if (master)
		list_add(&upper->list, &dev->upper_dev_list);
	else
		list_add_tail(&upper->list, &dev->upper_dev_list);
	dev_hold(upper_dev);
	return 0;
}

void netdev_upper_free(rcu_callback *head) { kfree(container_of(head, netdev_upper, rcu)); }

} // namespace

int netdev_upper_dev_link(net_device *dev, net_device *upper_dev) { return __netdev_upper_dev_link(dev, upper_dev, false); }

int netdev_master_upper_dev_link(net_device *dev, net_device *upper_dev)
{
	return __netdev_upper_dev_link(dev, upper_dev, true);
}

void netdev_upper_dev_unlink(net_device *dev, net_device *upper_dev)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	netdev_upper *upper = __netdev_find_upper(dev, upper_dev);
	if (!upper)
		return;
	list_del(&upper->list);
	dev_put(upper_dev);
	call_rcu_sched(&upper->rcu, netdev_upper_free);
}

bool netdev_has_upper_dev(net_device *dev, net_device *upper_dev)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	return __netdev_find_upper(dev, upper_dev);
}

bool netdev_has_any_upper_dev(net_device *dev)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	return !list_empty(&dev->upper_dev_list);
}

net_device *netdev_master_upper_dev_get(net_device *dev)
{
	ASSERT_RTNL_AT("net/core/dev", __LINE__);
	return netdev_master_upper_dev_get_rcu(dev);
}

net_device *netdev_master_upper_dev_get_rcu(net_device *dev)
{
	if (list_empty(&dev->upper_dev_list))
		return nullptr;
	netdev_upper *upper = list_first_entry(&dev->upper_dev_list, netdev_upper, list);
	return upper->master ? upper->dev : nullptr;
}

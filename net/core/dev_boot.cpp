/*
 * Start-up of the network device layer, the per-namespace device tables,
 * and the boot settings ("netdev=", "ether=") that drivers of old-style
 * hardware read when they probe.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/dst.h>
#include <net/loopback.h>
#include <net/net-procfs.h>
#include <net/net_namespace.h>

namespace {

struct ifmap_setting {
	unsigned long mem_start;
	unsigned long mem_end;
	unsigned short base_addr;
	unsigned char irq;
	unsigned char dma;
	unsigned char port;
};
static_assert(sizeof(ifmap_setting) == 16);

struct boot_setup_slot {
	char name[IFNAMSIZ];
	ifmap_setting map;
};
static_assert(sizeof(boot_setup_slot) == 32);

constinit boot_setup_slot dev_boot_setup[NETDEV_BOOT_SETUP_MAX];

bool slot_free(const boot_setup_slot *s) { return s->name[0] == '\0' || s->name[0] == ' '; }

int netdev_boot_setup_add(const char *name, const ifmap_setting *map)
{
	for (boot_setup_slot &s : dev_boot_setup) {
		if (slot_free(&s)) {
			memset(s.name, 0, sizeof(s.name));
			strlcpy(s.name, name, IFNAMSIZ);
			s.map = *map;
			return 1;
		}
	}
	return 0;
}

int __init netdev_boot_setup(char *str)
{
	int ints[5];
	str = get_options(str, ARRAY_SIZE(ints), ints);
	if (!str || !*str)
		return 0;

	ifmap_setting map = {};
	if (ints[0] > 0)
		map.irq = ints[1];
	if (ints[0] > 1)
		map.base_addr = ints[2];
	if (ints[0] > 2)
		map.mem_start = ints[3];
	if (ints[0] > 3)
		map.mem_end = ints[4];
	return netdev_boot_setup_add(str, &map);
}

hlist_head *netdev_create_hash()
{
	hlist_head *hash = (hlist_head *)kmalloc(sizeof(*hash) * NETDEV_HASHENTRIES, GFP_KERNEL);
	if (hash)
		for (int i = 0; i < NETDEV_HASHENTRIES; i++)
			hash[i].first = nullptr;
	return hash;
}

int netdev_init(net *ns)
{
	INIT_LIST_HEAD(&ns->dev_base_head);
	ns->dev_name_head = netdev_create_hash();
	if (!ns->dev_name_head)
		return -ENOMEM;
	ns->dev_index_head = netdev_create_hash();
	if (!ns->dev_index_head) {
		kfree(ns->dev_name_head);
		return -ENOMEM;
	}
	return 0;
}

void netdev_exit(net *ns)
{
	kfree(ns->dev_name_head);
	kfree(ns->dev_index_head);
}

constinit pernet_operations netdev_net_ops = {
	.init = netdev_init,
	.exit = netdev_exit,
};

/* The initial namespace is never dismantled: a device that cannot move would have nowhere to go. */
void default_device_exit(net *ns)
{
	rtnl_lock();
	net_device *dev, *aux;
	for_each_netdev_safe(ns, dev, aux) {
		if (dev->rtnl_link_ops)
			continue;
		int err = dev_change_net_namespace(dev, &init_net, "dev%d");
		if (err) {
			pr_emerg("%s: failed to move %s to init_net: %d\n", __func__, dev->name, err);
			BUG();
		}
	}
	rtnl_unlock();
}

void default_device_exit_batch(list_head *net_list)
{
	LIST_HEAD(dev_kill_list);
	rtnl_lock();
	net *ns;
	list_for_each_entry(ns, net_list, exit_list) {
		net_device *dev, *aux;
		for_each_netdev_safe(ns, dev, aux)
			unregister_netdevice_queue(dev, &dev_kill_list);
	}
	unregister_netdevice_many(&dev_kill_list);
	list_del(&dev_kill_list);
	rtnl_unlock();
}

constinit pernet_operations default_device_ops = {
	.exit = default_device_exit,
	.exit_batch = default_device_exit_batch,
};

int net_dev_init()
{
	BUG_ON(!dev_boot_phase);

	if (dev_proc_init() || netdev_kobject_init())
		return -ENOMEM;

	INIT_LIST_HEAD(&ptype_all);
	for (list_head &bucket : ptype_base)
		INIT_LIST_HEAD(&bucket);

	if (register_pernet_subsys(&netdev_net_ops))
		return -ENOMEM;

	softnet_data *sd = &softnet;
	memset(sd, 0, sizeof(*sd));
	skb_queue_head_init(&sd->input_pkt_queue);
	skb_queue_head_init(&sd->process_queue);
	INIT_LIST_HEAD(&sd->poll_list);
	sd->output_queue_tailp = &sd->output_queue;
	sd->backlog.poll = process_backlog;
	sd->backlog.weight = weight_p;

	dev_boot_phase = 0;

	if (register_pernet_device(&loopback_net_ops) || register_pernet_device(&default_device_ops))
		return -ENOMEM;

	open_softirq(NET_TX_SOFTIRQ, net_tx_action);
	open_softirq(NET_RX_SOFTIRQ, net_rx_action);

	dst_init();

	return 0;
}

} // namespace

__setup("netdev=", netdev_boot_setup, 074);
__setup("ether=", netdev_boot_setup, 075);
subsys_initcall(net_dev_init, 070);

int netdev_boot_setup_check(net_device *dev)
{
	for (const boot_setup_slot &s : dev_boot_setup) {
		if (!slot_free(&s) && !strcmp(dev->name, s.name)) {
			dev->irq = s.map.irq;
			dev->base_addr = s.map.base_addr;
			dev->mem_start = s.map.mem_start;
			dev->mem_end = s.map.mem_end;
			return 1;
		}
	}
	return 0;
}

unsigned long netdev_boot_base(const char *prefix, int unit)
{
	char name[IFNAMSIZ];
	snprintf(name, IFNAMSIZ, "%s%d", prefix, unit);
	/* Already probed: the caller must not probe it again. */
	if (__dev_get_by_name(&init_net, name))
		return 1;
	for (const boot_setup_slot &s : dev_boot_setup)
		if (!strcmp(name, s.name))
			return s.map.base_addr;
	return 0;
}

/*
 * /sys/class/net: every registered interface as a device of the class
 * "net", its attributes and counters, a few writable settings, and one
 * directory per transmit queue under "queues".
 */
#include <qarno/bitops.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/ethtool.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/nsproxy.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <net/net_namespace.h>

namespace {

const char fmt_dec[] = "%d\n";
const char fmt_ulong[] = "%lu\n";
const char fmt_hex[] = "%#x\n";
const char fmt_u64[] = "%llu\n";

bool dev_isalive(const net_device *dev) { return dev->reg_state <= NETREG_REGISTERED; }

/* The lock is busy: the call starts again instead of sleeping under sysfs's reference. */
ssize_t restart_syscall()
{
	set_bit(TIF_SIGPENDING, &task_thread_info(current)->flags);
	return -ERESTARTNOINTR;
}

using show_fn = ssize_t (*)(const net_device *dev, char *buf);

ssize_t netdev_show(const device *d, char *buf, show_fn format)
{
	const net_device *dev = to_net_dev(d);
	/* The list lock's readers run with software interrupts off. */
	local_bh_disable();
	ssize_t ret = dev_isalive(dev) ? format(dev, buf) : -EINVAL;
	local_bh_enable();
	return ret;
}

ssize_t netdev_store(device *d, const char *buf, size_t len, int (*set)(net_device *dev, unsigned long value))
{
	net_device *dev = to_net_dev(d);
	if (!ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	unsigned long value;
	int ret = kstrtoul(buf, 0, &value);
	if (ret)
		return ret;
	if (!rtnl_trylock())
		return restart_syscall();
	/* A write that takes nothing would be retried for ever. */
	ret = -ENODEV;
	if (dev_isalive(dev)) {
		ret = set(dev, value);
		if (ret == 0)
			ret = len;
	}
	rtnl_unlock();
	return ret;
}

#define NETDEV_SHOW(field, fmt)                                                                              \
	ssize_t show_##field(const net_device *dev, char *buf) { return sprintf(buf, fmt, dev->field); }    \
	ssize_t field##_show(device *d, device_attribute *, char *buf) { return netdev_show(d, buf, show_##field); }

NETDEV_SHOW(addr_assign_type, fmt_dec)
NETDEV_SHOW(addr_len, fmt_dec)
NETDEV_SHOW(dev_id, fmt_hex)
NETDEV_SHOW(iflink, fmt_dec)
NETDEV_SHOW(ifindex, fmt_dec)
NETDEV_SHOW(type, fmt_dec)
NETDEV_SHOW(link_mode, fmt_dec)
NETDEV_SHOW(mtu, fmt_dec)
NETDEV_SHOW(flags, fmt_hex)
NETDEV_SHOW(tx_queue_len, fmt_ulong)
NETDEV_SHOW(group, fmt_dec)

ssize_t show_address(const net_device *dev, char *buf) { return sysfs_format_mac(buf, dev->dev_addr, dev->addr_len); }
ssize_t address_show(device *d, device_attribute *, char *buf) { return netdev_show(d, buf, show_address); }
ssize_t show_broadcast(const net_device *dev, char *buf) { return sysfs_format_mac(buf, dev->broadcast, dev->addr_len); }
ssize_t broadcast_show(device *d, device_attribute *, char *buf) { return netdev_show(d, buf, show_broadcast); }

int change_mtu(net_device *dev, unsigned long new_mtu) { return dev_set_mtu(dev, (int)new_mtu); }
ssize_t mtu_store(device *d, device_attribute *, const char *buf, size_t len) { return netdev_store(d, buf, len, change_mtu); }

int change_flags(net_device *dev, unsigned long flags) { return dev_change_flags(dev, (unsigned int)flags); }
ssize_t flags_store(device *d, device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, change_flags);
}

int change_tx_queue_len(net_device *dev, unsigned long len)
{
	dev->tx_queue_len = len;
	return 0;
}
ssize_t tx_queue_len_store(device *d, device_attribute *, const char *buf, size_t len)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	return netdev_store(d, buf, len, change_tx_queue_len);
}

int change_group(net_device *dev, unsigned long group)
{
	dev_set_group(dev, (int)group);
	return 0;
}
ssize_t group_store(device *d, device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, change_group);
}

ssize_t carrier_show(device *d, device_attribute *, char *buf)
{
	net_device *dev = to_net_dev(d);
	if (!netif_running(dev))
		return -EINVAL;
	return sprintf(buf, fmt_dec, !!netif_carrier_ok(dev));
}

int change_carrier(net_device *dev, unsigned long new_carrier)
{
	if (!netif_running(dev))
		return -EINVAL;
	return dev_change_carrier(dev, (bool)new_carrier);
}
ssize_t carrier_store(device *d, device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, change_carrier);
}

/* The driver's settings under the lock; a busy lock restarts the call. */
template <typename Format> ssize_t settings_show(device *d, char *buf, Format format)
{
	net_device *dev = to_net_dev(d);
	if (!rtnl_trylock())
		return restart_syscall();
	ssize_t ret = -EINVAL;
	if (netif_running(dev)) {
		ethtool_cmd cmd;
		if (!__ethtool_get_settings(dev, &cmd))
			ret = format(&cmd, buf);
	}
	rtnl_unlock();
	return ret;
}

ssize_t speed_show(device *d, device_attribute *, char *buf)
{
	return settings_show(d, buf, [](const ethtool_cmd *cmd, char *b) {
		return (ssize_t)sprintf(b, "%u\n", ethtool_cmd_speed(cmd));
	});
}

ssize_t duplex_show(device *d, device_attribute *, char *buf)
{
	return settings_show(d, buf, [](const ethtool_cmd *cmd, char *b) {
		const char *duplex = cmd->duplex == DUPLEX_HALF ? "half" : cmd->duplex == DUPLEX_FULL ? "full" : "unknown";
		return (ssize_t)sprintf(b, "%s\n", duplex);
	});
}

ssize_t dormant_show(device *d, device_attribute *, char *buf)
{
	net_device *dev = to_net_dev(d);
	if (netif_running(dev))
		return sprintf(buf, fmt_dec, !!netif_dormant(dev));
	return -EINVAL;
}

constexpr const char *operstates[] = {
	"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up",
};

ssize_t operstate_show(device *d, device_attribute *, char *buf)
{
	const net_device *dev = to_net_dev(d);
	unsigned char operstate = dev->operstate;
	if (!netif_running(dev))
		operstate = IF_OPER_DOWN;
	if (operstate >= ARRAY_SIZE(operstates))
		return -EINVAL;
	return sprintf(buf, "%s\n", operstates[operstate]);
}

ssize_t ifalias_show(device *d, device_attribute *, char *buf)
{
	const net_device *dev = to_net_dev(d);
	if (!rtnl_trylock())
		return restart_syscall();
	ssize_t ret = 0;
	if (dev->ifalias)
		ret = sprintf(buf, "%s\n", dev->ifalias);
	rtnl_unlock();
	return ret;
}

ssize_t ifalias_store(device *d, device_attribute *, const char *buf, size_t len)
{
	net_device *dev = to_net_dev(d);
	if (!ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	size_t count = len;
	if (count > 0 && buf[count - 1] == '\n')
		--count;
	if (!rtnl_trylock())
		return restart_syscall();
	ssize_t ret = dev_set_alias(dev, buf, count);
	rtnl_unlock();
	return ret < 0 ? ret : (ssize_t)len;
}

constinit device_attribute net_class_attributes[] = {
	__ATTR(addr_assign_type, 0444, addr_assign_type_show, nullptr),
	__ATTR(addr_len, 0444, addr_len_show, nullptr),
	__ATTR(dev_id, 0444, dev_id_show, nullptr),
	__ATTR(ifalias, 0644, ifalias_show, ifalias_store),
	__ATTR(iflink, 0444, iflink_show, nullptr),
	__ATTR(ifindex, 0444, ifindex_show, nullptr),
	__ATTR(type, 0444, type_show, nullptr),
	__ATTR(link_mode, 0444, link_mode_show, nullptr),
	__ATTR(address, 0444, address_show, nullptr),
	__ATTR(broadcast, 0444, broadcast_show, nullptr),
	__ATTR(carrier, 0644, carrier_show, carrier_store),
	__ATTR(speed, 0444, speed_show, nullptr),
	__ATTR(duplex, 0444, duplex_show, nullptr),
	__ATTR(dormant, 0444, dormant_show, nullptr),
	__ATTR(operstate, 0444, operstate_show, nullptr),
	__ATTR(mtu, 0644, mtu_show, mtu_store),
	__ATTR(flags, 0644, flags_show, flags_store),
	__ATTR(tx_queue_len, 0644, tx_queue_len_show, tx_queue_len_store),
	{{"netdev_group", 0644}, group_show, group_store},
	__ATTR_NULL,
};

/* The "statistics" files: one counter of dev_get_stats each, by its place in the record. */
struct netstat_attribute {
	device_attribute attr;
	unsigned int index;
};

ssize_t netstat_show(device *d, device_attribute *attr, char *buf)
{
	net_device *dev = to_net_dev(d);
	unsigned int index = container_of(attr, netstat_attribute, attr)->index;
	ssize_t ret = -EINVAL;
	local_bh_disable();
	if (dev_isalive(dev)) {
		rtnl_link_stats64 temp;
		const u64 *stats = (const u64 *)dev_get_stats(dev, &temp);
		ret = sprintf(buf, fmt_u64, (unsigned long long)stats[index]);
	}
	local_bh_enable();
	return ret;
}

#define NETSTAT(name) {{{#name, 0444}, netstat_show, nullptr}, __builtin_offsetof(rtnl_link_stats64, name) / sizeof(u64)}

constinit netstat_attribute netstat_attrs[] = {
	NETSTAT(rx_packets),        NETSTAT(tx_packets),        NETSTAT(rx_bytes),
	NETSTAT(tx_bytes),          NETSTAT(rx_errors),         NETSTAT(tx_errors),
	NETSTAT(rx_dropped),        NETSTAT(tx_dropped),        NETSTAT(multicast),
	NETSTAT(collisions),        NETSTAT(rx_length_errors),  NETSTAT(rx_over_errors),
	NETSTAT(rx_crc_errors),     NETSTAT(rx_frame_errors),   NETSTAT(rx_fifo_errors),
	NETSTAT(rx_missed_errors),  NETSTAT(tx_aborted_errors), NETSTAT(tx_carrier_errors),
	NETSTAT(tx_fifo_errors),    NETSTAT(tx_heartbeat_errors), NETSTAT(tx_window_errors),
	NETSTAT(rx_compressed),     NETSTAT(tx_compressed),
};
static_assert(ARRAY_SIZE(netstat_attrs) == sizeof(rtnl_link_stats64) / sizeof(u64));

constinit attribute *netstat_attr_ptrs[ARRAY_SIZE(netstat_attrs) + 1];
constinit attribute_group netstat_group = {.name = "statistics", .attrs = netstat_attr_ptrs};
constinit attribute *wireless_attrs[] = {nullptr};
constinit attribute_group wireless_group = {.name = "wireless", .attrs = wireless_attrs};

void fill_netstat_ptrs()
{
	if (netstat_attr_ptrs[0])
		return;
	for (size_t i = 0; i < ARRAY_SIZE(netstat_attrs); i++)
		netstat_attr_ptrs[i] = &netstat_attrs[i].attr.attr;
}

/* Transmit queue directories. */
struct netdev_queue_attribute {
	attribute attr;
	ssize_t (*show)(netdev_queue *queue, netdev_queue_attribute *attr, char *buf);
	ssize_t (*store)(netdev_queue *queue, netdev_queue_attribute *attr, const char *buf, size_t len);
};

netdev_queue *to_netdev_queue(kobject *kobj) { return container_of(kobj, netdev_queue, kobj); }
netdev_queue_attribute *to_netdev_queue_attr(attribute *attr) { return container_of(attr, netdev_queue_attribute, attr); }

ssize_t netdev_queue_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	netdev_queue_attribute *attribute = to_netdev_queue_attr(attr);
	if (!attribute->show)
		return -EIO;
	return attribute->show(to_netdev_queue(kobj), attribute, buf);
}

ssize_t netdev_queue_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	netdev_queue_attribute *attribute = to_netdev_queue_attr(attr);
	if (!attribute->store)
		return -EIO;
	return attribute->store(to_netdev_queue(kobj), attribute, buf, count);
}

constinit const sysfs_ops netdev_queue_sysfs_ops = {
	.show = netdev_queue_attr_show,
	.store = netdev_queue_attr_store,
};

ssize_t show_trans_timeout(netdev_queue *queue, netdev_queue_attribute *, char *buf)
{
	unsigned long trans_timeout;
	{
		guard<irqsave> g;
		trans_timeout = queue->trans_timeout;
	}
	return sprintf(buf, "%lu", trans_timeout);
}

constinit netdev_queue_attribute queue_trans_timeout = {{"tx_timeout", 0444}, show_trans_timeout, nullptr};

ssize_t bql_show(char *buf, unsigned int value) { return sprintf(buf, "%u\n", value); }

ssize_t bql_set(const char *buf, size_t count, unsigned int *pvalue)
{
	unsigned int value;
	if (!strcmp(buf, "max") || !strcmp(buf, "max\n")) {
		value = DQL_MAX_LIMIT;
	} else {
		int err = kstrtouint(buf, 10, &value);
		if (err < 0)
			return err;
		if (value > DQL_MAX_LIMIT)
			return -EINVAL;
	}
	*pvalue = value;
	return count;
}

#define BQL_ATTR(name, field)                                                                                 \
	ssize_t bql_show_##name(netdev_queue *queue, netdev_queue_attribute *, char *buf)                    \
	{                                                                                                     \
		return bql_show(buf, queue->dql.field);                                                       \
	}                                                                                                     \
	ssize_t bql_set_##name(netdev_queue *queue, netdev_queue_attribute *, const char *buf, size_t len)   \
	{                                                                                                     \
		return bql_set(buf, len, &queue->dql.field);                                                  \
	}                                                                                                     \
	constinit netdev_queue_attribute bql_##name##_attribute = {{#name, 0644}, bql_show_##name, bql_set_##name};

BQL_ATTR(limit, limit)
BQL_ATTR(limit_max, max_limit)
BQL_ATTR(limit_min, min_limit)

ssize_t bql_show_hold_time(netdev_queue *queue, netdev_queue_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", jiffies_to_msecs(queue->dql.slack_hold_time));
}

ssize_t bql_set_hold_time(netdev_queue *queue, netdev_queue_attribute *, const char *buf, size_t len)
{
	unsigned int value;
	int err = kstrtouint(buf, 10, &value);
	if (err < 0)
		return err;
	queue->dql.slack_hold_time = msecs_to_jiffies(value);
	return len;
}

constinit netdev_queue_attribute bql_hold_time_attribute = {{"hold_time", 0644}, bql_show_hold_time, bql_set_hold_time};

ssize_t bql_show_inflight(netdev_queue *queue, netdev_queue_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", queue->dql.num_queued - queue->dql.num_completed);
}

constinit netdev_queue_attribute bql_inflight_attribute = {{"inflight", 0444}, bql_show_inflight, nullptr};

constinit attribute *dql_attrs[] = {
	&bql_limit_attribute.attr,
	&bql_limit_max_attribute.attr,
	&bql_limit_min_attribute.attr,
	&bql_hold_time_attribute.attr,
	&bql_inflight_attribute.attr,
	nullptr,
};

constinit attribute_group dql_group = {.name = "byte_queue_limits", .attrs = dql_attrs};

constinit attribute *netdev_queue_default_attrs[] = {&queue_trans_timeout.attr, nullptr};

void netdev_queue_release(kobject *kobj)
{
	netdev_queue *queue = to_netdev_queue(kobj);
	memset(kobj, 0, sizeof(*kobj));
	dev_put(queue->dev);
}

constinit kobj_type netdev_queue_ktype = {
	.release = netdev_queue_release,
	.sysfs_ops = &netdev_queue_sysfs_ops,
	.default_attrs = netdev_queue_default_attrs,
};

int netdev_queue_add_kobject(net_device *dev, int index)
{
	netdev_queue *queue = dev->_tx + index;
	kobject *kobj = &queue->kobj;
	kobj->kset = dev->queues_kset;
	/* The release drops it, on the error path too. */
	dev_hold(queue->dev);
	int error = kobject_init_and_add(kobj, &netdev_queue_ktype, nullptr, "tx-%u", index);
	if (error)
		goto exit;
	error = sysfs_create_group(kobj, &dql_group);
	if (error)
		goto exit;
	kobject_uevent(kobj, KOBJ_ADD);
	return 0;
exit:
	kobject_put(kobj);
	return error;
}

int register_queue_kobjects(net_device *dev)
{
	dev->queues_kset = kset_create_and_add("queues", nullptr, &dev->dev.kobj);
	if (!dev->queues_kset)
		return -ENOMEM;
	int txq = dev->real_num_tx_queues;
	int error = netdev_queue_update_kobjects(dev, 0, txq);
	if (error)
		kset_unregister(dev->queues_kset);
	return error;
}

void remove_queue_kobjects(net_device *dev)
{
	netdev_queue_update_kobjects(dev, dev->real_num_tx_queues, 0);
	kset_unregister(dev->queues_kset);
}

void *net_grab_current_ns()
{
	net *ns = current->nsproxy->net_ns;
	if (ns)
		get_net(ns);
	return ns;
}

const void *net_initial_ns() { return &init_net; }
const void *net_netlink_ns(sock *) { return &init_net; }

constinit const kobj_ns_type_operations net_ns_type_operations = {
	.type = KOBJ_NS_TYPE_NET,
	.grab_current_ns = net_grab_current_ns,
	.netlink_ns = net_netlink_ns,
	.initial_ns = net_initial_ns,
	.drop_ns =
		[](void *ns) {
			if (ns)
				put_net((net *)ns);
		},
};

int netdev_uevent(device *d, kobj_uevent_env *env)
{
	net_device *dev = to_net_dev(d);
	int retval = add_uevent_var(env, "INTERFACE=%s", dev->name);
	if (retval)
		return retval;
	return add_uevent_var(env, "IFINDEX=%d", dev->ifindex);
}

/* The last driver-model reference of a released device: only now may its memory go. */
void netdev_release(device *d)
{
	net_device *dev = to_net_dev(d);
	BUG_ON(dev->reg_state != NETREG_RELEASED);
	kfree(dev->ifalias);
	kfree((char *)dev - dev->padded);
}

const void *net_namespace(device *d) { return dev_net(to_net_dev(d)); }

constinit device_class net_class = {
	.name = "net",
	.dev_attrs = net_class_attributes,
	.dev_uevent = netdev_uevent,
	.dev_release = netdev_release,
	.ns_type = &net_ns_type_operations,
	.ns = net_namespace,
};

} // namespace

int net_rx_queue_update_kobjects(net_device *, int, int) { return 0; }

int netdev_queue_update_kobjects(net_device *dev, int old_num, int new_num)
{
	int error = 0;
	int i;
	for (i = old_num; i < new_num; i++) {
		error = netdev_queue_add_kobject(dev, i);
		if (error) {
			new_num = old_num;
			break;
		}
	}
	while (--i >= new_num) {
		netdev_queue *queue = dev->_tx + i;
		sysfs_remove_group(&queue->kobj, &dql_group);
		kobject_put(&queue->kobj);
	}
	return error;
}

void netdev_unregister_kobject(net_device *dev)
{
	device *d = &dev->dev;
	kobject_get(&d->kobj);
	remove_queue_kobjects(dev);
	device_del(d);
}

int netdev_register_kobject(net_device *dev)
{
	device *d = &dev->dev;
	const attribute_group **groups = dev->sysfs_groups;

	device_initialize(d);
	d->cls = &net_class;
	d->platform_data = dev;
	d->groups = groups;
	dev_set_name(d, "%s", dev->name);

	fill_netstat_ptrs();
	*groups++ = &netstat_group;
	if (dev->wireless_handlers || dev->ieee80211_ptr)
		*groups++ = &wireless_group;

	int error = device_add(d);
	if (error)
		return error;
	error = register_queue_kobjects(dev);
	if (error) {
		device_del(d);
		return error;
	}
	return 0;
}

int netdev_class_create_file(class_attribute *class_attr) { return class_create_file(&net_class, class_attr); }
void netdev_class_remove_file(class_attribute *class_attr) { class_remove_file(&net_class, class_attr); }

int netdev_kobject_init()
{
	kobj_ns_type_register(&net_ns_type_operations);
	return class_register(&net_class);
}

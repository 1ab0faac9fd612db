/*
 * /proc/net/dev, softnet_stat, ptype and dev_mcast: the devices'
 * counters, the receive statistics, the packet handlers and the
 * link-layer multicast memberships, made per namespace.
 *
 * "dev" and "dev_mcast" walk the namespace's name hash. A position is
 * bucket << 23 | index within the bucket (from 1), so a reader that
 * stops between reads resumes in the bucket where it was; position 0 is
 * the header.
 */
#include <net/net-procfs.h>
#include <net/net_namespace.h>
#include <net/wext.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/rcupdate.h>
#include <qarno/seq_file.h>

namespace {

constexpr int BUCKET_SPACE = 32 - NETDEV_HASHBITS - 1;

constexpr unsigned get_bucket(loff_t pos) { return (unsigned)(pos >> BUCKET_SPACE); }
constexpr unsigned get_offset(loff_t pos) { return (unsigned)(pos & ((1 << BUCKET_SPACE) - 1)); }
constexpr loff_t set_bucket_offset(unsigned bucket, unsigned offset) { return (loff_t)bucket << BUCKET_SPACE | offset; }

net *seq_file_net(seq_file *seq) { return ((seq_net_private *)seq->private_data)->net; }

net_device *dev_from_same_bucket(seq_file *seq, loff_t *pos)
{
	net *ns = seq_file_net(seq);
	unsigned count = 0, offset = get_offset(*pos);
	for (hlist_node *n = ns->dev_name_head[get_bucket(*pos)].first; n; n = n->next)
		if (++count == offset)
			return hlist_entry(n, net_device, name_hlist);
	return nullptr;
}

net_device *dev_from_bucket(seq_file *seq, loff_t *pos)
{
	unsigned bucket;
	do {
		net_device *dev = dev_from_same_bucket(seq, pos);
		if (dev)
			return dev;
		bucket = get_bucket(*pos) + 1;
		*pos = set_bucket_offset(bucket, 1);
	} while (bucket < NETDEV_HASHENTRIES);
	return nullptr;
}

void *dev_seq_start(seq_file *seq, loff_t *pos)
{
	rcu_read_lock();
	if (!*pos)
		return SEQ_START_TOKEN;
	if (get_bucket(*pos) >= NETDEV_HASHENTRIES)
		return nullptr;
	return dev_from_bucket(seq, pos);
}

void *dev_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return dev_from_bucket(seq, pos);
}

void dev_seq_stop(seq_file *, void *) { rcu_read_unlock(); }

int dev_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Inter-|   Receive                                                |  Transmit\n"
			      " face |bytes    packets errs drop fifo frame compressed multicast|"
			      "bytes    packets errs drop fifo colls carrier compressed\n");
		return 0;
	}
	net_device *dev = (net_device *)v;
	rtnl_link_stats64 temp;
	const rtnl_link_stats64 *s = dev_get_stats(dev, &temp);
	seq_printf(seq,
		   "%6s: %7llu %7llu %4llu %4llu %4llu %5llu %10llu %9llu "
		   "%8llu %7llu %4llu %4llu %4llu %5llu %7llu %10llu\n",
		   dev->name, s->rx_bytes, s->rx_packets, s->rx_errors, s->rx_dropped + s->rx_missed_errors,
		   s->rx_fifo_errors, s->rx_length_errors + s->rx_over_errors + s->rx_crc_errors + s->rx_frame_errors,
		   s->rx_compressed, s->multicast, s->tx_bytes, s->tx_packets, s->tx_errors, s->tx_dropped,
		   s->tx_fifo_errors, s->collisions,
		   s->tx_carrier_errors + s->tx_aborted_errors + s->tx_window_errors + s->tx_heartbeat_errors,
		   s->tx_compressed);
	return 0;
}

constexpr seq_operations dev_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_seq_show,
};

int dev_seq_open(inode *i, file *f) { return seq_open_net(i, f, &dev_seq_ops, sizeof(seq_net_private)); }

constexpr file_operations dev_seq_fops = seq_net_file_operations(dev_seq_open);

/* One processor: position 0 is its record and nothing follows. */
void *softnet_seq_start(seq_file *, loff_t *pos) { return *pos ? nullptr : &softnet; }

void *softnet_seq_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void softnet_seq_stop(seq_file *, void *) {}

int softnet_seq_show(seq_file *seq, void *v)
{
	const softnet_data *sd = (const softnet_data *)v;
	seq_printf(seq, "%08x %08x %08x %08x %08x %08x %08x %08x %08x %08x\n", sd->processed, sd->dropped,
		   sd->time_squeeze, 0, 0, 0, 0, 0, sd->cpu_collision, sd->received_rps);
	return 0;
}

constexpr seq_operations softnet_seq_ops = {
	.start = softnet_seq_start,
	.stop = softnet_seq_stop,
	.next = softnet_seq_next,
	.show = softnet_seq_show,
};

int softnet_seq_open(inode *, file *f) { return seq_open(f, &softnet_seq_ops); }

constexpr file_operations softnet_seq_fops = seq_file_operations(softnet_seq_open);

/* The taps first, then the sixteen protocol buckets. */
packet_type *ptype_get_idx(loff_t pos)
{
	loff_t i = 0;
	packet_type *pt;
	list_for_each_entry(pt, &ptype_all, list) {
		if (i == pos)
			return pt;
		++i;
	}
	for (int h = 0; h < PTYPE_HASH_SIZE; h++)
		list_for_each_entry(pt, &ptype_base[h], list) {
			if (i == pos)
				return pt;
			++i;
		}
	return nullptr;
}

void *ptype_seq_start(seq_file *, loff_t *pos)
{
	rcu_read_lock();
	return *pos ? ptype_get_idx(*pos - 1) : SEQ_START_TOKEN;
}

void *ptype_seq_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return ptype_get_idx(*pos - 1);
}

void ptype_seq_stop(seq_file *, void *) { rcu_read_unlock(); }

int ptype_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Type Device      Function\n");
		return 0;
	}
	const packet_type *pt = (const packet_type *)v;
	if (pt->dev && dev_net(pt->dev) != seq_file_net(seq))
		return 0;
	if (pt->type == htons(ETH_P_ALL))
		seq_puts(seq, "ALL ");
	else
		seq_printf(seq, "%04x", ntohs(pt->type));
	seq_printf(seq, " %-8s %pF\n", pt->dev ? pt->dev->name : "", (void *)pt->func);
	return 0;
}

constexpr seq_operations ptype_seq_ops = {
	.start = ptype_seq_start,
	.stop = ptype_seq_stop,
	.next = ptype_seq_next,
	.show = ptype_seq_show,
};

int ptype_seq_open(inode *i, file *f) { return seq_open_net(i, f, &ptype_seq_ops, sizeof(seq_net_private)); }

constexpr file_operations ptype_seq_fops = seq_net_file_operations(ptype_seq_open);

int dev_mc_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		return 0;
	net_device *dev = (net_device *)v;
	netdev_hw_addr *ha;
	local_bh_disable();
	netdev_for_each_mc_addr(ha, dev) {
		seq_printf(seq, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, ha->refcount, ha->global_use);
		for (int i = 0; i < dev->addr_len; i++)
			seq_printf(seq, "%02x", ha->addr[i]);
		seq_putc(seq, '\n');
	}
	local_bh_enable();
	return 0;
}

constexpr seq_operations dev_mc_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_mc_seq_show,
};

int dev_mc_seq_open(inode *i, file *f) { return seq_open_net(i, f, &dev_mc_seq_ops, sizeof(seq_net_private)); }

constexpr file_operations dev_mc_seq_fops = seq_net_file_operations(dev_mc_seq_open);

int dev_proc_net_init(net *ns)
{
	if (!proc_create("dev", 0444, ns->proc_net, &dev_seq_fops))
		return -ENOMEM;
	if (!proc_create("softnet_stat", 0444, ns->proc_net, &softnet_seq_fops))
		goto out_dev;
	if (!proc_create("ptype", 0444, ns->proc_net, &ptype_seq_fops))
		goto out_softnet;
	if (wext_proc_init(ns))
		goto out_ptype;
	return 0;

out_ptype:
	remove_proc_entry("ptype", ns->proc_net);
out_softnet:
	remove_proc_entry("softnet_stat", ns->proc_net);
out_dev:
	remove_proc_entry("dev", ns->proc_net);
	return -ENOMEM;
}

void dev_proc_net_exit(net *ns)
{
	wext_proc_exit(ns);
	remove_proc_entry("ptype", ns->proc_net);
	remove_proc_entry("softnet_stat", ns->proc_net);
	remove_proc_entry("dev", ns->proc_net);
}

constinit pernet_operations dev_proc_ops = {
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
};

int dev_mc_net_init(net *ns)
{
	return proc_create("dev_mcast", 0, ns->proc_net, &dev_mc_seq_fops) ? 0 : -ENOMEM;
}

void dev_mc_net_exit(net *ns) { remove_proc_entry("dev_mcast", ns->proc_net); }

constinit pernet_operations dev_mc_net_ops = {
	.init = dev_mc_net_init,
	.exit = dev_mc_net_exit,
};

} // namespace

int __init dev_proc_init()
{
	int ret = register_pernet_subsys(&dev_proc_ops);
	if (ret)
		return ret;
	ret = register_pernet_subsys(&dev_mc_net_ops);
	if (ret)
		unregister_pernet_subsys(&dev_proc_ops);
	return ret;
}

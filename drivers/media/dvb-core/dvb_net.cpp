/*
 * DVB network interfaces: the net node's commands that add and remove
 * interfaces, each interface's demux feed (a section feed with filters on
 * the interface's addresses for MPE, a TS feed for ULE) started while the
 * interface is up, and the MPE decoder turning sections into Ethernet
 * frames. The ULE decoder is in dvb_net_ule.cpp.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/file.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/net.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/namei.h>
#include <qarno/moduleparam.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "dvb_net_internal.h"

static int dvb_net_debug;
kernel_param_named("dvb_core.dvb_net_debug", dvb_net_debug, param_ops_int, 0444);

#define dprintk(fmt, ...)                              \
	do {                                           \
		if (dvb_net_debug)                     \
			printk(fmt, ##__VA_ARGS__);    \
	} while (0)

namespace {

constexpr u8 mask_normal[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
constexpr u8 mask_allmulti[6] = { 0xff, 0xff, 0xff, 0x00, 0x00, 0x00 };
constexpr u8 mac_allmulti[6] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x00 };
constexpr u8 mask_promisc[6] = {};

constexpr int MPE_HEADER_LEN = 12;
constexpr u8 llc_snap[6] = { 0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00 };

int dvb_net_sec(net_device *dev, const u8 *pkt, int pkt_len)
{
	net_device_stats *stats = &dev->stats;

	if (pkt_len < 16) {
		printk("%s: IP/MPE packet length = %d too small.\n", dev->name, pkt_len);
		stats->rx_errors++;
		stats->rx_length_errors++;
		return 0;
	}
	if (pkt[5] & 0x3c) {
		/* Scrambled payload or address: nothing to decode. */
		stats->rx_errors++;
		stats->rx_crc_errors++;
		return 0;
	}
	int snap = 0;
	if (pkt[5] & 0x02) {
		if (pkt_len < 24 || memcmp(&pkt[12], llc_snap, 6)) {
			stats->rx_dropped++;
			return 0;
		}
		snap = 8;
	}
	if (pkt[7]) {
		/* A datagram spread over several sections is not put back together. */
		stats->rx_errors++;
		stats->rx_frame_errors++;
		return 0;
	}

	skbuff *skb = __netdev_alloc_skb(dev, (unsigned)(pkt_len - snap), GFP_ATOMIC);
	if (!skb) {
		stats->rx_dropped++;
		return 0;
	}
	skb_reserve(skb, 2);
	/* The Ethernet header, then the payload without its CRC. */
	u8 *eth = skb_put(skb, (unsigned)(pkt_len - 4 - MPE_HEADER_LEN - snap + ETH_HLEN));
	memcpy(eth + ETH_HLEN, pkt + MPE_HEADER_LEN + snap, (size_t)(pkt_len - 4 - MPE_HEADER_LEN - snap));
	eth[0] = pkt[11];
	eth[1] = pkt[10];
	eth[2] = pkt[9];
	eth[3] = pkt[8];
	eth[4] = pkt[4];
	eth[5] = pkt[3];
	memset(eth + 6, 0, 6);
	if (snap) {
		eth[12] = pkt[18];
		eth[13] = pkt[19];
	} else if ((pkt[12] >> 4) == 6) {
		eth[12] = 0x86;
		eth[13] = 0xdd;
	} else {
		eth[12] = 0x08;
		eth[13] = 0x00;
	}
	skb->protocol = dvb_net_eth_type_trans(skb, dev);
	stats->rx_packets++;
	stats->rx_bytes += skb->len;
	netif_rx(skb);
	return 0;
}

int dvb_net_sec_callback(const u8 *buffer1, size_t buffer1_len, const u8 *, size_t, dmx_section_filter *filter, int)
{
	net_device *dev = static_cast<net_device *>(filter->priv);
	return dvb_net_sec(dev, buffer1, (int)buffer1_len);
}

int dvb_net_tx(skbuff *skb, net_device *)
{
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}

int dvb_net_filter_sec_set(net_device *dev, dmx_section_filter **secfilter, const u8 *mac, const u8 *mac_mask)
{
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	*secfilter = nullptr;
	int ret = priv->secfeed->allocate_filter(priv->secfeed, secfilter);
	if (ret < 0) {
		printk("%s: could not get filter\n", dev->name);
		return ret;
	}
	(*secfilter)->priv = dev;
	memset((*secfilter)->filter_value, 0x00, DMX_MAX_FILTER_SIZE);
	memset((*secfilter)->filter_mask, 0x00, DMX_MAX_FILTER_SIZE);
	memset((*secfilter)->filter_mode, 0xff, DMX_MAX_FILTER_SIZE);

	(*secfilter)->filter_value[0] = 0x3e;
	(*secfilter)->filter_value[3] = mac[5];
	(*secfilter)->filter_value[4] = mac[4];
	(*secfilter)->filter_value[8] = mac[3];
	(*secfilter)->filter_value[9] = mac[2];
	(*secfilter)->filter_value[10] = mac[1];
	(*secfilter)->filter_value[11] = mac[0];

	(*secfilter)->filter_mask[0] = 0xff;
	(*secfilter)->filter_mask[3] = mac_mask[5];
	(*secfilter)->filter_mask[4] = mac_mask[4];
	(*secfilter)->filter_mask[8] = mac_mask[3];
	(*secfilter)->filter_mask[9] = mac_mask[2];
	(*secfilter)->filter_mask[10] = mac_mask[1];
	(*secfilter)->filter_mask[11] = mac_mask[0];
	return 0;
}

int dvb_net_feed_start(net_device *dev)
{
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	dmx_demux *demux = priv->demux;
	const u8 *mac = dev->dev_addr;
	int ret = 0;

	mutex_lock(&priv->mutex);
	if (priv->tsfeed || priv->secfeed || priv->secfilter || priv->multi_secfilter[0])
		printk("%s: BUG %d\n", __func__, 979);
	priv->secfeed = nullptr;
	priv->secfilter = nullptr;
	priv->tsfeed = nullptr;

	if (priv->feedtype == DVB_NET_FEEDTYPE_MPE) {
		dprintk("%s: alloc secfeed\n", __func__);
		ret = demux->allocate_section_feed(demux, &priv->secfeed, dvb_net_sec_callback);
		if (ret < 0) {
			printk("%s: could not allocate section feed\n", dev->name);
			goto out;
		}
		ret = priv->secfeed->set(priv->secfeed, priv->pid, 32768, 1);
		if (ret < 0) {
			printk("%s: could not set section feed\n", dev->name);
			priv->demux->release_section_feed(priv->demux, priv->secfeed);
			priv->secfeed = nullptr;
			goto out;
		}
		if (priv->rx_mode != RX_MODE_PROMISC) {
			dprintk("%s: set secfilter\n", __func__);
			dvb_net_filter_sec_set(dev, &priv->secfilter, mac, mask_normal);
		}
		switch (priv->rx_mode) {
		case RX_MODE_MULTI:
			for (int i = 0; i < priv->multi_num; i++)
				dvb_net_filter_sec_set(dev, &priv->multi_secfilter[i], priv->multi_macs[i], mask_normal);
			break;
		case RX_MODE_ALL_MULTI:
			priv->multi_num = 1;
			dvb_net_filter_sec_set(dev, &priv->multi_secfilter[0], mac_allmulti, mask_allmulti);
			break;
		case RX_MODE_PROMISC:
			priv->multi_num = 0;
			dvb_net_filter_sec_set(dev, &priv->secfilter, mac, mask_promisc);
			break;
		}
		dprintk("%s: start filtering\n", __func__);
		priv->secfeed->start_filtering(priv->secfeed);
	} else if (priv->feedtype == DVB_NET_FEEDTYPE_ULE) {
		timespec timeout = { 0, 10000000 }; /* 10 ms */
		dprintk("%s: alloc tsfeed\n", __func__);
		ret = demux->allocate_ts_feed(demux, &priv->tsfeed, dvb_net_ts_callback);
		if (ret < 0) {
			printk("%s: could not allocate ts feed\n", dev->name);
			goto out;
		}
		priv->tsfeed->priv = dev;
		ret = priv->tsfeed->set(priv->tsfeed, priv->pid, TS_PACKET, DMX_TS_PES_OTHER, 32768, timeout);
		if (ret < 0) {
			printk("%s: could not set ts feed\n", dev->name);
			priv->demux->release_ts_feed(priv->demux, priv->tsfeed);
			priv->tsfeed = nullptr;
			goto out;
		}
		dprintk("%s: start filtering\n", __func__);
		priv->tsfeed->start_filtering(priv->tsfeed);
	} else {
		ret = -EINVAL;
	}
out:
	mutex_unlock(&priv->mutex);
	return ret;
}

int dvb_net_feed_stop(net_device *dev)
{
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	int ret = 0;

	mutex_lock(&priv->mutex);
	if (priv->feedtype == DVB_NET_FEEDTYPE_MPE) {
		if (priv->secfeed) {
			if (priv->secfeed->is_filtering)
				priv->secfeed->stop_filtering(priv->secfeed);
			if (priv->secfilter) {
				priv->secfeed->release_filter(priv->secfeed, priv->secfilter);
				priv->secfilter = nullptr;
			}
			for (int i = 0; i < priv->multi_num; i++) {
				if (priv->multi_secfilter[i]) {
					priv->secfeed->release_filter(priv->secfeed, priv->multi_secfilter[i]);
					priv->multi_secfilter[i] = nullptr;
				}
			}
			priv->demux->release_section_feed(priv->demux, priv->secfeed);
			priv->secfeed = nullptr;
		} else {
			printk("%s: no feed to stop\n", dev->name);
		}
	} else if (priv->feedtype == DVB_NET_FEEDTYPE_ULE) {
		if (priv->tsfeed) {
			if (priv->tsfeed->is_filtering)
				priv->tsfeed->stop_filtering(priv->tsfeed);
			priv->demux->release_ts_feed(priv->demux, priv->tsfeed);
			priv->tsfeed = nullptr;
		} else {
			printk("%s: no ts feed to stop\n", dev->name);
		}
	} else {
		ret = -EINVAL;
	}
	mutex_unlock(&priv->mutex);
	return ret;
}

void wq_set_multicast_list(work_item *work)
{
	dvb_net_priv *priv = container_of(work, dvb_net_priv, set_multicast_list_wq);
	net_device *dev = priv->net;

	dvb_net_feed_stop(dev);
	priv->rx_mode = RX_MODE_UNI;
	local_bh_disable();
	if (dev->flags & IFF_PROMISC) {
		dprintk("%s: promiscuous mode\n", dev->name);
		priv->rx_mode = RX_MODE_PROMISC;
	} else if (dev->flags & IFF_ALLMULTI) {
		dprintk("%s: allmulti mode\n", dev->name);
		priv->rx_mode = RX_MODE_ALL_MULTI;
	} else if (!netdev_hw_addr_list_empty(&dev->mc)) {
		dprintk("%s: set_mc_list, %d entries\n", dev->name, netdev_mc_count(dev));
		priv->rx_mode = RX_MODE_MULTI;
		priv->multi_num = 0;
		netdev_hw_addr *ha;
		netdev_for_each_mc_addr(ha, dev) {
			if (priv->multi_num >= DVB_NET_MULTICAST_MAX)
				break;
			memcpy(priv->multi_macs[priv->multi_num], ha->addr, ETH_ALEN);
			priv->multi_num++;
		}
	}
	local_bh_enable();
	dvb_net_feed_start(dev);
}

void dvb_net_set_multicast_list(net_device *dev)
{
	schedule_work(&dvb_net_priv_of(dev)->set_multicast_list_wq);
}

void wq_restart_net_feed(work_item *work)
{
	dvb_net_priv *priv = container_of(work, dvb_net_priv, restart_net_feed_wq);
	net_device *dev = priv->net;
	if (netif_running(dev)) {
		dvb_net_feed_stop(dev);
		dvb_net_feed_start(dev);
	}
}

int dvb_net_set_mac(net_device *dev, void *p)
{
	const sockaddr *addr = static_cast<const sockaddr *>(p);
	memcpy(dev->dev_addr, addr->sa_data, dev->addr_len);
	if (netif_running(dev))
		schedule_work(&dvb_net_priv_of(dev)->restart_net_feed_wq);
	return 0;
}

int dvb_net_open(net_device *dev)
{
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	priv->in_use++;
	/* An interface without its feed would come up and never receive: it stays down. */
	int ret = dvb_net_feed_start(dev);
	if (ret < 0)
		priv->in_use--;
	return ret;
}

int dvb_net_stop(net_device *dev)
{
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	priv->in_use--;
	return dvb_net_feed_stop(dev);
}

constinit const header_ops dvb_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = eth_rebuild_header,
};

constinit const net_device_ops dvb_netdev_ops = {
	.ndo_open = dvb_net_open,
	.ndo_stop = dvb_net_stop,
	.ndo_start_xmit = dvb_net_tx,
	.ndo_set_rx_mode = dvb_net_set_multicast_list,
	.ndo_set_mac_address = dvb_net_set_mac,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
};

void dvb_net_setup(net_device *dev)
{
	ether_setup(dev);
	dev->header_ops = &dvb_header_ops;
	dev->netdev_ops = &dvb_netdev_ops;
	dev->mtu = 4096;
	dev->flags |= IFF_NOARP;
}

int get_if(dvb_net *dvbnet)
{
	for (int i = 0; i < DVB_NET_DEVICES_MAX; i++) {
		if (!dvbnet->state[i]) {
			dvbnet->state[i] = 1;
			return i;
		}
	}
	return -1;
}

int dvb_net_add_if(dvb_net *dvbnet, u16 pid, u8 feedtype)
{
	if (feedtype != DVB_NET_FEEDTYPE_MPE && feedtype != DVB_NET_FEEDTYPE_ULE)
		return -EINVAL;
	int if_num = get_if(dvbnet);
	if (if_num < 0)
		return -EINVAL;

	net_device *net = alloc_netdev(sizeof(dvb_net_priv), "dvb", dvb_net_setup);
	if (!net) {
		/* The slot is not left taken by an interface that never came. */
		dvbnet->state[if_num] = 0;
		return -ENOMEM;
	}
	dvb_adapter *adap = dvbnet->dvbdev->adapter;
	if (dvbnet->dvbdev->id)
		snprintf(net->name, IFNAMSIZ, "dvb%d%u%d", adap->num, dvbnet->dvbdev->id, if_num);
	else
		snprintf(net->name, IFNAMSIZ, "dvb%d_%d", adap->num, if_num);
	net->addr_len = 6;
	memcpy(net->dev_addr, adap->proposed_mac, 6);
	dvbnet->device[if_num] = net;

	dvb_net_priv *priv = dvb_net_priv_of(net);
	memset(priv, 0, sizeof(*priv));
	priv->net = net;
	priv->host = dvbnet;
	priv->demux = dvbnet->demux;
	priv->pid = pid;
	priv->rx_mode = RX_MODE_UNI;
	priv->need_pusi = 1;
	priv->tscc = 0;
	priv->feedtype = feedtype;
	reset_ule(priv);
	INIT_WORK(&priv->set_multicast_list_wq, wq_set_multicast_list);
	INIT_WORK(&priv->restart_net_feed_wq, wq_restart_net_feed);
	mutex_init(&priv->mutex);
	net->base_addr = pid;

	int result = register_netdev(net);
	if (result < 0) {
		dvbnet->device[if_num] = nullptr;
		dvbnet->state[if_num] = 0;
		free_netdev(net);
		return result;
	}
	printk("dvb_net: created network interface %s\n", net->name);
	return if_num;
}

int dvb_net_remove_if(dvb_net *dvbnet, unsigned long num)
{
	if (!dvbnet->state[num])
		return -EINVAL;
	net_device *net = dvbnet->device[num];
	dvb_net_priv *priv = dvb_net_priv_of(net);
	if (priv->in_use)
		return -EBUSY;

	dvb_net_stop(net);
	flush_work(&priv->set_multicast_list_wq);
	flush_work(&priv->restart_net_feed_wq);
	printk("dvb_net: removed network interface %s\n", net->name);
	unregister_netdev(net);
	dvbnet->state[num] = 0;
	dvbnet->device[num] = nullptr;
	free_netdev(net);
	return 0;
}

int dvb_net_do_ioctl(file *f, unsigned cmd, void *parg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_net *dvbnet = static_cast<dvb_net *>(dvbdev->priv);
	int ret = 0;

	if ((f->f_flags & O_ACCMODE) == O_RDONLY)
		return -EPERM;
	if (mutex_lock_interruptible(&dvbnet->ioctl_mutex))
		return -ERESTARTSYS;

	switch (cmd) {
	case NET_ADD_IF:
	case __NET_ADD_IF_OLD: {
		dvb_net_if *dvbnetif = static_cast<dvb_net_if *>(parg);
		u8 feedtype = cmd == NET_ADD_IF ? dvbnetif->feedtype : DVB_NET_FEEDTYPE_MPE;
		if (!capable(CAP_SYS_ADMIN) || !try_module_get(dvbdev->adapter->owner)) {
			ret = -EPERM;
			break;
		}
		int result = dvb_net_add_if(dvbnet, dvbnetif->pid, feedtype);
		if (result < 0) {
			module_put(dvbdev->adapter->owner);
			ret = result;
			break;
		}
		dvbnetif->if_num = (u16)result;
		break;
	}
	case NET_GET_IF:
	case __NET_GET_IF_OLD: {
		dvb_net_if *dvbnetif = static_cast<dvb_net_if *>(parg);
		if (dvbnetif->if_num >= DVB_NET_DEVICES_MAX || !dvbnet->state[dvbnetif->if_num]) {
			ret = -EINVAL;
			break;
		}
		dvb_net_priv *priv = dvb_net_priv_of(dvbnet->device[dvbnetif->if_num]);
		dvbnetif->pid = priv->pid;
		if (cmd == NET_GET_IF)
			dvbnetif->feedtype = priv->feedtype;
		break;
	}
	case NET_REMOVE_IF: {
		unsigned long num = (unsigned long)parg;
		if (!capable(CAP_SYS_ADMIN)) {
			ret = -EPERM;
			break;
		}
		if (num >= DVB_NET_DEVICES_MAX) {
			ret = -EINVAL;
			break;
		}
		ret = dvb_net_remove_if(dvbnet, num);
		if (!ret)
			module_put(dvbdev->adapter->owner);
		break;
	}
	default:
		ret = -ENOTTY;
		break;
	}
	mutex_unlock(&dvbnet->ioctl_mutex);
	return ret;
}

long dvb_net_ioctl(file *f, unsigned cmd, unsigned long arg) { return dvb_usercopy(f, cmd, arg, dvb_net_do_ioctl); }

int dvb_net_close(inode *i, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_net *dvbnet = static_cast<dvb_net *>(dvbdev->priv);
	dvb_generic_release(i, f);
	if (dvbdev->users == 1 && dvbnet->exit == 1) {
		module_put(f->f_op->owner);
		f->f_op = nullptr;
		wake_up(&dvbdev->wait_queue);
	}
	return 0;
}

const file_operations dvb_net_fops = {
	.llseek = noop_llseek,
	.unlocked_ioctl = dvb_net_ioctl,
	.open = dvb_generic_open,
	.release = dvb_net_close,
};

/* One opener, and only to write: a read-only open finds no reader slot. */
const dvb_device dvbdev_net = { .fops = &dvb_net_fops, .writers = 1, .users = 1 };

} // namespace

u16 dvb_net_eth_type_trans(skbuff *skb, net_device *dev)
{
	skb_reset_mac_header(skb);
	skb_pull(skb, dev->hard_header_len);
	const ethhdr *eth = reinterpret_cast<const ethhdr *>(skb->mac_header);

	if (eth->h_dest[0] & 1) {
		if (!memcmp(eth->h_dest, dev->broadcast, ETH_ALEN))
			skb->pkt_type = PACKET_BROADCAST;
		else
			skb->pkt_type = PACKET_MULTICAST;
	}
	if (ntohs(eth->h_proto) >= ETH_P_802_3_MIN)
		return eth->h_proto;
	/* A raw 802.3 frame starts its payload with FF FF; anything else is LLC. */
	if (skb->len >= 2 && skb->data[0] == 0xff && skb->data[1] == 0xff)
		return htons(ETH_P_802_3);
	return htons(ETH_P_802_2);
}

int dvb_net_init(dvb_adapter *adap, dvb_net *dvbnet, dmx_demux *demux)
{
	mutex_init(&dvbnet->ioctl_mutex);
	dvbnet->demux = demux;
	for (int i = 0; i < DVB_NET_DEVICES_MAX; i++)
		dvbnet->state[i] = 0;
	return dvb_register_device(adap, &dvbnet->dvbdev, &dvbdev_net, dvbnet, DVB_DEVICE_NET);
}

void dvb_net_release(dvb_net *dvbnet)
{
	dvbnet->exit = 1;
	if (dvbnet->dvbdev->users < 1) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, current);
		for (;;) {
			prepare_to_wait(&dvbnet->dvbdev->wait_queue, &wait, TASK_UNINTERRUPTIBLE);
			if (dvbnet->dvbdev->users == 1)
				break;
			schedule();
		}
		finish_wait(&dvbnet->dvbdev->wait_queue, &wait);
	}
	dvb_unregister_device(dvbnet->dvbdev);

	for (int i = 0; i < DVB_NET_DEVICES_MAX; i++) {
		if (!dvbnet->state[i])
			continue;
		/* An interface still up would keep feeds of a demux about to go away: take it down first. */
		net_device *net = dvbnet->device[i];
		if (dvb_net_priv_of(net)->in_use) {
			rtnl_lock();
			dev_close(net);
			rtnl_unlock();
		}
		dvb_net_remove_if(dvbnet, (unsigned long)i);
	}
}

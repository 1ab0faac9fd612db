/*
 * ZD1201 USB 802.11b adapters: firmware upload, the command and RID
 * protocol, received frames and fragment reassembly, transmission, and
 * the "wlan%d" interface.
 *
 * The probe uploads the firmware (station or, with zd1201.ap, access
 * point), keeps one receive URB in flight from then until disconnect or
 * a fatal status, and leaves the chip's MAC disabled: open joins, which
 * enables it. A RID read or a waited RID write clears the response flag,
 * sends its request and sleeps until the receive completion stores the
 * chip's answer; the handlers that do so run under the network core's
 * configuration lock, so one waits at a time. Transmission has one
 * buffer and one URB: the queue stays stopped while a frame is out.
 */
#include "zd1201.h"

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/firmware.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb.h>
#include <net/sch_generic.h>

namespace zd1201 {

namespace {

constexpr int FW_TIMEOUT = 1000; /* ms, each control transfer of the upload */
constexpr unsigned FW_CHUNK = 1024;
constexpr unsigned ALLOC_BUFLEN = 1514;
/* The transmit buffers the chip asks for: a count from the device, so bounded. */
constexpr unsigned MAX_TXBUFS = 64;
constexpr u16 ACCESSBIT = 0x0100;
constexpr u16 LINK_CONNECTED = 1, LINK_AP_IN_RANGE = 4;
constexpr u16 ASSOC_STAASSOC = 1, ASSOC_REASSOC = 2;

int ap = 0;
kernel_param_named("zd1201.ap", ap, param_ops_int, 0);

const usb_device_id zd1201_table[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x0586, .idProduct = 0x3400 },
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x0ACE, .idProduct = 0x1201 },
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x050D, .idProduct = 0x6051 },
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x0DB0, .idProduct = 0x6823 },
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x1044, .idProduct = 0x8004 },
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x1044, .idProduct = 0x8005 },
	{},
};

/* Written by the receive completion: read afresh each time. */
inline int once(const int &v) { return *(const volatile int *)&v; }

inline u16 le16_at(const u8 *p) { return u16(p[0] | p[1] << 8); }
inline u16 be16_at(const u8 *p) { return u16(p[0] << 8 | p[1]); }
inline void put_le16(u8 *p, unsigned v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
}

int zd1201_fw_upload(usb_device *dev, int apfw)
{
	const char *fwfile = apfw ? "zd1201-ap.fw" : "zd1201.fw";
	const firmware *fw_entry = nullptr;
	int err = request_firmware(&fw_entry, fwfile, &dev->dev);
	if (err) {
		dev_err(&dev->dev, "Failed to load %s firmware file!\n", fwfile);
		dev_err(&dev->dev, "Make sure the hotplug firmware loader is installed.\n");
		dev_err(&dev->dev, "Goto http://qarno.example/zd1201 for more info.\n");
		return err;
	}
	const u8 *data = fw_entry->data;
	size_t len = fw_entry->size;
	u8 *buf = static_cast<u8 *>(kmalloc(FW_CHUNK, GFP_ATOMIC));
	if (!buf) {
		err = -ENOMEM;
		goto exit;
	}
	while (len > 0) {
		unsigned translen = len > FW_CHUNK ? FW_CHUNK : unsigned(len);
		memcpy(buf, data, translen);
		err = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), 0, USB_DIR_OUT | 0x40, 0, 0, buf, u16(translen),
				      FW_TIMEOUT);
		if (err < 0)
			goto exit;
		len -= translen;
		data += translen;
	}
	err = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), 0x2, USB_DIR_OUT | 0x40, 0, 0, nullptr, 0, FW_TIMEOUT);
	if (err < 0)
		goto exit;
	err = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), 0x4, USB_DIR_IN | 0x40, 0, 0, buf, 1, FW_TIMEOUT);
	if (err < 0)
		goto exit;
	/* A status read without its byte leaves image data in the buffer, which says nothing of the firmware. */
	err = err < 1 || (buf[0] & 0x80) ? -EIO : 0;
exit:
	kfree(buf);
	release_firmware(fw_entry);
	return err;
}

bool fatal_status(int status)
{
	switch (status) {
	case -EILSEQ:
	case -ENODEV:
	case -ETIME:
	case -ENOENT:
	case -EPIPE:
	case -EOVERFLOW:
	case -ESHUTDOWN:
		return true;
	}
	return false;
}

void zd1201_usbfree(urb *u)
{
	auto *zd = static_cast<zd1201_priv *>(u->context);
	if (fatal_status(u->status))
		dev_warn(&zd->usb->dev, "%s: urb failed: %d\n", zd->dev->name, u->status);
	kfree(u->transfer_buffer);
	usb_free_urb(u);
}

/* One 16-byte message on bulk-out 2 in a URB of its own, which frees itself. */
int send_request(zd1201_priv *zd, u8 *request, gfp_t gfp)
{
	urb *u = usb_alloc_urb(0, gfp);
	if (!u) {
		kfree(request);
		return -ENOMEM;
	}
	usb_fill_bulk_urb(u, zd->usb, usb_sndbulkpipe(zd->usb, zd->endp_out2), request, 16, zd1201_usbfree, zd);
	usb_anchor_urb(u, &zd->cmd_anchor);
	int err = usb_submit_urb(u, gfp);
	if (err) {
		usb_unanchor_urb(u);
		kfree(request);
		usb_free_urb(u);
	}
	return err;
}

void zd1201_usbtx(urb *u)
{
	auto *zd = static_cast<zd1201_priv *>(u->context);
	/* Killed: the interface is going, and its queue stays as it is. */
	if (u->status == -ENOENT)
		return;
	netif_wake_queue(zd->dev);
}

/* Reception ends: waiters see an empty response; the buffer goes with it. */
void end_reception(zd1201_priv *zd, urb *u)
{
	zd->rxlen = 0;
	zd->rxdatas = 1;
	zd->rx_stopped = 1;
	wake_up(&zd->rxdataq);
	kfree(u->transfer_buffer);
	u->transfer_buffer = nullptr;
}

void deliver(zd1201_priv *zd, skbuff *skb)
{
	skb->protocol = eth_type_trans(skb, zd->dev);
	zd->dev->stats.rx_packets++;
	zd->dev->stats.rx_bytes += skb->len;
	netif_rx(skb);
}

void free_frag(zd1201_priv *zd, frag *f)
{
	list_del(&f->list);
	zd->nfrags--;
	kfree_skb(f->skb);
	kfree(f);
}

/* An information message: link and association changes, or scan results for a waiter. */
void rx_info(zd1201_priv *zd, const u8 *data, unsigned len)
{
	if (len < 8)
		return;
	u16 infotype = le16_at(data + 6);
	wext_req_data wrqu = {};
	switch (infotype) {
	case INF_LINKSTATUS:
		if (len < 10)
			return;
		if (le16_at(data + 8) == LINK_CONNECTED || le16_at(data + 8) == LINK_AP_IN_RANGE)
			netif_carrier_on(zd->dev);
		else
			netif_carrier_off(zd->dev);
		return;
	case INF_ASSOCSTATUS: {
		if (len < 16)
			return;
		u16 status = le16_at(data + 8);
		memcpy(wrqu.addr.sa_data, data + 10, ETH_ALEN);
		wrqu.addr.sa_family = 1;
		wireless_send_event(zd->dev,
				    status == ASSOC_STAASSOC || status == ASSOC_REASSOC ? IWEVREGISTERED : IWEVEXPIRED,
				    &wrqu, nullptr);
		return;
	}
	case INF_AUTHREQ:
		if (len < 14)
			return;
		memcpy(wrqu.addr.sa_data, data + 8, ETH_ALEN);
		wrqu.addr.sa_family = 1;
		wireless_send_event(zd->dev, IWEVEXPIRED, &wrqu, nullptr);
		return;
	}
	/* Chunks of 64 bytes, each with at most 60 payload bytes that lie inside the transfer. */
	zd->rxlen = 0;
	unsigned i = 0;
	for (; i < len; i += 64) {
		if (i + 4 > len)
			break;
		unsigned copylen = le16_at(data + i + 2);
		if (copylen > 60 || i + 4 + copylen > len || copylen + unsigned(zd->rxlen) > RXSIZE)
			break;
		memcpy(zd->rxdata + zd->rxlen, data + i + 4, copylen);
		zd->rxlen += int(copylen);
	}
	if (i >= len) {
		zd->rxdatas = 1;
		wake_up(&zd->rxdataq);
	}
}

/*
 * A received frame: the body from byte 0, then a 24-byte trailer ending
 * at D = transfer length - 1. The body length (at D-2) is the chip's and
 * must lie inside the body's room.
 */
void rx_data(zd1201_priv *zd, const u8 *data, unsigned length)
{
	unsigned datalen = length - 1;
	if (datalen < DATA_TRAILER) {
		zd->dev->stats.rx_length_errors++;
		return;
	}
	unsigned room = datalen - DATA_TRAILER;
	unsigned len = be16_at(data + datalen - 2);
	u16 fc = le16_at(data + datalen - 16);
	u16 seq = le16_at(data + datalen - 24);
	skbuff *skb;

	if (zd->monitor) {
		if (len > room) {
			zd->dev->stats.rx_length_errors++;
			return;
		}
		skb = __netdev_alloc_skb(nullptr, len + 24, GFP_ATOMIC);
		if (!skb)
			return;
		memcpy(skb_put(skb, 2), data + datalen - 16, 2);
		memcpy(skb_put(skb, 2), data + datalen - 2, 2);
		memcpy(skb_put(skb, 6), data + datalen - 14, 6);
		memcpy(skb_put(skb, 6), data + datalen - 22, 6);
		memcpy(skb_put(skb, 6), data + datalen - 8, 6);
		memcpy(skb_put(skb, 2), data + datalen - 24, 2);
		memcpy(skb_put(skb, len), data, len);
		deliver(zd, skb);
		return;
	}
	/* The LLC/SNAP header's 8 bytes, then the payload, before the trailer. */
	if (room < 8 || len > room - 8) {
		zd->dev->stats.rx_length_errors++;
		return;
	}
	unsigned fragno = seq & 0xF;
	if (fragno == 0 && !(fc & FC_MOREFRAGS)) {
		skb = __netdev_alloc_skb(nullptr, len + 16, GFP_ATOMIC);
		if (!skb)
			return;
		skb_reserve(skb, 2);
		memcpy(skb_put(skb, 12), data + datalen - 14, 12);
		memcpy(skb_put(skb, 2), data + 6, 2);
		memcpy(skb_put(skb, len), data + 8, len);
		deliver(zd, skb);
		return;
	}
	if (fragno == 0) {
		if (14 + len > FRAG_BUF - 2) {
			zd->dev->stats.rx_over_errors++;
			return;
		}
		auto *f = static_cast<frag *>(kmalloc(sizeof(frag), GFP_ATOMIC));
		if (!f)
			return;
		skb = __netdev_alloc_skb(nullptr, FRAG_BUF, GFP_ATOMIC);
		if (!skb) {
			kfree(f);
			return;
		}
		if (zd->nfrags >= MAX_FRAGMENTS_HELD)
			free_frag(zd, list_last_entry(&zd->fraglist, frag, list));
		f->skb = skb;
		f->seq = seq & 0xFFF0;
		skb_reserve(skb, 2);
		memcpy(skb_put(skb, 12), data + datalen - 14, 12);
		memcpy(skb_put(skb, 2), data + 6, 2);
		memcpy(skb_put(skb, len), data + 8, len);
		list_add(&f->list, &zd->fraglist);
		zd->nfrags++;
		return;
	}
	frag *f = nullptr, *it;
	list_for_each_entry(it, &zd->fraglist, list)
	{
		if (it->seq == (seq & 0xFFF0)) {
			f = it;
			break;
		}
	}
	if (!f)
		return;
	skb = f->skb;
	if (skb->len + len > FRAG_BUF - 2 || len > unsigned(skb_tailroom(skb))) {
		zd->dev->stats.rx_over_errors++;
		free_frag(zd, f);
		return;
	}
	memcpy(skb_put(skb, len), data + 8, len);
	if (fc & FC_MOREFRAGS)
		return;
	f->skb = nullptr;
	list_del(&f->list);
	zd->nfrags--;
	kfree(f);
	deliver(zd, skb);
}

void zd1201_usbrx(urb *u)
{
	auto *zd = static_cast<zd1201_priv *>(u->context);
	if (!zd)
		return;
	if (fatal_status(u->status)) {
		dev_warn(&zd->usb->dev, "%s: rx urb failed: %d\n", zd->dev->name, u->status);
		end_reception(zd, u);
		return;
	}
	auto *data = static_cast<u8 *>(u->transfer_buffer);
	unsigned length = u->actual_length;
	if (u->status == 0 && length > 0 && length <= RXSIZE) {
		u8 type = data[0];
		if (type == PACKET_EVENTSTAT || type == PACKET_RESOURCE) {
			memcpy(zd->rxdata, data, length);
			zd->rxlen = int(length);
			zd->rxdatas = 1;
			wake_up(&zd->rxdataq);
		} else if (type == PACKET_INQUIRE) {
			rx_info(zd, data, length);
		} else if (data[length - 1] == PACKET_RXDATA) {
			rx_data(zd, data, length);
		}
	}
	memset(data, 0, RXSIZE);
	u->dev = zd->usb;
	if (usb_submit_urb(u, GFP_ATOMIC))
		end_reception(zd, u);
}

int zd1201_net_open(net_device *dev)
{
	zd1201_priv *zd = priv(dev);
	/* Start MAC with wildcard if no essid set */
	if (!zd->mac_enabled)
		zd1201_join(zd, zd->essid, zd->essidlen);
	netif_start_queue(dev);
	return 0;
}

int zd1201_net_stop(net_device *dev)
{
	netif_stop_queue(dev);
	return 0;
}

/*
 * The chip's frame: LLC/SNAP, EtherType and payload, a zero byte when the
 * transfer would otherwise be a multiple of 64 bytes, the two addresses,
 * the body length (big-endian) and packet type 0.
 */
int zd1201_hard_start_xmit(skbuff *skb, net_device *dev)
{
	zd1201_priv *zd = priv(dev);
	unsigned n = skb->len;
	if (!zd->mac_enabled || zd->monitor || n < ETH_HLEN || n + 10 > TXSIZE) {
		dev->stats.tx_dropped++;
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	netif_stop_queue(dev);
	u8 *txbuf = zd->txdata;
	unsigned pad = (n + 9) % 64 == 0 ? 1 : 0;
	static const u8 snap[6] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00 };
	memcpy(txbuf, snap, 6);
	memcpy(txbuf + 6, skb->data + 12, n - 12);
	if (pad)
		txbuf[n - 6] = 0;
	memcpy(txbuf + n - 6 + pad, skb->data, 12);
	txbuf[n + 6 + pad] = u8((n - 6) >> 8);
	txbuf[n + 7 + pad] = u8(n - 6);
	txbuf[n + 8 + pad] = 0;
	usb_fill_bulk_urb(zd->tx_urb, zd->usb, usb_sndbulkpipe(zd->usb, zd->endp_out), txbuf, int(n + 9 + pad),
			  zd1201_usbtx, zd);
	int err = usb_submit_urb(zd->tx_urb, GFP_ATOMIC);
	if (err) {
		dev->stats.tx_errors++;
		netif_start_queue(dev);
	} else {
		dev->stats.tx_packets++;
		dev->stats.tx_bytes += n;
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

void zd1201_tx_timeout(net_device *dev)
{
	zd1201_priv *zd = priv(dev);
	dev_warn(&zd->usb->dev, "%s: TX timeout, shooting down urb\n", dev->name);
	usb_unlink_urb(zd->tx_urb);
	dev->stats.tx_errors++;
	dev->trans_start = jiffies;
}

int zd1201_set_mac_address(net_device *dev, void *p)
{
	auto *addr = static_cast<sockaddr *>(p);
	zd1201_priv *zd = priv(dev);
	int err = zd1201_setconfig(zd, RID_CNFOWNMACADDR, addr->sa_data, dev->addr_len, 1);
	if (err)
		return err;
	memcpy(dev->dev_addr, addr->sa_data, dev->addr_len);
	return zd1201_mac_reset(zd);
}

void zd1201_set_multicast(net_device *dev)
{
	zd1201_priv *zd = priv(dev);
	int count = netdev_mc_count(dev);
	if (count > int(MAXMULTI))
		return;
	u8 reqbuf[ETH_ALEN * MAXMULTI];
	int i = 0;
	netdev_hw_addr *ha;
	netdev_for_each_mc_addr(ha, dev)
	{
		if (i == count)
			break;
		memcpy(reqbuf + i++ * ETH_ALEN, ha->addr, ETH_ALEN);
	}
	zd1201_setconfig(zd, RID_CNFGROUPADDRESS, reqbuf, count * ETH_ALEN, 0);
}

const net_device_ops zd1201_netdev_ops = {
	.ndo_open = zd1201_net_open,
	.ndo_stop = zd1201_net_stop,
	.ndo_start_xmit = zd1201_hard_start_xmit,
	.ndo_set_rx_mode = zd1201_set_multicast,
	.ndo_set_mac_address = zd1201_set_mac_address,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
	.ndo_tx_timeout = zd1201_tx_timeout,
};

lock_class_key rxdataq_key;

int zd1201_probe(usb_interface *interface, const usb_device_id *)
{
	usb_device *usb = interface_to_usbdev(interface);
	net_device *dev = alloc_etherdev(sizeof(zd1201_priv));
	if (!dev)
		return -ENOMEM;
	zd1201_priv *zd = priv(dev);
	zd->dev = dev;
	zd->ap = ap;
	zd->usb = usb;
	__init_waitqueue_head(&zd->rxdataq, "&zd->rxdataq", &rxdataq_key);
	INIT_LIST_HEAD(&zd->fraglist);
	init_usb_anchor(&zd->cmd_anchor);

	int err = zd1201_fw_upload(usb, zd->ap);
	if (err) {
		dev_err(&usb->dev, "zd1201 firmware upload failed: %d\n", err);
		free_netdev(dev);
		return err;
	}

	zd->endp_in = ENDP_IN;
	zd->endp_out = ENDP_OUT_DATA;
	zd->endp_out2 = ENDP_OUT_CMD;
	zd->rx_urb = usb_alloc_urb(0, GFP_KERNEL);
	zd->tx_urb = usb_alloc_urb(0, GFP_KERNEL);
	u8 *rxbuf = nullptr;
	short n = 0;
	unsigned nbufs;
	if (!zd->rx_urb || !zd->tx_urb) {
		err = -ENOMEM;
		goto err_zd;
	}

	msleep(100);
	rxbuf = static_cast<u8 *>(kmalloc(RXSIZE, GFP_KERNEL | __GFP_ZERO));
	if (!rxbuf) {
		err = -ENOMEM;
		goto err_zd;
	}
	usb_fill_bulk_urb(zd->rx_urb, usb, usb_rcvbulkpipe(usb, zd->endp_in), rxbuf, RXSIZE, zd1201_usbrx, zd);
	err = usb_submit_urb(zd->rx_urb, GFP_KERNEL);
	if (err) {
		kfree(rxbuf);
		goto err_zd;
	}

	err = zd1201_docmd(zd, CMDCODE_INIT, 0, 0);
	if (err)
		goto err_rx;
	err = zd1201_getconfig(zd, RID_CNFMAXTXBUFFERNUMBER, &n, sizeof(n));
	if (err)
		goto err_rx;
	nbufs = u16(n) < MAX_TXBUFS ? u16(n) : MAX_TXBUFS;
	for (unsigned i = 0; i < nbufs; i++) {
		err = zd1201_docmd(zd, CMDCODE_ALLOC, ALLOC_BUFLEN, 0);
		if (err)
			goto err_rx;
	}

	err = zd1201_setconfig16(zd, RID_CNFMAXDATALEN, 2312);
	if (err)
		goto err_start;
	err = zd1201_setconfig16(zd, RID_TXRATECNTL, RATE_1M | RATE_2M | RATE_5M5 | RATE_11M);
	if (err)
		goto err_start;

	dev->netdev_ops = &zd1201_netdev_ops;
	dev->wireless_handlers = &zd1201_iw_handlers;
	dev->watchdog_timeo = 2000;
	strcpy(dev->name, "wlan%d");

	err = zd1201_getconfig(zd, RID_CNFOWNMACADDR, dev->dev_addr, dev->addr_len);
	if (err)
		goto err_start;
	{
		/* No SSID: the chip takes any network. */
		u8 empty[IW_ESSID_MAX_SIZE + 2] = {};
		err = zd1201_setconfig(zd, RID_CNFDESIREDSSID, empty, sizeof(empty), 1);
		if (err)
			goto err_start;
	}
	err = zd1201_setconfig16(zd, RID_CNFPORTTYPE, zd->ap ? PORTTYPE_AP : PORTTYPE_BSS);
	if (err)
		goto err_start;

	dev->dev.parent = &usb->dev;
	err = register_netdev(dev);
	if (err)
		goto err_start;
	dev_info(&usb->dev, "%s: ZD1201 USB Wireless interface\n", dev->name);
	usb_set_intfdata(interface, zd);
	zd1201_enable(zd);	/* zd1201_join() enables it again when the interface comes up */
	zd1201_disable(zd);
	return 0;

err_start:
	/* Leave the device in reset state */
	zd1201_docmd(zd, CMDCODE_INIT, 0, 0);
err_rx:
	usb_kill_urb(zd->rx_urb);
err_zd:
	usb_kill_anchored_urbs(&zd->cmd_anchor);
	usb_free_urb(zd->tx_urb);
	usb_free_urb(zd->rx_urb);
	free_netdev(dev);
	return err;
}

void zd1201_disconnect(usb_interface *interface)
{
	auto *zd = static_cast<zd1201_priv *>(usb_get_intfdata(interface));
	if (!zd)
		return;
	usb_set_intfdata(interface, nullptr);
	if (zd->rx_urb)
		usb_kill_urb(zd->rx_urb);
	/* Once reception has ended, no fragment can join the list behind this. */
	{
		guard<irqsave> g;
		while (!list_empty(&zd->fraglist))
			free_frag(zd, list_first_entry(&zd->fraglist, frag, list));
	}
	/* The interface transmits through the request until it is unregistered: only then does the request go. */
	net_device *dev = zd->dev;
	if (dev)
		unregister_netdev(dev);
	if (zd->tx_urb) {
		usb_kill_urb(zd->tx_urb);
		usb_free_urb(zd->tx_urb);
	}
	usb_free_urb(zd->rx_urb);
	/* Requests still out (the closing's among them) name the record in their completions. */
	usb_kill_anchored_urbs(&zd->cmd_anchor);
	if (dev)
		free_netdev(dev);
}

usb_driver zd1201_usb = {
	.name = "zd1201",
	.probe = zd1201_probe,
	.disconnect = zd1201_disconnect,
	.id_table = zd1201_table,
	.disable_hub_initiated_lpm = 1,
};

} // namespace

int zd1201_docmd(zd1201_priv *zd, int cmd, int parm0, int parm2)
{
	auto *command = static_cast<u8 *>(kmalloc(16, GFP_ATOMIC));
	if (!command)
		return -ENOMEM;
	cmd_request req = {};
	req.type = USB_CMDREQ;
	req.cmd = u16(cmd);
	req.parm0 = u16(parm0);
	req.parm2 = u16(parm2);
	memcpy(command, &req, sizeof(req));
	return send_request(zd, command, GFP_ATOMIC);
}

void zd1201_wait_response(zd1201_priv *zd)
{
	while (!once(zd->rxdatas) && !once(zd->rx_stopped)) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&zd->rxdataq, &wait, TASK_INTERRUPTIBLE);
		if (!once(zd->rxdatas) && !once(zd->rx_stopped) && !signal_pending(get_current()))
			schedule();
		finish_wait(&zd->rxdataq, &wait);
		if (signal_pending(get_current()))
			break;
	}
	if (once(zd->rx_stopped)) {
		guard<irqsave> g;
		zd->rxlen = 0;
	}
}

int zd1201_getconfig(zd1201_priv *zd, int rid, void *riddata, unsigned riddatalen)
{
	zd->rxdatas = 0;
	int err = zd1201_docmd(zd, CMDCODE_ACCESS, rid, 0);
	if (err)
		return err;
	zd1201_wait_response(zd);
	int rxlen = once(zd->rxlen);
	if (rxlen <= 0)
		return -EIO;
	/* An answer too short to hold its status, RID and length matches no read. */
	if (rxlen < 10)
		return -EINVAL;
	unsigned code = le16_at(zd->rxdata + 4);
	unsigned rid_fid = le16_at(zd->rxdata + 6);
	int length = le16_at(zd->rxdata + 8);
	if (length > rxlen)
		length = rxlen - 6;
	if (!(code & ACCESSBIT) || rid_fid != unsigned(rid))
		return -EINVAL;
	if (int(riddatalen) != length - 4)
		return -ENODATA;

	zd->rxdatas = 0;
	err = zd1201_docmd(zd, CMDCODE_SETRXRID, rid, length);
	if (err)
		return err;
	zd1201_wait_response(zd);
	rxlen = once(zd->rxlen);
	if (rxlen <= 0)
		return -EIO;
	if (zd->rxdata[rxlen - 1] != PACKET_RESOURCE)
		return -EINVAL;

	/* 64-byte packets of type 3, the first with an 8-byte header, the rest with 4; the last byte is the type. */
	const u8 *pdata = zd->rxdata;
	auto *out = static_cast<u8 *>(riddata);
	unsigned left = unsigned(rxlen), copied = 0;
	while (left > 0) {
		if (pdata[0] != PACKET_RESOURCE)
			return -EINVAL;
		unsigned packet = left >= 64 ? 64 : left - 1;
		unsigned header = pdata == zd->rxdata ? 8 : 4;
		/* A last packet of no data (its type byte alone) ends the walk. */
		if (packet < header)
			break;
		unsigned n = min(packet - header, riddatalen - copied);
		memcpy(out + copied, pdata + header, n);
		copied += n;
		unsigned step = left >= 64 ? 64 : left;
		pdata += step;
		left -= step;
	}
	/* Fewer bytes than the chip announced would leave the caller's buffer unset. */
	return copied == riddatalen ? 0 : -EINVAL;
}

int zd1201_setconfig(zd1201_priv *zd, int rid, const void *buf, int len, int wait)
{
	gfp_t gfp = wait ? GFP_NOIO : GFP_ATOMIC;
	auto *src = static_cast<const u8 *>(buf);
	len += 4; /* the length and RID words */
	zd->rxdatas = 0;
	zd->rxlen = 0;
	for (int seq = 0; len > 0; seq++) {
		auto *request = static_cast<u8 *>(kmalloc(16, gfp | __GFP_ZERO));
		if (!request)
			return -ENOMEM;
		int reqlen = len > 12 ? 12 : len;
		request[0] = USB_RESREQ;
		request[1] = u8(seq);
		if (seq == 0) {
			put_le16(request + 4, unsigned(len - 2 + 1) / 2);
			put_le16(request + 6, unsigned(rid));
			memcpy(request + 8, src, unsigned(reqlen - 4));
			src += reqlen - 4;
		} else {
			memcpy(request + 4, src, unsigned(reqlen));
			src += reqlen;
		}
		len -= reqlen;
		int err = send_request(zd, request, gfp);
		if (err)
			return err;
	}
	auto *command = static_cast<u8 *>(kmalloc(16, gfp));
	if (!command)
		return -ENOMEM;
	cmd_request req = {};
	req.type = USB_CMDREQ;
	req.cmd = CMDCODE_ACCESS_WRITE;
	req.parm0 = u16(rid);
	memcpy(command, &req, sizeof(req));
	int err = send_request(zd, command, gfp);
	if (err)
		return err;
	if (wait)
		zd1201_wait_response(zd);
	return 0;
}

int zd1201_getconfig16(zd1201_priv *zd, int rid, short *val)
{
	u8 v[2];
	int err = zd1201_getconfig(zd, rid, v, sizeof(v));
	if (err)
		return err;
	*val = short(le16_at(v));
	return 0;
}

int zd1201_setconfig16(zd1201_priv *zd, int rid, short val)
{
	u8 v[2];
	put_le16(v, u16(val));
	return zd1201_setconfig(zd, rid, v, sizeof(v), 1);
}

int zd1201_enable(zd1201_priv *zd)
{
	if (zd->mac_enabled)
		return 0;
	int err = zd1201_docmd(zd, CMDCODE_ENABLE, 0, 0);
	if (!err)
		zd->mac_enabled = 1;
	if (zd->monitor)
		err = zd1201_setconfig16(zd, RID_PROMISCUOUSMODE, 1);
	return err;
}

int zd1201_disable(zd1201_priv *zd)
{
	if (!zd->mac_enabled)
		return 0;
	if (zd->monitor) {
		int err = zd1201_setconfig16(zd, RID_PROMISCUOUSMODE, 0);
		if (err)
			return err;
	}
	int err = zd1201_docmd(zd, CMDCODE_DISABLE, 0, 0);
	if (!err)
		zd->mac_enabled = 0;
	return err;
}

int zd1201_mac_reset(zd1201_priv *zd)
{
	if (!zd->mac_enabled)
		return 0;
	zd1201_disable(zd);
	return zd1201_enable(zd);
}

int zd1201_join(zd1201_priv *zd, const char *essid, int essidlen)
{
	u8 buf[IW_ESSID_MAX_SIZE + 2] = {};
	int err = zd1201_disable(zd);
	if (err)
		return err;
	err = zd1201_setconfig16(zd, RID_CNFAUTHENTICATION, 3);
	if (err)
		return err;
	if (essidlen < 0 || essidlen > int(IW_ESSID_MAX_SIZE))
		return -EINVAL;
	put_le16(buf, unsigned(essidlen));
	memcpy(buf + 2, essid, unsigned(essidlen));
	err = zd1201_setconfig(zd, zd->ap ? RID_CNFOWNSSID : RID_CNFDESIREDSSID, buf, IW_ESSID_MAX_SIZE + 2, 1);
	if (err)
		return err;
	err = zd1201_setconfig(zd, RID_CNFOWNMACADDR, zd->dev->dev_addr, zd->dev->addr_len, 1);
	if (err)
		return err;
	err = zd1201_enable(zd);
	if (err)
		return err;
	msleep(100);
	return 0;
}

int __init zd1201_usb_init() { return usb_register_driver(&zd1201_usb, nullptr, "zd1201"); }
device_initcall(zd1201_usb_init, 545);

void zd1201_usb_exit() { usb_deregister(&zd1201_usb); }

} // namespace zd1201

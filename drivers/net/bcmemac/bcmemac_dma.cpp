/*
 * The MAC's descriptor rings. Receive descriptors carry socket buffers
 * handed to the engine (owned bit set) and come back filled; the NAPI poll
 * takes them off at the read position and the refill gives fresh buffers
 * from the assign position. Transmit control blocks move from the free
 * list to the busy list with their descriptor owned, and back once the
 * engine has released it. The DMA interrupt stays masked from the
 * interrupt until the poll completes, so the handler and the poll never
 * walk the receive ring together.
 */
#include "bcmemac.h"

#include <qarno/bcmemac.h>

#include <net/sch_generic.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>

namespace bcmemac {

namespace {

constexpr unsigned ETH_ZLEN_PAD = 60;
/* The offset bytes, the Ethernet header and the check sequence: a shorter length is not a frame. */
constexpr unsigned RX_MIN_LEN = 2 + 14 + 4;
constexpr int MULTIBUF_TRIES = 1000;

device *dma_dev(bcmemac_devctrl *p) { return p->dev->dev.parent; }

dma_desc *rx_step(bcmemac_devctrl *p, dma_desc *d) { return d == p->rx_last ? p->rx_first : d + 1; }

/* Word 0 of a filled transmit descriptor, the length and wrap first: ownership passes last. */
void tx_fill(bcmemac_devctrl *p, tx_ctrl_block *cb, void *data, unsigned len, u32 flags)
{
	dma_desc *d = p->tx_next;
	cb->desc = d;
	cb->dma_addr = dma_map_single(dma_dev(p), data, len, DMA_TO_DEVICE);
	desc_wr1(d, cb->dma_addr);
	u32 w0 = len << 16;
	if (d == p->tx_last) {
		w0 |= DMA_WRAP;
		p->tx_next = p->tx_first;
	} else {
		p->tx_next = d + 1;
	}
	desc_wr0(d, w0);
	w0 &= ~(DMA_SOP | DMA_EOP | DMA_APPEND_CRC);
	desc_wr0(d, w0 | flags | DMA_OWN | DMA_APPEND_CRC);
}

tx_ctrl_block *take_free(bcmemac_devctrl *p)
{
	tx_ctrl_block *cb = p->tx_free_head;
	if (cb) {
		p->tx_free_head = cb->next;
		if (!p->tx_free_head)
			p->tx_free_tail = nullptr;
		cb->next = nullptr;
	}
	return cb;
}

void put_free(bcmemac_devctrl *p, tx_ctrl_block *cb) { tx_append(p->tx_free_head, p->tx_free_tail, cb); }
void put_busy(bcmemac_devctrl *p, tx_ctrl_block *cb) { tx_append(p->tx_busy_head, p->tx_busy_tail, cb); }

/* The busy list's head back on the free list, its descriptors free again and its packet freed. [Q] */
void reclaim_head(bcmemac_devctrl *p)
{
	tx_ctrl_block *cb = p->tx_busy_head;
	p->tx_busy_head = cb->next;
	p->tx_free_desc += cb->nr_desc;
	if (cb->skb)
		dev_kfree_skb_any(cb->skb);
	cb->skb = nullptr;
	put_free(p, cb);
}

void tx_kick(bcmemac_devctrl *p) { wr(p->txdma, CHAN_CONFIG, rd(p->txdma, CHAN_CONFIG) | CHAN_ENABLE); }

} // namespace

void assign_rx_buffers(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	{
		guard<irqsave> g;
		if (p->rx_refill_guard <= 0)
			return;
		if (--p->rx_refill_guard != 0) {
			p->rx_refill_guard++;
			return;
		}
	}
	while (!desc_rd1(p->rx_assign)) {
		rx_ctrl_block *cb = &p->rx_cbs[p->rx_assign - p->rx_first];
		skbuff *skb = netdev_alloc_skb(dev, p->rx_buf_len + 256);
		if (!skb)
			break;
		unsigned long data = (unsigned long)skb->data;
		skb_reserve(skb, (int)(((data + 255) & ~255ul) - data));
		cb->dma_len = p->rx_buf_len;
		cb->dma_addr = dma_map_single(dma_dev(p), skb->data, p->rx_buf_len, DMA_FROM_DEVICE);
		if (p->rx_offset)
			skb_reserve(skb, 2);
		cb->skb = skb;
		desc_wr1(p->rx_assign, cb->dma_addr);
		u32 w0 = (RX_BUF_LEN << 16) | DMA_OWN;
		if (p->rx_assign == p->rx_last)
			w0 |= DMA_WRAP;
		desc_wr0(p->rx_assign, w0);
		p->rx_assign = rx_step(p, p->rx_assign);
	}
	wr(p->rxdma, CHAN_CONFIG, rd(p->rxdma, CHAN_CONFIG) | CHAN_ENABLE);
	guard<irqsave> g;
	p->rx_refill_guard++;
}

int bcmemac_net_open(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	wr(p->emac, EMAC_CONTROL, rd(p->emac, EMAC_CONTROL) | EMAC_DISABLE);
	if (wait_control_clear(p, EMAC_DISABLE))
		return -ETIMEDOUT;
	wr(p->emac, EMAC_CONTROL, rd(p->emac, EMAC_CONTROL) | EMAC_EN);
	wr(p->dmactl, DMA_CONTROLLER_CFG, rd(p->dmactl, DMA_CONTROLLER_CFG) | DMA_MASTER_EN);

	wr(p->dmactl, DMA_CHANNEL_SELECT, 0x100);
	u32 state = rd(p->dmactl, DMA_CHANNEL_STATE);
	wr(p->txdma, CHAN_START_ADDR, ring_dma(p->tx_first));
	/*
	 * The index is the chip's: kept inside the ring whatever it reads. A
	 * stop that could not halt the channel left frames queued behind ours.
	 */
	if (!p->tx_busy_head)
		p->tx_next = p->tx_first + ((state >> 17) & 0xff) % NR_TX_DESC;

	wr(p->emac, EMAC_RX_CONTROL, EMAC_RX_CONTROL_INIT);
	wr(p->rxdma, CHAN_CONFIG, rd(p->rxdma, CHAN_CONFIG) | CHAN_ENABLE);
	{
		guard<irqsave> g;
		wr(p->dmactl, DMA_INT_MASK, rd(p->dmactl, DMA_INT_MASK) | DMA_INT_CHANNELS);
	}
	mod_timer(&p->link_timer, jiffies);
	netif_start_queue(dev);
	napi_enable(&p->napi);
	return 0;
}

void free_busy_tx(bcmemac_devctrl *p)
{
	while (p->tx_busy_head)
		reclaim_head(p);
	p->tx_busy_tail = nullptr;
}

int bcmemac_net_close(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	napi_disable(&p->napi);
	netif_stop_queue(dev);
	wr(p->rxdma, CHAN_CONFIG, rd(p->rxdma, CHAN_CONFIG) & ~CHAN_ENABLE);
	wr(p->emac, EMAC_CONTROL, rd(p->emac, EMAC_CONTROL) | EMAC_DISABLE);
	{
		guard<irqsave> g;
		wr(p->dmactl, DMA_INT_MASK, rd(p->dmactl, DMA_INT_MASK) & ~DMA_INT_CHANNELS);
	}
	del_timer_sync(&p->link_timer);
	cancel_work_sync(&p->link_work);
	guard<irqsave> g;
	/* The engine may still be reading the busy buffers: halt it and take their descriptors back first. */
	wr(p->txdma, CHAN_CONFIG, rd(p->txdma, CHAN_CONFIG) & ~CHAN_ENABLE);
	int tries = 0;
	while ((rd(p->txdma, CHAN_CONFIG) & CHAN_ENABLE) && tries++ < MAC_POLL_TRIES)
		udelay(MAC_POLL_US);
	if (rd(p->txdma, CHAN_CONFIG) & CHAN_ENABLE) {
		/* Still running: its buffers stay on the busy list for a later reclaim. */
		printk(KERN_WARNING "bcmemac: %s transmit channel did not stop\n", dev->name);
		return 0;
	}
	for (tx_ctrl_block *cb = p->tx_busy_head; cb; cb = cb->next)
		desc_wr0(cb->desc, desc_rd0(cb->desc) & ~DMA_OWN);
	free_busy_tx(p);
	p->tx_next = p->tx_first;
	return 0;
}

irqreturn_t bcmemac_net_isr(int, void *dev_id)
{
	bcmemac_devctrl *p = static_cast<bcmemac_devctrl *>(dev_id);
	if (rd(p->dmactl, DMA_INT_STATUS) & DMA_INT_CHANNELS) {
		{
			guard<irqsave> g;
			wr(p->dmactl, DMA_INT_MASK, rd(p->dmactl, DMA_INT_MASK) & ~DMA_INT_CHANNELS);
		}
		if (!test_bit(NAPI_STATE_DISABLE, &p->napi.state) && !test_and_set_bit(NAPI_STATE_SCHED, &p->napi.state))
			__napi_schedule(&p->napi);
	}
	if (rd(p->emac, EMAC_INT_STATUS) & EMAC_MDIO_INT) {
		wr(p->emac, EMAC_INT_STATUS, EMAC_MDIO_INT);
		complete(&p->mdio_complete);
	}
	return IRQ_HANDLED;
}

int bcmemac_enet_poll(napi_context *napi, int budget)
{
	bcmemac_devctrl *p = container_of(napi, bcmemac_devctrl, napi);
	net_device *dev = p->dev;
	wr(p->rxdma, CHAN_INT_STATUS, CHAN_BUFF_DONE);
	wr(p->txdma, CHAN_INT_STATUS, CHAN_BUFF_DONE);
	if (budget < 1) {
		assign_rx_buffers(dev);
		bcmemac_xmit_check(dev);
		return 0;
	}

	int work = 0;
	for (;;) {
		dma_desc *d = p->rx_read;
		u32 w0 = desc_rd0(d);
		if ((w0 & DMA_OWN) || !desc_rd1(d)) {
			assign_rx_buffers(dev);
			int reclaimed = bcmemac_xmit_check(dev);
			if (work >= budget || reclaimed)
				return work;
			napi_complete(napi);
			guard<irqsave> g;
			wr(p->dmactl, DMA_INT_MASK, rd(p->dmactl, DMA_INT_MASK) | DMA_INT_CHANNELS);
			return work;
		}
		if (!(w0 & DMA_EOP))
			printk(KERN_WARNING "bcmemac: fragments not supported\n");

		rx_ctrl_block *cb = &p->rx_cbs[d - p->rx_first];
		desc_wr1(d, 0);
		work++;
		p->rx_read = rx_step(p, d);
		dma_unmap_single(dma_dev(p), cb->dma_addr, cb->dma_len, DMA_FROM_DEVICE);

		unsigned len = desc_len(w0);
		dev->stats.rx_packets++;
		dev->stats.rx_bytes += len;
		u32 err = w0 & DMA_RX_ERRORS;
		/* The length is the engine's word: one that cannot hold a frame, or passes the buffer, is an error. */
		if (len < RX_MIN_LEN || len > p->rx_buf_len)
			err |= DMA_RX_LG;
		skbuff *skb = cb->skb;
		cb->skb = nullptr;
		if (err) {
			if (err & DMA_RX_CRC)
				dev->stats.rx_crc_errors++;
			if (err & DMA_RX_NO)
				dev->stats.rx_frame_errors++;
			if (err & DMA_RX_LG)
				dev->stats.rx_length_errors++;
			if (err & DMA_RX_OV)
				dev->stats.rx_over_errors++;
			dev->stats.rx_dropped++;
			dev->stats.rx_errors++;
			dev_kfree_skb_any(skb);
		} else {
			skb_put(skb, len - 6);
			skb->protocol = eth_type_trans(skb, dev);
			netif_receive_skb(skb);
		}
		if (work == budget) {
			assign_rx_buffers(dev);
			bcmemac_xmit_check(dev);
			return budget;
		}
	}
}

int bcmemac_net_xmit(skbuff *skb, net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	guard<irqsave> g;
	tx_ctrl_block *cb = take_free(p);
	if (!cb) {
		netif_stop_queue(dev);
		return NETDEV_TX_BUSY;
	}
	cb->skb = skb;
	cb->nr_desc = 1;
	if (p->tx_free_desc <= 0) {
		cb->skb = nullptr;
		put_free(p, cb);
		netif_stop_queue(dev);
		return NETDEV_TX_BUSY;
	}
	unsigned len = skb->len;
	if (len < ETH_ZLEN_PAD) {
		/* skb_pad frees the frame when it cannot pad it. */
		if (skb_pad(skb, (int)(ETH_ZLEN_PAD - len))) {
			cb->skb = nullptr;
			put_free(p, cb);
			dev->stats.tx_dropped++;
			return NETDEV_TX_OK;
		}
		len = ETH_ZLEN_PAD;
	}
	tx_fill(p, cb, skb->data, len, DMA_SOP | DMA_EOP);
	if (--p->tx_free_desc == 0 || !p->tx_free_head)
		netif_stop_queue(dev);
	put_busy(p, cb);
	tx_kick(p);
	dev->trans_start = jiffies;
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += len + 4;
	return NETDEV_TX_OK;
}

void bcmemac_net_timeout(net_device *dev)
{
	dev->trans_start = jiffies;
	netif_wake_queue(dev);
}

} // namespace bcmemac

using namespace bcmemac;

int bcmemac_xmit_check(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	guard<irqsave> g;
	int free_before = p->tx_free_desc, reclaimed = 0;
	while (p->tx_busy_head && !(desc_rd0(p->tx_busy_head->desc) & DMA_OWN)) {
		reclaim_head(p);
		reclaimed++;
	}
	if (!p->tx_busy_head)
		p->tx_busy_tail = nullptr;
	if (p->tx_free_desc && !free_before)
		netif_wake_queue(dev);
	return reclaimed;
}

int bcmemac_xmit_fragment(int, unsigned char *buf, int len, unsigned long flags, net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	tx_ctrl_block *cb = take_free(p);
	if (!cb)
		return 1;
	cb->skb = nullptr;
	cb->nr_desc = 1;
	if (p->tx_free_desc <= 0) {
		put_free(p, cb);
		return 1;
	}
	tx_fill(p, cb, buf, (unsigned)len, (u32)flags & (DMA_SOP | DMA_EOP));
	p->tx_free_desc--;
	put_busy(p, cb);
	tx_kick(p);
	dev->stats.tx_bytes += len + 4;
	dev->stats.tx_packets++;
	dev->trans_start = jiffies;
	return 0;
}

int bcmemac_xmit_multibuf(int ch, unsigned char *hdr, int hdr_len, unsigned char *buf, int buf_len,
			  unsigned char *tail, int tail_len, net_device *dev)
{
	while (bcmemac_xmit_check(dev))
		;
	struct frag {
		unsigned char *data;
		int len;
		u32 flags;
	} frags[3];
	int n = 0;
	if (!hdr || hdr_len < 1)
		return 0;
	if (!buf || buf_len < 1) {
		frags[n++] = { hdr, hdr_len, DMA_SOP | DMA_EOP };
	} else if (!tail || tail_len < 1) {
		frags[n++] = { hdr, hdr_len, DMA_SOP };
		frags[n++] = { buf, buf_len, DMA_EOP };
	} else {
		frags[n++] = { hdr, hdr_len, DMA_SOP };
		frags[n++] = { buf, buf_len, 0 };
		frags[n++] = { tail, tail_len, DMA_EOP };
	}

	bcmemac_devctrl *p = devctrl(dev);
	guard<irqsave> g;
	/*
	 * Room for the whole frame first, waiting a bounded time for the
	 * engine: with it stopped a frame half on the ring would never end.
	 */
	for (int tries = 0;; tries++) {
		int cbs = 0;
		for (tx_ctrl_block *cb = p->tx_free_head; cb && cbs < n; cb = cb->next)
			cbs++;
		if (cbs >= n && p->tx_free_desc >= n)
			break;
		if (tries == MULTIBUF_TRIES)
			return 1;
		if (!bcmemac_xmit_check(dev))
			udelay(MAC_POLL_US);
	}
	for (int i = 0; i < n; i++)
		bcmemac_xmit_fragment(ch, frags[i].data, frags[i].len, frags[i].flags, dev);
	return 0;
}

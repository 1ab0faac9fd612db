/*
 * The RTL8139 10/100 Ethernet function on PCI, as the emulator offers it:
 * the tests' wire between the emulated board and the host (section 5 of
 * docs/design.md). Test infrastructure, never in the product image; the
 * test image builds it in where a test needs the wire from power-on
 * (tests/emul/image/wire_boot.cpp).
 *
 * Receive is one ring in coherent memory that the chip fills with
 * frames, each behind a four-byte header (status, length with the check
 * sequence), at four-byte steps; the driver reads behind the chip's write
 * position and tells it how far it has read (CAPR, which the chip takes
 * 16 bytes short). The ring is programmed not to wrap inside a frame, so
 * a frame lies whole in the ring or in the room kept after it. Transmit
 * is four slots used in turn, each a bounce buffer the frame is copied
 * to; a slot is the chip's from the write of its status word until the
 * chip reports it sent or aborted. The interrupt masks the chip and
 * schedules the poll, which acknowledges, reclaims the sent slots, reads
 * the ring and unmasks once the ring is empty.
 *
 * Locks: [I] set at probe; [Q] local interrupts masked (the transmit
 * slots, the mask register); [P] the poll, or the receive mode's change
 * with bottom halves off (the read position, the receive configuration).
 */
#include <net/sch_generic.h>
#include <qarno/delay.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/ethtool.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/mii.h>
#include <qarno/module.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <asm/io.h>

namespace q8139 {

/* Registers, from the start of the memory BAR. */
constexpr unsigned long IDR0 = 0x00, MAR0 = 0x08, TSD0 = 0x10, TSAD0 = 0x20, RBSTART = 0x30, CR = 0x37,
			CAPR = 0x38, CBR = 0x3a, IMR = 0x3c, ISR = 0x3e, TCR = 0x40, RCR = 0x44, MPC = 0x4c,
			CR9346 = 0x50, CONFIG1 = 0x52, BMCR = 0x62;
constexpr u8 CR_RST = 1u << 4, CR_RE = 1u << 3, CR_TE = 1u << 2, CR_BUFE = 1u << 0;
constexpr u16 INT_ROK = 1u << 0, INT_RER = 1u << 1, INT_TOK = 1u << 2, INT_TER = 1u << 3, INT_RXOVW = 1u << 4,
	      INT_LINK = 1u << 5, INT_FOVW = 1u << 6, INT_SERR = 1u << 15;
constexpr u16 INT_RX = INT_ROK | INT_RER | INT_RXOVW | INT_FOVW, INT_TX = INT_TOK | INT_TER,
	      INT_ALL = INT_RX | INT_TX | INT_LINK | INT_SERR;
/* Transmit status: the size, the chip's ownership, the outcomes, the early threshold (32-byte units). */
constexpr u32 TSD_SIZE = 0x1fff, TSD_OWN = 1u << 13, TSD_TUN = 1u << 14, TSD_TOK = 1u << 15,
	      TSD_OWC = 1u << 29, TSD_TABT = 1u << 30, TSD_CRS = 1u << 31;
constexpr u32 TSD_ERTXTH = 2u << 16;
/* Receive configuration: accept all, own address, multicast, broadcast; no wrap inside a frame; bursts unlimited, no FIFO threshold. */
constexpr u32 RCR_AAP = 1u << 0, RCR_APM = 1u << 1, RCR_AM = 1u << 2, RCR_AB = 1u << 3, RCR_WRAP = 1u << 7,
	      RCR_MXDMA = 7u << 8, RCR_RXFTH = 7u << 13;
/* Transmit configuration: bursts of 1024 bytes, the standard interframe gap. */
constexpr u32 TCR_MXDMA = 6u << 8, TCR_IFG = 3u << 24;
constexpr u8 CR9346_UNLOCK = 0xc0, CR9346_LOCK = 0x00;
/* Receive header status. */
constexpr u16 RX_ROK = 1u << 0, RX_FAE = 1u << 1, RX_CRC = 1u << 2, RX_LONG = 1u << 3, RX_RUNT = 1u << 4,
	      RX_ISE = 1u << 5;
/* The length the chip writes while a frame is still coming in. */
constexpr u16 RX_EARLY = 0xfff0;

/* The ring: 32 KiB (RBLEN 2), the 16 bytes the chip may run over, and room for a whole frame past the end. */
constexpr u32 RBLEN = 2, RX_RING = 8192u << RBLEN, RX_ALLOC = RX_RING + 16 + 2048;
constexpr int NR_TX = 4;
constexpr unsigned TX_BUF = 1536, TX_MIN = 60;
/* A frame with its check sequence: the Ethernet header at least, a tagged maximum at most. */
constexpr unsigned RX_MIN = 14 + 4, RX_MAX = 1522;
constexpr int RESET_TRIES = 1000, WEIGHT = 64;

struct q8139_priv {
	net_device *dev;
	pci_dev *pdev;      /* [I] */
	unsigned long regs; /* [I] the memory BAR */
	napi_context napi;
	mii_interface mii;
	u8 *rx_ring;        /* [I] coherent, RX_ALLOC bytes */
	dma_addr_t rx_dma;  /* [I] */
	u32 rx_pos;         /* [P] offset of the next header, a multiple of 4 below RX_RING */
	u32 rcr;            /* [P] the receive configuration written last */
	u8 *tx_bufs;        /* [I] coherent, NR_TX slots of TX_BUF */
	dma_addr_t tx_dma;  /* [I] */
	unsigned tx_head;   /* [Q] the next slot to fill, counting up */
	unsigned tx_tail;   /* [Q] the oldest slot not reclaimed; tx_head - tx_tail slots are the chip's */
};

inline q8139_priv *priv(const net_device *dev) { return static_cast<q8139_priv *>(netdev_priv(dev)); }

inline u8 rd8(q8139_priv *p, unsigned long off) { return __raw_readb(p->regs + off); }
inline u16 rd16(q8139_priv *p, unsigned long off) { return __raw_readw(p->regs + off); }
inline u32 rd32(q8139_priv *p, unsigned long off) { return __raw_readl(p->regs + off); }
inline void wr8(q8139_priv *p, unsigned long off, u8 v) { __raw_writeb(v, p->regs + off); }
inline void wr16(q8139_priv *p, unsigned long off, u16 v) { __raw_writew(v, p->regs + off); }
inline void wr32(q8139_priv *p, unsigned long off, u32 v) { __raw_writel(v, p->regs + off); }

/* The PHY's registers 0-5 sit at BMCR onwards, two bytes each; the others read 0. */
int mdio_read(net_device *dev, int, int location)
{
	if (location < 0 || location > 5)
		return 0;
	return rd16(priv(dev), BMCR + 2 * (unsigned long)location);
}

void mdio_write(net_device *dev, int, int location, int val)
{
	if (location >= 0 && location <= 5)
		wr16(priv(dev), BMCR + 2 * (unsigned long)location, (u16)val);
}

/* 0 once the self-clearing reset bit reads clear, else -ETIMEDOUT. */
int chip_reset(q8139_priv *p)
{
	wr8(p, CR, CR_RST);
	for (int i = 0; i < RESET_TRIES; i++) {
		if (!(rd8(p, CR) & CR_RST))
			return 0;
		udelay(10);
	}
	return -ETIMEDOUT;
}

u32 rx_config(net_device *dev)
{
	u32 rcr = RCR_APM | RCR_AB | RCR_WRAP | RCR_MXDMA | RCR_RXFTH | (RBLEN << 11);
	if (dev->flags & IFF_PROMISC)
		rcr |= RCR_AAP | RCR_AM;
	else if ((dev->flags & IFF_ALLMULTI) || !netdev_hw_addr_list_empty(&dev->mc))
		rcr |= RCR_AM;
	return rcr;
}

/*
 * The receiver started again on an empty ring with the configuration rcr,
 * whatever frames the ring held lost: after a header the chip could not
 * have written (a bad status, a length that cannot be a frame), and on a
 * change of the configuration, whose write the emulator's card takes as a
 * reset of its ring positions. [P]
 */
void rx_restart(q8139_priv *p, u32 rcr)
{
	wr8(p, CR, CR_TE);
	wr8(p, CR, CR_RE | CR_TE);
	wr32(p, RCR, rcr);
	p->rcr = rcr;
	wr32(p, RBSTART, (u32)p->rx_dma);
	p->rx_pos = 0;
	wr16(p, CAPR, (u16)(0 - 16));
}

/* The filter takes every multicast frame once any group is wanted: the stack drops those it did not join. */
void set_rx_mode(net_device *dev)
{
	q8139_priv *p = priv(dev);
	u32 rcr = rx_config(dev);
	u32 mar = (rcr & RCR_AM) ? 0xffffffffu : 0;
	wr32(p, MAR0, mar);
	wr32(p, MAR0 + 4, mar);
	if (rcr != p->rcr)
		rx_restart(p, rcr);
}

/* Receiver and transmitter on, the ring and slots given to the chip, from the ring's start. */
void chip_start(q8139_priv *p)
{
	p->rcr = 0;
	set_rx_mode(p->dev);
	/* The transmit configuration takes only with the transmitter on. */
	wr32(p, TCR, TCR_MXDMA | TCR_IFG);
	for (int i = 0; i < NR_TX; i++)
		wr32(p, TSAD0 + 4 * (unsigned long)i, (u32)p->tx_dma + (u32)i * TX_BUF);
	p->tx_head = p->tx_tail = 0;
	wr32(p, MPC, 0);
	wr16(p, ISR, 0xffff);
}

/* The slots the chip is done with, oldest first; the queue wakes once one is free. [Q] */
int reclaim_tx(q8139_priv *p)
{
	net_device *dev = p->dev;
	int done = 0;
	while (p->tx_tail != p->tx_head) {
		unsigned slot = p->tx_tail % NR_TX;
		u32 tsd = rd32(p, TSD0 + 4 * slot);
		if (!(tsd & (TSD_TOK | TSD_TUN | TSD_TABT)))
			break;
		if (tsd & TSD_TABT) {
			dev->stats.tx_errors++;
			dev->stats.tx_aborted_errors++;
		} else if (tsd & TSD_CRS) {
			dev->stats.tx_errors++;
			dev->stats.tx_carrier_errors++;
		} else if (tsd & TSD_OWC) {
			dev->stats.tx_errors++;
			dev->stats.tx_window_errors++;
		} else {
			if (tsd & TSD_TUN)
				dev->stats.tx_fifo_errors++;
			dev->stats.tx_packets++;
			dev->stats.tx_bytes += tsd & TSD_SIZE;
		}
		p->tx_tail++;
		done++;
	}
	if (done && netif_queue_stopped(dev))
		netif_wake_queue(dev);
	return done;
}

/* Frames off the ring, at most budget; the count read. [P] */
int rx_poll(q8139_priv *p, int budget)
{
	net_device *dev = p->dev;
	int work = 0;
	while (work < budget && !(rd8(p, CR) & CR_BUFE)) {
		u8 *hdr = p->rx_ring + p->rx_pos;
		u16 status = (u16)(hdr[0] | hdr[1] << 8);
		u16 len = (u16)(hdr[2] | hdr[3] << 8);
		if (len == RX_EARLY)
			break;
		if (!(status & RX_ROK) || (status & (RX_FAE | RX_CRC | RX_LONG | RX_RUNT | RX_ISE)) || len < RX_MIN ||
		    len > RX_MAX) {
			dev->stats.rx_errors++;
			if (status & RX_CRC)
				dev->stats.rx_crc_errors++;
			if (status & RX_FAE)
				dev->stats.rx_frame_errors++;
			if ((status & (RX_LONG | RX_RUNT)) || len < RX_MIN || len > RX_MAX)
				dev->stats.rx_length_errors++;
			rx_restart(p, p->rcr);
			return work;
		}
		unsigned frame = len - 4u;
		/* The header at a multiple of 4 below RX_RING, the frame no longer than RX_MAX: inside RX_ALLOC. */
		skbuff *skb = netdev_alloc_skb(dev, frame + NET_IP_ALIGN);
		if (skb) {
			skb_reserve(skb, NET_IP_ALIGN);
			memcpy(skb_put(skb, frame), hdr + 4, frame);
			skb->protocol = eth_type_trans(skb, dev);
			dev->stats.rx_packets++;
			dev->stats.rx_bytes += frame;
			netif_receive_skb(skb);
		} else {
			dev->stats.rx_dropped++;
		}
		p->rx_pos = (p->rx_pos + 4 + len + 3) & ~3u;
		if (p->rx_pos >= RX_RING)
			p->rx_pos -= RX_RING;
		wr16(p, CAPR, (u16)(p->rx_pos - 16));
		work++;
	}
	return work;
}

int q8139_poll(napi_context *napi, int budget)
{
	q8139_priv *p = container_of(napi, q8139_priv, napi);
	net_device *dev = p->dev;
	u16 isr = rd16(p, ISR);
	/* Acknowledged before the ring is read: a frame after this raises the bit again. */
	wr16(p, ISR, isr);
	if (isr & INT_LINK) {
		if (mii_link_ok(&p->mii))
			netif_carrier_on(dev);
		else
			netif_carrier_off(dev);
	}
	if (isr & (INT_RXOVW | INT_FOVW))
		dev->stats.rx_over_errors++;
	dev->stats.rx_missed_errors += rd32(p, MPC);
	wr32(p, MPC, 0);
	{
		guard<irqsave> g;
		reclaim_tx(p);
	}
	int work = rx_poll(p, budget);
	if (work < budget) {
		napi_complete(napi);
		guard<irqsave> g;
		wr16(p, IMR, INT_ALL);
	}
	return work;
}

irqreturn_t q8139_interrupt(int, void *dev_id)
{
	q8139_priv *p = static_cast<q8139_priv *>(dev_id);
	u16 isr = rd16(p, ISR);
	/* The line is shared; all ones is a function gone from the bus. */
	if (!(isr & INT_ALL) || isr == 0xffff)
		return IRQ_NONE;
	wr16(p, IMR, 0);
	napi_schedule(&p->napi);
	return IRQ_HANDLED;
}

int q8139_xmit(skbuff *skb, net_device *dev)
{
	q8139_priv *p = priv(dev);
	unsigned len = skb->len;
	if (len > TX_BUF) {
		dev->stats.tx_dropped++;
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	guard<irqsave> g;
	if (p->tx_head - p->tx_tail >= NR_TX) {
		netif_stop_queue(dev);
		return NETDEV_TX_BUSY;
	}
	unsigned slot = p->tx_head % NR_TX;
	u8 *buf = p->tx_bufs + slot * TX_BUF;
	skb_copy_bits(skb, 0, buf, (int)len);
	if (len < TX_MIN) {
		memset(buf + len, 0, TX_MIN - len);
		len = TX_MIN;
	}
	/* The commit: the slot is the chip's from this write. */
	wr32(p, TSD0 + 4 * slot, len | TSD_ERTXTH);
	p->tx_head++;
	if (p->tx_head - p->tx_tail == NR_TX)
		netif_stop_queue(dev);
	dev->trans_start = jiffies;
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}

int q8139_open(net_device *dev)
{
	q8139_priv *p = priv(dev);
	int ret = request_irq(p->pdev->irq, q8139_interrupt, IRQF_SHARED, dev->name, p);
	if (ret)
		return ret;
	if ((ret = chip_reset(p))) {
		free_irq(p->pdev->irq, p);
		return ret;
	}
	chip_start(p);
	if (mii_link_ok(&p->mii))
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
	napi_enable(&p->napi);
	netif_start_queue(dev);
	guard<irqsave> g;
	wr16(p, IMR, INT_ALL);
	return 0;
}

int q8139_stop(net_device *dev)
{
	q8139_priv *p = priv(dev);
	netif_stop_queue(dev);
	napi_disable(&p->napi);
	{
		guard<irqsave> g;
		wr16(p, IMR, 0);
		wr8(p, CR, 0);
	}
	free_irq(p->pdev->irq, p);
	/* The chip stopped: every slot it held is free, its frames lost or sent. */
	guard<irqsave> g;
	reclaim_tx(p);
	p->tx_tail = p->tx_head;
	return 0;
}

void q8139_timeout(net_device *dev)
{
	q8139_priv *p = priv(dev);
	guard<irqsave> g;
	/* What the chip holds tells a lost interrupt (its status set, unmasked) from a slot it never sent. */
	printk(KERN_WARNING "q8139: %s transmit timed out (ISR %04x IMR %04x, slots %u to %u), resetting\n", dev->name,
	       rd16(p, ISR), rd16(p, IMR), p->tx_tail, p->tx_head);
	wr16(p, IMR, 0);
	if (chip_reset(p))
		return;
	chip_start(p);
	wr16(p, IMR, INT_ALL);
	dev->trans_start = jiffies;
	netif_wake_queue(dev);
}

int q8139_ioctl(net_device *dev, ifreq *rq, int cmd) { return generic_mii_ioctl(&priv(dev)->mii, if_mii(rq), cmd, nullptr); }

int q8139_get_settings(net_device *dev, ethtool_cmd *cmd) { return mii_ethtool_gset(&priv(dev)->mii, cmd); }
u32 q8139_get_link(net_device *dev) { return (u32)mii_link_ok(&priv(dev)->mii); }

void q8139_get_drvinfo(net_device *dev, ethtool_drvinfo *info)
{
	strlcpy(info->driver, "q8139", sizeof(info->driver));
	strlcpy(info->version, "1.0", sizeof(info->version));
	strlcpy(info->bus_info, dev_name(&priv(dev)->pdev->dev), sizeof(info->bus_info));
}

const net_device_ops q8139_netdev_ops = {
	.ndo_open = q8139_open,
	.ndo_stop = q8139_stop,
	.ndo_start_xmit = q8139_xmit,
	.ndo_set_rx_mode = set_rx_mode,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_do_ioctl = q8139_ioctl,
	.ndo_tx_timeout = q8139_timeout,
};

const ethtool_ops q8139_ethtool_ops = {
	.get_settings = q8139_get_settings,
	.get_drvinfo = q8139_get_drvinfo,
	.get_link = q8139_get_link,
};

void release(q8139_priv *p)
{
	pci_dev *pdev = p->pdev;
	if (p->tx_bufs)
		dma_free_coherent(&pdev->dev, NR_TX * TX_BUF, p->tx_bufs, p->tx_dma);
	if (p->rx_ring)
		dma_free_coherent(&pdev->dev, RX_ALLOC, p->rx_ring, p->rx_dma);
	if (p->regs)
		pci_iounmap(pdev, reinterpret_cast<void *>(p->regs));
	free_netdev(p->dev);
	pci_release_regions(pdev);
	pci_disable_device(pdev);
}

int q8139_probe(pci_dev *pdev, const pci_device_id *)
{
	int ret = pci_enable_device(pdev);
	if (ret)
		return ret;
	if ((ret = pci_request_regions(pdev, "q8139"))) {
		pci_disable_device(pdev);
		return ret;
	}
	net_device *dev = alloc_etherdev(sizeof(q8139_priv));
	if (!dev) {
		pci_release_regions(pdev);
		pci_disable_device(pdev);
		return -ENOMEM;
	}
	dev->dev.parent = &pdev->dev;
	q8139_priv *p = priv(dev);
	p->dev = dev;
	p->pdev = pdev;
	if (!(pci_resource_flags(pdev, 1) & IORESOURCE_MEM) || pci_resource_len(pdev, 1) < 0x100) {
		dev_err(&pdev->dev, "q8139: no register window\n");
		release(p);
		return -ENODEV;
	}
	p->regs = reinterpret_cast<unsigned long>(pci_iomap(pdev, 1, 0x100));
	p->rx_ring = static_cast<u8 *>(dma_alloc_coherent(&pdev->dev, RX_ALLOC, &p->rx_dma, GFP_KERNEL));
	p->tx_bufs = static_cast<u8 *>(dma_alloc_coherent(&pdev->dev, NR_TX * TX_BUF, &p->tx_dma, GFP_KERNEL));
	if (!p->regs || !p->rx_ring || !p->tx_bufs) {
		release(p);
		return -ENOMEM;
	}
	pci_set_master(pdev);
	if ((ret = chip_reset(p))) {
		dev_err(&pdev->dev, "q8139: the chip stays in reset\n");
		release(p);
		return ret;
	}
	/* Out of power-down, and the address the chip loaded from its EEPROM. */
	wr8(p, CR9346, CR9346_UNLOCK);
	wr8(p, CONFIG1, 0);
	wr8(p, CR9346, CR9346_LOCK);
	for (int i = 0; i < ETH_ALEN; i++)
		dev->dev_addr[i] = rd8(p, IDR0 + (unsigned long)i);
	if (!is_valid_ether_addr(dev->dev_addr)) {
		dev_err(&pdev->dev, "q8139: no valid address\n");
		release(p);
		return -ENODEV;
	}
	dev->irq = pdev->irq;
	dev->base_addr = p->regs;
	p->mii.phy_id = 32;
	p->mii.phy_id_mask = 0x3f;
	p->mii.reg_num_mask = 0x1f;
	p->mii.dev = dev;
	p->mii.mdio_read = mdio_read;
	p->mii.mdio_write = mdio_write;
	dev->netdev_ops = &q8139_netdev_ops;
	dev->ethtool_ops = &q8139_ethtool_ops;
	/* An idle guest's clock follows the host's: a host too busy to run the emulator for
	 * seconds makes guest time leap past a short watchdog, the frames long sent. */
	dev->watchdog_timeo = 6 * HZ;
	netif_napi_add(dev, &p->napi, q8139_poll, WEIGHT);
	netif_carrier_off(dev);
	pci_set_drvdata(pdev, dev);
	if ((ret = register_netdev(dev))) {
		netif_napi_del(&p->napi);
		pci_clear_master(pdev);
		release(p);
		return ret;
	}
	printk(KERN_INFO "q8139: %s at %s, %pM, irq %u\n", dev->name, dev_name(&pdev->dev), dev->dev_addr, pdev->irq);
	return 0;
}

void q8139_remove(pci_dev *pdev)
{
	net_device *dev = static_cast<net_device *>(pci_get_drvdata(pdev));
	q8139_priv *p = priv(dev);
	unregister_netdev(dev);
	netif_napi_del(&p->napi);
	chip_reset(p);
	pci_clear_master(pdev);
	pci_set_drvdata(pdev, nullptr);
	release(p);
}

const pci_device_id q8139_ids[] = {
	{ PCI_DEVICE(0x10ec, 0x8139) },
	{},
};

} // namespace q8139

pci_driver q8139_driver = {
	.name = "q8139",
	.id_table = q8139::q8139_ids,
	.probe = q8139::q8139_probe,
	.remove = q8139::q8139_remove,
};

#ifdef MODULE
static int __init q8139_init() { return pci_register_driver(&q8139_driver); }
static void q8139_exit() { pci_unregister_driver(&q8139_driver); }

module_init(q8139_init);
module_exit(q8139_exit);
MODULE_INFO(intree, "Y");
#endif

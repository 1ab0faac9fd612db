/*
 * Binding of the chip's Ethernet MAC: the platform driver "bcmemac",
 * the probe that brings the MAC, its DMA engine and its PHY to a known
 * state and registers one "eth%d" interface per device, the removal, the
 * operation tables and what modules may reach. Probe leaves the MAC reset
 * and configured, both channels configured but the controller off, every
 * receive buffer attached and the interface registered but down.
 */
#include "bcmemac.h"

#include <net/sch_generic.h>

#include <qarno/bcmemac.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/ethtool.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/netif.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>
#include <asm/ioremap.h>

using namespace bcmemac;

namespace {

// PHY_SCAN asks the probe to search the MDIO bus for an address. PHY_NONE skips both the search
// and the PHY reset, and the MDIO accessors then answer reads with 0xffff and drop writes.
constexpr int PHY_SCAN = -1, PHY_NONE = -2;
constexpr unsigned long IRQ_FLAGS = 0x20;
// In jiffies: how long the transmit queue may stay stopped before the network core calls
// ndo_tx_timeout.
constexpr int TX_WATCHDOG = 2000;

/* The chain of probed devices, newest first. */
constinit bcmemac_devctrl *eth_root_dev;

// The null last argument means a duplex change made through the ioctl is only recorded in
// mii.full_duplex. The MAC's own duplex bit follows at the next link check.
int bcmemac_enet_ioctl(net_device *dev, ifreq *rq, int cmd)
{
	return generic_mii_ioctl(&devctrl(dev)->mii, if_mii(rq), cmd, nullptr);
}

int bcmemac_get_settings(net_device *dev, ethtool_cmd *cmd) { return mii_ethtool_gset(&devctrl(dev)->mii, cmd); }

void bcmemac_get_drvinfo(net_device *, ethtool_drvinfo *info)
{
	strlcpy(info->driver, "bcmemac", sizeof(info->driver));
	strlcpy(info->version, "3.0", sizeof(info->version));
	strlcpy(info->fw_version, "N/A", sizeof(info->fw_version));
	strlcpy(info->bus_info, "platform", sizeof(info->bus_info));
}

int bcmemac_nway_reset(net_device *dev) { return mii_nway_restart(&devctrl(dev)->mii); }
// With PHY_NONE every register read gives 0xffff, so the link bit is set and this reports 1, which
// matches the link check's treatment of such a device as always up.
u32 bcmemac_get_link(net_device *dev) { return (u32)mii_link_ok(&devctrl(dev)->mii); }

const net_device_ops bcmemac_netdev_ops = {
	.ndo_open = bcmemac_net_open,
	.ndo_stop = bcmemac_net_close,
	.ndo_start_xmit = bcmemac_net_xmit,
	.ndo_set_rx_mode = bcm_set_multicast_list,
	.ndo_set_mac_address = bcm_set_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_do_ioctl = bcmemac_enet_ioctl,
	.ndo_tx_timeout = bcmemac_net_timeout,
};

const ethtool_ops bcmemac_ethtool_ops = {
	.get_settings = bcmemac_get_settings,
	.get_drvinfo = bcmemac_get_drvinfo,
	.nway_reset = bcmemac_nway_reset,
	.get_link = bcmemac_get_link,
};

// Serves the failed probe as well as the removal, so it must cope with control block arrays that
// were never allocated. The channels are stopped and the controller's interrupts masked before any
// buffer is freed; otherwise the DMA engine could still write into memory already given back.
void bcmemac_uninit_dev(bcmemac_devctrl *p)
{
	wr(p->txdma, CHAN_CONFIG, 0);
	wr(p->rxdma, CHAN_CONFIG, 0);
	wr(p->dmactl, DMA_INT_MASK, 0);
	{
		guard<irqsave> g;
		free_busy_tx(p);
	}
	if (p->rx_cbs)
		for (int i = 0; i < p->nr_rx_bds; i++)
			if (p->rx_cbs[i].skb) {
				dev_kfree_skb_any(p->rx_cbs[i].skb);
				p->rx_cbs[i].skb = nullptr;
			}
	// The rings lie in the register window, so the pointers are only dropped here; release_dev
	// unmaps the window afterwards.
	p->tx_first = p->tx_last = p->tx_next = nullptr;
	p->rx_first = p->rx_last = p->rx_assign = p->rx_read = nullptr;
	kfree(p->tx_cbs);
	kfree(p->rx_cbs);
	p->tx_cbs = nullptr;
	p->rx_cbs = nullptr;
}

void release_dev(bcmemac_devctrl *p)
{
	bcmemac_uninit_dev(p);
	iounmap(reinterpret_cast<void *>(p->dev->base_addr));
	// The control structure lives inside the net_device's private area, so base and size must be
	// copied out before free_netdev destroys it.
	resource_size_t base = p->base, size = p->size;
	free_netdev(p->dev);
	release_mem_region(base, size);
}

void init_rings(bcmemac_devctrl *p)
{
	for (int i = 0; i < p->nr_rx_bds; i++) {
		// The buffer length goes in the upper 16 bits. Only the last descriptor carries DMA_WRAP,
		// which sends the engine back to the start of the ring. The address word stays 0 until a
		// buffer is attached.
		desc_wr0(&p->rx_first[i], (p->rx_buf_len << 16) | (i == p->nr_rx_bds - 1 ? DMA_WRAP : 0));
		desc_wr1(&p->rx_first[i], 0);
	}
	p->rx_assign = p->rx_read = p->rx_first;
	for (int i = 0; i < p->nr_xmit_bds; i++) {
		desc_wr0(&p->tx_first[i], i == p->nr_xmit_bds - 1 ? DMA_WRAP : 0);
		desc_wr1(&p->tx_first[i], 0);
	}
	p->tx_next = p->tx_first;
	// No transmit descriptor is in use yet, so the free count starts at the full ring size.
	p->tx_free_desc = p->nr_xmit_bds;
}

void init_dma(bcmemac_devctrl *p)
{
	wr(p->dmactl, DMA_FLOWC_ALLOC, 0x80000000 | (u32)p->nr_rx_bds);
	// The list is emptied first and then rebuilt from every control block in array order; a
	// leftover head would chain blocks twice.
	p->tx_free_head = p->tx_free_tail = nullptr;
	for (int i = 0; i < p->nr_xmit_bds; i++)
		tx_append(p->tx_free_head, p->tx_free_tail, &p->tx_cbs[i]);
	wr(p->dmactl, DMA_CONTROLLER_CFG, 0);
	wr(p->dmactl, DMA_FLOWC_THRESH_LO, 5);
	wr(p->dmactl, DMA_FLOWC_THRESH_HI, 0x34);

	wr(p->txdma, CHAN_CONFIG, 0);
	wr(p->txdma, CHAN_MAX_BURST, 0x40);
	// The interrupt mask is closed while the status register is written and opened for BUFF_DONE
	// last, so status left from before cannot interrupt during the set-up. The receive channel
	// below follows the same order.
	wr(p->txdma, CHAN_INT_MASK, 0);
	wr(p->txdma, CHAN_INT_STATUS, 7);
	wr(p->txdma, CHAN_INT_MASK, CHAN_BUFF_DONE);
	wr(p->txdma, CHAN_START_ADDR, ring_dma(p->tx_first));

	wr(p->rxdma, CHAN_CONFIG, 0);
	wr(p->rxdma, CHAN_MAX_BURST, 0x40);
	wr(p->rxdma, CHAN_START_ADDR, ring_dma(p->rx_first));
	wr(p->rxdma, CHAN_INT_MASK, 0);
	wr(p->rxdma, CHAN_INT_STATUS, 7);
	wr(p->rxdma, CHAN_INT_MASK, CHAN_BUFF_DONE);
}

/* Steps 9 to 12 of the bring-up: PHY selection, MAC reset and set-up; -ETIMEDOUT when the MAC never settles. */
int init_emac(bcmemac_devctrl *p)
{
	u32 ctrl;
	// Both select bits are cleared first, so an internal PHY leaves them at 0 and any other type
	// sets only DMA_PHY_SEL_12. The matching control value is held in ctrl until the reset is
	// over, because a write to EMAC_CONTROL replaces the whole register.
	u32 sel = rd(p->dmactl, DMA_PHY_SELECT) & ~(DMA_PHY_SEL_12 | DMA_PHY_SEL_13);
	if (p->phy_type == BRCM_PHY_TYPE_INT) {
		ctrl = 0;
	} else {
		sel |= DMA_PHY_SEL_12;
		ctrl = EMAC_EXT_PHY;
	}
	wr(p->dmactl, DMA_PHY_SELECT, sel);

	for (unsigned long off = EMAC_MIB_TX; off <= EMAC_MIB_TX_END; off += 4)
		wr(p->emac, off, 0);
	for (unsigned long off = EMAC_MIB_RX; off <= EMAC_MIB_RX_END; off += 4)
		wr(p->emac, off, 0);
	// Disable comes before reset, and the chip clears each bit itself when the step is finished. A
	// bit that stays set for the whole polling time ends the bring-up.
	wr(p->emac, EMAC_CONTROL, EMAC_DISABLE);
	if (wait_control_clear(p, EMAC_DISABLE))
		return -ETIMEDOUT;
	wr(p->emac, EMAC_CONTROL, EMAC_SOFT_RESET);
	if (wait_control_clear(p, EMAC_SOFT_RESET))
		return -ETIMEDOUT;
	wr(p->emac, EMAC_CONTROL, ctrl);

	wr(p->emac, EMAC_RX_CONTROL, EMAC_RX_CONTROL_INIT);
	wr(p->emac, EMAC_RX_MAX_LENGTH, RX_BUF_LEN);
	wr(p->emac, EMAC_TX_MAX_LENGTH, 0x600);
	wr(p->emac, EMAC_TX_WATERMARK, 0x180);
	wr(p->emac, EMAC_MIB_CONTROL, 1);
	wr(p->emac, EMAC_INT_MASK, 0);
	wr(p->emac, EMAC_INT_STATUS, 7);
	// Full duplex is only the starting value; bcmemac_link_status rewrites the bit from what the
	// PHY reports.
	wr(p->emac, EMAC_TX_CONTROL, EMAC_FD);

	wr(p->dmactl, DMA_CHANNEL_SELECT, 0x100);
	u32 state = rd(p->dmactl, DMA_CHANNEL_STATE);
	/* The indexes are the chip's: kept inside the rings whatever they read. */
	p->rx_read = p->rx_assign = p->rx_first + ((state >> 1) & 0xff) % NR_RX_DESC;
	// The receive index sits from bit 1 and the transmit index from bit 17. A state of 0x00060004
	// gives receive index 2 and transmit index 3 before the modulus. These positions replace the
	// ring starts set by init_rings.
	p->tx_next = p->tx_first + ((state >> 17) & 0xff) % NR_TX_DESC;
	wr(p->dmactl, DMA_INT_MASK, DMA_INT_MAC);
	wr(p->emac, EMAC_INT_STATUS, EMAC_MDIO_INT);
	// Only the MDIO-done interrupt is opened in the MAC. mdio_xfer sleeps on it, so without it
	// each PHY access would run into its timeout.
	wr(p->emac, EMAC_INT_MASK, EMAC_MDIO_INT);
	return 0;
}

// Each failure undoes exactly what was acquired before it. Every error is reported as -ENODEV
// except that of register_netdev, which is passed on unchanged.
int bcmemac_drv_probe(platform_device *pdev)
{
	const bcmemac_platform_data *cfg = static_cast<const bcmemac_platform_data *>(pdev->dev.platform_data);
	if (!cfg) {
		printk(KERN_WARNING "bcmemac: missing platform_data\n");
		return -ENODEV;
	}
	resource *mem = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!mem) {
		printk(KERN_WARNING "bcmemac: bad resource configuration\n");
		return -ENODEV;
	}
	// The resource's end is inclusive, hence the + 1: 0x1000 to 0x1fff is 0x1000 bytes.
	resource_size_t base = mem->start, size = mem->end - mem->start + 1;
	if (!request_mem_region(base, size, "bcmemac")) {
		printk(KERN_WARNING "bcmemac: can't request memory\n");
		return -ENODEV;
	}

	net_device *dev = alloc_etherdev(sizeof(bcmemac_devctrl));
	if (!dev) {
		printk(KERN_WARNING "bcmemac: can't alloc etherdev\n");
		release_mem_region(base, size);
		return -ENODEV;
	}
	dev->dev.parent = &pdev->dev;
	bcmemac_devctrl *p = devctrl(dev);
	platform_set_drvdata(pdev, p);

	/* A missing interrupt (negative) is refused by its request, after the bring-up. */
	int irq = platform_get_irq(pdev, 0);
	p->irq = irq;
	dev->irq = (unsigned)irq;
	p->dev = dev;
	p->phy_type = (unsigned)cfg->phy_type;
	p->mii.phy_id = cfg->phy_id;
	p->mii.phy_id_mask = 0x1f;
	p->mii.reg_num_mask = 0x1f;
	p->mii.dev = dev;
	p->mii.mdio_read = bcmemac_mdio_read;
	p->mii.mdio_write = bcmemac_mdio_write;
	p->rx_offset = 1;
	p->base = base;
	p->size = size;
	unsigned long regs = (unsigned long)ioremap_nocache(base, size);
	dev->base_addr = regs;
	memcpy(dev->dev_addr, cfg->macaddr, ETH_ALEN);

	p->rx_buf_len = RX_BUF_LEN;
	p->nr_xmit_bds = NR_TX_DESC;
	p->nr_rx_bds = NR_RX_DESC;
	p->emac = regs + MAC_WINDOW;
	p->dmactl = regs + DMA_WINDOW;
	p->rxdma = regs + RXCHAN_WINDOW;
	p->txdma = regs + TXCHAN_WINDOW;
	p->rx_first = reinterpret_cast<dma_desc *>(regs + RXRING_WINDOW);
	p->rx_last = p->rx_first + NR_RX_DESC - 1;
	p->tx_first = reinterpret_cast<dma_desc *>(regs + TXRING_WINDOW);
	p->tx_last = p->tx_first + NR_TX_DESC - 1;

	// Zeroed memory matters to the error paths: bcmemac_uninit_dev frees each receive block whose
	// skb is not null, including when the ring was never filled.
	p->tx_cbs = static_cast<tx_ctrl_block *>(kmalloc(NR_TX_DESC * sizeof(tx_ctrl_block), GFP_KERNEL | __GFP_ZERO));
	p->rx_cbs = static_cast<rx_ctrl_block *>(kmalloc(NR_RX_DESC * sizeof(rx_ctrl_block), GFP_KERNEL | __GFP_ZERO));
	if (!p->tx_cbs || !p->rx_cbs) {
		release_dev(p);
		return -ENODEV;
	}

	// The order counts: the descriptors need their lengths and wrap bits before buffers are
	// attached, and init_dma then hands the ring addresses to the channels.
	init_rings(p);
	p->rx_refill_guard = 1;
	assign_rx_buffers(dev);
	init_dma(p);
	if (init_emac(p)) {
		release_dev(p);
		return -ENODEV;
	}

	// The handler must be installed before the first MDIO frame below, whose end is signalled by
	// interrupt. The cookie p has to be the same one given to free_irq.
	if (request_irq((unsigned)irq, bcmemac_net_isr, IRQ_FLAGS, dev->name, p)) {
		printk(KERN_ERR "bcmemac: can't request IRQ\n");
		release_dev(p);
		return -ENODEV;
	}

	__mutex_init(&p->mdio_mutex, "&pDevCtrl->mdio_mutex", nullptr);
	init_completion(&p->mdio_complete);
	INIT_WORK(&p->link_work, bcmemac_link_status);
	// The timer and the work item are only prepared here; nothing is armed or queued yet.
	setup_timer(&p->link_timer, bcmemac_link_timer, (unsigned long)p);
	wr(p->emac, EMAC_MDIO_FREQ, 0x9f);

	if (p->mii.phy_id == PHY_SCAN) {
		// The scan tries addresses 1 to 31 and then 0, and returns -1 when no PHY answers or a
		// frame times out.
		p->mii.phy_id = bcmemac_scan_phy(dev);
		if (p->mii.phy_id < 0) {
			printk(KERN_INFO "bcmemac: not registering interface #%d at 0x%08lx (no PHY detected)\n", pdev->id,
			       (unsigned long)base);
			free_irq((unsigned)irq, p);
			release_dev(p);
			return -ENODEV;
		}
	}
	if (p->mii.phy_id >= 0 && p->mii.phy_id <= 31)
		bcmemac_start_phy(dev);
	else
		mdelay(1);

	// The operation tables must be in place before register_netdev, since the interface can be
	// opened as soon as that call makes it visible.
	dev->netdev_ops = &bcmemac_netdev_ops;
	dev->ethtool_ops = &bcmemac_ethtool_ops;
	dev->watchdog_timeo = TX_WATCHDOG;
	netif_napi_add(dev, &p->napi, bcmemac_enet_poll, 16);
	// init_emac left EMAC_EN clear, so this call skips the disable handshake, its only source of
	// an error, and just enters the address in the filter.
	write_mac_address(dev);
	netdev_boot_setup_check(dev);
	/* No carrier until the first link check has seen the link. */
	netif_carrier_off(dev);

	int ret = register_netdev(dev);
	if (ret) {
		printk(KERN_ERR "bcmemac: can't register netdev\n");
		netif_napi_del(&p->napi);
		free_irq((unsigned)irq, p);
		release_dev(p);
		return ret;
	}
	printk(KERN_INFO "bcmemac: registered interface #%d at 0x%08lx as '%s' (%pM)\n", pdev->id, (unsigned long)base,
	       dev->name, dev->dev_addr);
	// The device is chained only once nothing can fail any more, so no error path has to unlink
	// it.
	p->next_dev = eth_root_dev;
	eth_root_dev = p;
	return 0;
}

int bcmemac_drv_remove(platform_device *pdev)
{
	bcmemac_devctrl *p = static_cast<bcmemac_devctrl *>(platform_get_drvdata(pdev));
	// Walking the links rather than the devices lets the head be removed like any other entry.
	for (bcmemac_devctrl **pp = &eth_root_dev; *pp; pp = &(*pp)->next_dev)
		if (*pp == p) {
			*pp = p->next_dev;
			break;
		}
	// The interface goes first, which closes it if it is up, then the interrupt, then the memory.
	// p stays usable until release_dev because it lives inside the net_device freed there.
	unregister_netdev(p->dev);
	free_irq((unsigned)p->irq, p);
	release_dev(p);
	return 0;
}

platform_driver bcmemac_platform_driver = {
	.probe = bcmemac_drv_probe,
	.remove = bcmemac_drv_remove,
	.driver = { .name = "bcmemac" },
};

} // namespace

// Gives the most recently probed device still bound, or null when there is none.
net_device *bcmemac_get_device() { return eth_root_dev ? eth_root_dev->dev : nullptr; }

int bcmemac_get_free_txdesc(net_device *dev) { return devctrl(dev)->tx_free_desc; }

int __init bcmemac_module_init()
{
	printk(KERN_INFO "bcmemac: Broadcom STB 10/100 EMAC driver v3.0\n");
	return platform_driver_register(&bcmemac_platform_driver);
}
device_initcall(bcmemac_module_init, 540);

void bcmemac_module_cleanup() { platform_driver_unregister(&bcmemac_platform_driver); }

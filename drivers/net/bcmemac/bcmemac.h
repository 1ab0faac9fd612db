/*
 * The chip's 10/100 Ethernet MAC: register map, descriptors and the
 * per-device record shared by the driver's files (binding in
 * bcmemac_probe.cpp, rings and polling in bcmemac_dma.cpp, MDIO, link and
 * address filter in bcmemac_mdio.cpp).
 *
 * Locks: [I] set at probe; [Q] local interrupts masked (transmit,
 * reclaim, the DMA interrupt mask); [M] mdio_mutex; [R] the network
 * core's configuration lock; [G] the refill guard.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/dma-mapping.h>
#include <qarno/interrupt.h>
#include <qarno/ioport.h>
#include <qarno/mii.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>
#include <asm/io.h>

struct skbuff;
struct platform_device;

namespace bcmemac {

/* Register windows, from the start of the memory resource. */
constexpr unsigned long MAC_WINDOW = 0x0000, DMA_WINDOW = 0x2400, RXCHAN_WINDOW = 0x2500, TXCHAN_WINDOW = 0x2580,
			RXRING_WINDOW = 0x2800, TXRING_WINDOW = 0x2b40;
constexpr int NR_RX_DESC = 104, NR_TX_DESC = 152;
constexpr unsigned RX_BUF_LEN = 0x602;

/* MAC block. */
constexpr unsigned long EMAC_RX_CONTROL = 0x00, EMAC_RX_MAX_LENGTH = 0x04, EMAC_TX_MAX_LENGTH = 0x08,
			EMAC_MDIO_FREQ = 0x10, EMAC_MDIO_DATA = 0x14, EMAC_INT_MASK = 0x18, EMAC_INT_STATUS = 0x1c,
			EMAC_CONTROL = 0x2c, EMAC_TX_CONTROL = 0x30, EMAC_TX_WATERMARK = 0x34, EMAC_MIB_CONTROL = 0x38,
			EMAC_PM_LOW = 0x58, EMAC_PM_HIGH = 0x5c, EMAC_MIB_TX = 0x200, EMAC_MIB_TX_END = 0x25c,
			EMAC_MIB_RX = 0x280, EMAC_MIB_RX_END = 0x2d8;
constexpr u32 EMAC_ALL_MCAST = 1u << 1, EMAC_PROM = 1u << 3, EMAC_RX_CONTROL_INIT = 0x460;
constexpr u32 EMAC_MDIO_INT = 1u << 0;
constexpr u32 EMAC_EN = 1u << 0, EMAC_DISABLE = 1u << 1, EMAC_SOFT_RESET = 1u << 2, EMAC_EXT_PHY = 1u << 3;
constexpr u32 EMAC_FD = 1u << 0;
constexpr u32 EMAC_PM_VALID = 1u << 16;

/* DMA control block. */
constexpr unsigned long DMA_CONTROLLER_CFG = 0x00, DMA_FLOWC_THRESH_LO = 0x04, DMA_FLOWC_THRESH_HI = 0x08,
			DMA_FLOWC_ALLOC = 0x0c, DMA_PHY_SELECT = 0x14, DMA_INT_STATUS = 0x20, DMA_INT_MASK = 0x24,
			DMA_CHANNEL_SELECT = 0x28, DMA_CHANNEL_STATE = 0x2c;
constexpr u32 DMA_MASTER_EN = 1u << 0, DMA_INT_CHANNELS = 1u << 1, DMA_INT_MAC = 1u << 2;
constexpr u32 DMA_PHY_SEL_12 = 1u << 12, DMA_PHY_SEL_13 = 1u << 13;

/* One DMA channel. */
constexpr unsigned long CHAN_CONFIG = 0x00, CHAN_INT_STATUS = 0x04, CHAN_INT_MASK = 0x08, CHAN_MAX_BURST = 0x0c,
			CHAN_START_ADDR = 0x10;
constexpr u32 CHAN_ENABLE = 1u << 0, CHAN_BUFF_DONE = 1u << 1;

/* Buffer descriptor word 0. */
constexpr u32 DMA_OWN = 0x8000, DMA_EOP = 0x4000, DMA_SOP = 0x2000, DMA_WRAP = 0x1000, DMA_APPEND_CRC = 0x0100,
	      DMA_RX_LG = 0x0010, DMA_RX_NO = 0x0008, DMA_RX_ERR = 0x0004, DMA_RX_CRC = 0x0002, DMA_RX_OV = 0x0001,
	      DMA_RX_ERRORS = 0x001f;
inline unsigned desc_len(u32 w0) { return (w0 & 0x0fffffff) >> 16; }

/* A descriptor in the chip's memory, reached only through the register accessors. */
struct dma_desc {
	u32 length_status;
	u32 address;
};
static_assert(sizeof(dma_desc) == 8);

struct tx_ctrl_block {
	skbuff *skb;       /* null for a fragment sent by a module */
	int nr_desc;       /* always 1 */
	dma_desc *desc;
	dma_addr_t dma_addr;
	tx_ctrl_block *next;
};

struct rx_ctrl_block {
	skbuff *skb;
	dma_addr_t dma_addr;
	unsigned dma_len;
};

struct perfect_match {
	u8 valid;
	u32 refcnt;
	u8 addr[6];
};

struct bcmemac_devctrl {
	net_device *dev;
	bcmemac_devctrl *next_dev;
	napi_context napi;
	mii_interface mii;
	completion mdio_complete;
	mutex mdio_mutex;
	work_item link_work;
	timer_list link_timer;
	int rx_refill_guard;         /* [Q] 1 while no refill runs */
	unsigned long emac;         /* [I] the MAC block */
	unsigned long dmactl;       /* [I] the DMA control block */
	unsigned long txdma;        /* [I] the transmit channel */
	tx_ctrl_block *tx_busy_head, *tx_busy_tail; /* [Q] */
	tx_ctrl_block *tx_free_head, *tx_free_tail; /* [Q] */
	tx_ctrl_block *tx_cbs;      /* [I] NR_TX_DESC of them */
	dma_desc *tx_first, *tx_last, *tx_next; /* [Q] */
	int nr_xmit_bds;
	int tx_free_desc;           /* [Q] */
	unsigned long rxdma;        /* [I] the receive channel */
	dma_desc *rx_first, *rx_assign, *rx_read, *rx_last; /* [G] assign, the poll read */
	rx_ctrl_block *rx_cbs;      /* [I] NR_RX_DESC of them */
	int nr_rx_bds;
	unsigned rx_buf_len;
	int irq;
	perfect_match pm[8];        /* [R] */
	u8 rx_offset;               /* received frames sit two bytes into their buffers */
	u8 mdio_timed_out;          /* a read timed out since the link check last cleared it */
	unsigned phy_type;
	resource_size_t base, size;     /* [I] the memory region */
};

/* Appends a control block to the list of head and tail. [Q] */
inline void tx_append(tx_ctrl_block *&head, tx_ctrl_block *&tail, tx_ctrl_block *cb)
{
	cb->next = nullptr;
	if (tail)
		tail->next = cb;
	else
		head = cb;
	tail = cb;
}

/* The record of an interface. */
inline bcmemac_devctrl *devctrl(const net_device *dev) { return static_cast<bcmemac_devctrl *>(netdev_priv(dev)); }

/* Register access relative to a window. */
inline u32 rd(unsigned long base, unsigned long off) { return __raw_readl(base + off); }
inline void wr(unsigned long base, unsigned long off, u32 v) { __raw_writel(v, base + off); }
inline u32 desc_rd0(const dma_desc *d) { return __raw_readl((unsigned long)&d->length_status); }
inline u32 desc_rd1(const dma_desc *d) { return __raw_readl((unsigned long)&d->address); }
inline void desc_wr0(dma_desc *d, u32 v) { __raw_writel(v, (unsigned long)&d->length_status); }
inline void desc_wr1(dma_desc *d, u32 v) { __raw_writel(v, (unsigned long)&d->address); }
inline dma_addr_t ring_dma(const dma_desc *d) { return (unsigned long)d & 0x1ffffffful; }

/* Waiting for the MAC's self-clearing bits and the MDIO completion: bounded, a wedged MAC must not hang the boot. */
constexpr int MAC_POLL_TRIES = 1000, MAC_POLL_US = 10;
constexpr unsigned MDIO_TIMEOUT_MS = 100;
/* 0 once the bits read clear, else -ETIMEDOUT. */
int wait_control_clear(bcmemac_devctrl *p, u32 bits);

/* bcmemac_dma.cpp */
void assign_rx_buffers(net_device *dev);
int bcmemac_net_open(net_device *dev);
int bcmemac_net_close(net_device *dev);
int bcmemac_net_xmit(skbuff *skb, net_device *dev);
void bcmemac_net_timeout(net_device *dev);
irqreturn_t bcmemac_net_isr(int irq, void *dev_id);
int bcmemac_enet_poll(napi_context *napi, int budget);
/* Every busy transmit block back on the free list, its packet freed. [Q] */
void free_busy_tx(bcmemac_devctrl *p);

/* bcmemac_mdio.cpp */
int bcmemac_mdio_read(net_device *dev, int phy_id, int location);
void bcmemac_mdio_write(net_device *dev, int phy_id, int location, int val);
/* The PHY address answering the identifier read, or -1. */
int bcmemac_scan_phy(net_device *dev);
void bcmemac_start_phy(net_device *dev);
void bcmemac_link_timer(unsigned long data);
void bcmemac_link_status(work_item *work);
int write_mac_address(net_device *dev);
int bcm_set_mac_addr(net_device *dev, void *addr);
void bcm_set_multicast_list(net_device *dev);
void perfectmatch_update(bcmemac_devctrl *p, const u8 *addr);
void perfectmatch_clean(bcmemac_devctrl *p, const u8 *own);

} // namespace bcmemac

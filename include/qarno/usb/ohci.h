/*
 * The OHCI host-controller driver: the registers and their bits, the
 * records the controller reads and writes in memory (HCCA, EDs, TDs),
 * the driver's controller record and per-URB record, and the calls the
 * parts of the driver make of each other (memory, schedule, controller,
 * root hub).
 *
 * Locks: one driver lock, local interrupts off on this one processor,
 * guards the record, every ED and TD and the registers; it is dropped only
 * around the give-back of a URB, so completions may submit and unlink.
 */
#pragma once

#include <asm/io.h>
#include <qarno/dmapool.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>

/* Operational registers. */
constexpr unsigned OHCI_CONTROL = 0x04, OHCI_CMDSTATUS = 0x08, OHCI_INTRSTATUS = 0x0c, OHCI_INTRENABLE = 0x10,
		   OHCI_INTRDISABLE = 0x14, OHCI_HCCA = 0x18, OHCI_ED_CONTROLHEAD = 0x20,
		   OHCI_ED_CONTROLCURRENT = 0x24, OHCI_ED_BULKHEAD = 0x28, OHCI_ED_BULKCURRENT = 0x2c,
		   OHCI_FMINTERVAL = 0x34, OHCI_FMNUMBER = 0x3c, OHCI_PERIODICSTART = 0x40,
		   OHCI_RH_A = 0x48, OHCI_RH_B = 0x4c, OHCI_RH_STATUS = 0x50, OHCI_RH_PORTSTATUS = 0x54;
/* The root-hub ports the register window has room for. */
constexpr unsigned OHCI_MAX_PORTS = 15;
inline unsigned ohci_portstatus_off(unsigned index) { return OHCI_RH_PORTSTATUS + 4 * index; }

/* HcControl */
constexpr u32 OHCI_CTRL_CBSR = 3 << 0, OHCI_CTRL_PLE = 1 << 2, OHCI_CTRL_IE = 1 << 3, OHCI_CTRL_CLE = 1 << 4,
	      OHCI_CTRL_BLE = 1 << 5, OHCI_CTRL_HCFS = 3 << 6, OHCI_CTRL_IR = 1 << 8, OHCI_CTRL_RWC = 1 << 9;
constexpr u32 OHCI_USB_RESET = 0 << 6, OHCI_USB_RESUME = 1 << 6, OHCI_USB_OPER = 2 << 6, OHCI_USB_SUSPEND = 3 << 6;
constexpr u32 OHCI_CONTROL_INIT = OHCI_CTRL_CBSR | OHCI_USB_OPER; /* 0x83: ratio 4:1, operational */

/* HcCommandStatus */
constexpr u32 OHCI_HCR = 1 << 0, OHCI_CLF = 1 << 1, OHCI_BLF = 1 << 2, OHCI_OCR = 1 << 3;

/* Interrupt status, enable and disable */
constexpr u32 OHCI_INTR_SO = 1 << 0, OHCI_INTR_WDH = 1 << 1, OHCI_INTR_SF = 1 << 2, OHCI_INTR_RD = 1 << 3,
	      OHCI_INTR_UE = 1 << 4, OHCI_INTR_FNO = 1 << 5, OHCI_INTR_RHSC = 1 << 6, OHCI_INTR_OC = 1u << 30,
	      OHCI_INTR_MIE = 1u << 31;
constexpr u32 OHCI_INTR_INIT = OHCI_INTR_MIE | OHCI_INTR_RHSC | OHCI_INTR_UE | OHCI_INTR_RD | OHCI_INTR_WDH;

/* HcRhDescriptorA and B, HcRhStatus */
constexpr u32 RH_A_NDP = 0xff, RH_A_PSM = 1 << 8, RH_A_NPS = 1 << 9, RH_A_OCPM = 1 << 11, RH_A_NOCP = 1 << 12;
inline unsigned RH_A_POTPGT(u32 a) { return a >> 24; }
constexpr u32 RH_HS_LPSC = 1 << 16, RH_HS_OCIC = 1 << 17, RH_HS_DRWE = 1 << 15, RH_HS_CRWE = 1u << 31;

/* HcRhPortStatus: read meaning, and (second name) what a write of the bit does. */
constexpr u32 RH_PS_CCS = 0x01, RH_PS_PES = 0x02, RH_PS_PSS = 0x04, RH_PS_POCI = 0x08, RH_PS_PRS = 0x10,
	      RH_PS_PPS = 0x100, RH_PS_LSDA = 0x200, RH_PS_CSC = 0x10000, RH_PS_PESC = 0x20000,
	      RH_PS_PSSC = 0x40000, RH_PS_OCIC = 0x80000, RH_PS_PRSC = 0x100000;
constexpr u32 RH_PS_CHANGES = RH_PS_CSC | RH_PS_PESC | RH_PS_PSSC | RH_PS_OCIC | RH_PS_PRSC; /* 0x1f0000 */
constexpr u32 RH_PS_W_CLEAR_ENABLE = 0x01, RH_PS_W_CLEAR_SUSPEND = 0x08, RH_PS_W_CLEAR_POWER = 0x200;

/* The communications area. */
constexpr unsigned NUM_INTS = 32;
struct ohci_hcca {
	u32 int_table[NUM_INTS];
	u16 frame_no;
	u16 pad1;
	u32 done_head;
	u8 reserved_for_hc[116];
	u8 what[4];
} __aligned(256);
static_assert(sizeof(ohci_hcca) == 256 && __builtin_offsetof(ohci_hcca, frame_no) == 0x80 &&
	      __builtin_offsetof(ohci_hcca, done_head) == 0x84);

struct ohci_td;

/* ED info */
constexpr u32 ED_DEQUEUE = 1 << 27, ED_ISO = 1 << 15, ED_SKIP = 1 << 14, ED_LOWSPEED = 1 << 13, ED_OUT = 1 << 11,
	      ED_IN = 2 << 11;
/* ED head pointer flags */
constexpr u32 ED_C = 0x02, ED_H = 0x01;

enum : u8 { ED_IDLE = 0, ED_UNLINK = 1, ED_OPER = 2 };

struct ed_hw {
	u32 hwINFO;
	u32 hwTailP;
	u32 hwHeadP;
	u32 hwNextED;
};
static_assert(sizeof(ed_hw) == 16);

struct ohci_ed {
	ed_hw hw;
	dma_addr_t dma;
	ohci_td *dummy;
	ohci_ed *ed_next; /* on the driver's list, or the list of EDs being removed */
	ohci_ed *ed_prev; /* control and bulk lists only */
	list_head td_list;
	u8 state;
	u8 type;
	u8 branch;
	u16 interval;
	u16 load;
	u16 last_iso;
	u16 tick;
} __aligned(16);

/* TD info */
constexpr u32 TD_CC = 0xfu << 28, TD_DI = 7 << 21, TD_DP = 3 << 19, TD_R = 1 << 18, TD_DONE = 1 << 17,
	      TD_ISO = 1 << 16;
constexpr u32 TD_EC = 3 << 26, TD_T = 3 << 24, TD_T_DATA0 = 2 << 24, TD_T_DATA1 = 3 << 24, TD_T_TOGGLE = 0;
constexpr u32 TD_DP_SETUP = 0, TD_DP_OUT = 1 << 19, TD_DP_IN = 2 << 19;
constexpr u32 TD_CC_GET(u32 info) { return info >> 28; }
constexpr u32 TD_DI_SET(u32 frames) { return frames << 21; }
constexpr u32 TD_NOTACCESSED = 0xf;
constexpr u32 TD_CC_NOERROR = 0, TD_DATAUNDERRUN = 9;

/* Packet status word of an isochronous TD. */
inline unsigned PSW_CC(u16 w) { return w >> 12; }

struct td_hw {
	u32 hwINFO;
	u32 hwCBP;
	u32 hwNextTD;
	u32 hwBE;
	u16 hwPSW[2];
};
static_assert(sizeof(td_hw) == 20);

struct ohci_td {
	td_hw hw;
	u8 index;
	ohci_ed *ed;
	ohci_td *td_hash;
	ohci_td *next_dl_td;
	urb *u;
	dma_addr_t td_dma;
	dma_addr_t data_dma;
	list_head td_list;
} __aligned(32);

constexpr unsigned TD_HASH_SIZE = 64;
inline unsigned TD_HASH_FUNC(dma_addr_t a) { return ((u32(a) >> 6) ^ u32(a)) & (TD_HASH_SIZE - 1); }

/* The URB's record while the controller owns it. */
struct urb_priv {
	ohci_ed *ed;
	u16 length;
	u16 td_cnt;
	list_head pending;
	ohci_td *tds[];
};

enum ohci_rh_state { OHCI_RH_HALTED = 0, OHCI_RH_SUSPENDED = 1, OHCI_RH_RUNNING = 2 };

constexpr unsigned OHCI_QUIRK_INITRESET = 0x04;

/* The private area of an OHCI usb_hcd. */
struct ohci_hcd {
	u8 *regs;
	ohci_hcca *hcca;
	dma_addr_t hcca_dma;
	ohci_ed *ed_rm_list;
	ohci_ed *ed_bulktail;
	ohci_ed *ed_controltail;
	ohci_ed *periodic[NUM_INTS];
	void (*start_hnp)(ohci_hcd *ohci); /* never set here */
	dma_pool *td_cache;
	dma_pool *ed_cache;
	ohci_td *td_hash[TD_HASH_SIZE];
	list_head pending;
	ohci_rh_state rh_state;
	int num_ports;
	int load[NUM_INTS];
	u32 hc_control;
	unsigned long next_statechange;
	u32 fminterval;
	unsigned autostop : 1;
	unsigned long flags;
	/* The interrupt state the driver lock was taken from, given back around a give-back. */
	unsigned long lock_flags;
	/* Only for controller errata this chip does not have. */
	work_item nec_work;
	timer_list io_watchdog;
	unsigned eds_scheduled;
	ohci_ed *ed_to_check;
	unsigned zf_delay;
};

inline ohci_hcd *hcd_to_ohci(usb_hcd *hcd) { return reinterpret_cast<ohci_hcd *>(hcd->hcd_priv); }
inline usb_hcd *ohci_to_hcd(ohci_hcd *ohci)
{
	return reinterpret_cast<usb_hcd *>(reinterpret_cast<char *>(ohci) - __builtin_offsetof(usb_hcd, hcd_priv));
}
inline ::device *ohci_dev(ohci_hcd *ohci) { return ohci_to_hcd(ohci)->self.controller; }

inline u32 ohci_readl(const ohci_hcd *ohci, unsigned off)
{
	return __raw_readl(reinterpret_cast<unsigned long>(ohci->regs + off));
}
inline void ohci_writel(const ohci_hcd *ohci, u32 v, unsigned off)
{
	__raw_writel(v, reinterpret_cast<unsigned long>(ohci->regs + off));
}
/* Orders memory the controller reads before the write that hands it over. */
inline void ohci_wmb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline u16 ohci_frame_no(const ohci_hcd *ohci) { return ohci->hcca->frame_no; }

/* Module parameters. */
extern bool ohci_no_handshake;
extern bool ohci_distrust_firmware;

/* Memory. */
int ohci_mem_init(ohci_hcd *ohci);
void ohci_mem_cleanup(ohci_hcd *ohci);
ohci_ed *ed_alloc(ohci_hcd *ohci, gfp_t mem_flags);
void ed_free(ohci_hcd *ohci, ohci_ed *e);
ohci_td *td_alloc(ohci_hcd *ohci, gfp_t mem_flags);
void td_free(ohci_hcd *ohci, ohci_td *t);
void urb_free_priv(ohci_hcd *ohci, urb_priv *priv);
ohci_td *dma_to_td(ohci_hcd *ohci, dma_addr_t td_dma);
/* The URB status of a condition code. */
int cc_to_error(unsigned cc);

/* Schedule and completion. */
int ohci_urb_enqueue(usb_hcd *hcd, urb *u, gfp_t mem_flags);
int ohci_urb_dequeue(usb_hcd *hcd, urb *u, int status);
void ohci_endpoint_disable(usb_hcd *hcd, usb_host_endpoint *ep);
void ohci_work_done(ohci_hcd *ohci); /* the done list, from the interrupt */
void finish_unlinks(ohci_hcd *ohci, u16 tick);

/* Controller. */
int ohci_init(ohci_hcd *ohci);
int ohci_run(ohci_hcd *ohci);
void ohci_stop(usb_hcd *hcd);
void ohci_usb_reset(ohci_hcd *ohci);
irqreturn_t ohci_irq(usb_hcd *hcd);
int ohci_get_frame(usb_hcd *hcd);

/* Root hub. */
int ohci_hub_status_data(usb_hcd *hcd, char *buf);
int ohci_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
/* A root-hub register; an all-ones read (the controller is gone) halts the root hub. */
u32 roothub_a(ohci_hcd *ohci);
u32 roothub_portstatus(ohci_hcd *ohci, unsigned index);

/* The chip's OHCI driver. */
extern const hc_driver ohci_brcm_hc_driver;
int ohci_hcd_mod_init();
void ohci_hcd_mod_exit();

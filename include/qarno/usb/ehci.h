/*
 * The EHCI host-controller driver: the controller record, the register
 * bits, the hardware queue heads and transfer descriptors, and the calls
 * the parts of the driver make of each other (core, asynchronous and
 * periodic schedules, root hub, the chip's glue).
 *
 * Locks: the controller lock, interrupts off on this one processor, guards the record, the schedules
 * and the registers. URBs are given back from inside a scan with it held;
 * their completions may submit and dequeue, which is why a scan keeps
 * qh_scan_next valid and a dequeue during a give-back only marks its QH.
 */
#pragma once

#include <asm/io.h>
#include <qarno/hrtimer.h>
#include <qarno/list.h>
#include <qarno/rwsem.h>
#include <qarno/irqflags.h>
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>

/* Capability registers. */
constexpr unsigned EHCI_CAPLENGTH = 0x00, EHCI_HCSPARAMS = 0x04, EHCI_HCCPARAMS = 0x08;
inline unsigned HCS_N_PORTS(u32 p) { return p & 0xf; }
inline bool HCS_PPC(u32 p) { return p & (1u << 4); }
inline bool HCC_64BIT_ADDR(u32 p) { return p & 1; }
inline bool HCC_PGM_FRAMELISTLEN(u32 p) { return p & (1u << 1); }
inline bool HCC_CANPARK(u32 p) { return p & (1u << 2); }
inline unsigned HCC_ISOC_THRES(u32 p) { return (p >> 4) & 7; }
inline bool HCC_ISOC_CACHE(u32 p) { return p & (1u << 7); }
inline bool HCC_PER_PORT_CHANGE_EVENT(u32 p) { return p & (1u << 18); }

/* Operational registers, offsets from the operational base. */
constexpr unsigned EHCI_USBCMD = 0x00, EHCI_USBSTS = 0x04, EHCI_USBINTR = 0x08, EHCI_FRINDEX = 0x0c,
		   EHCI_CTRLDSSEGMENT = 0x10, EHCI_PERIODICLISTBASE = 0x14, EHCI_ASYNCLISTADDR = 0x18,
		   EHCI_CONFIGFLAG = 0x40, EHCI_PORTSC = 0x44;

constexpr u32 CMD_RUN = 1 << 0, CMD_RESET = 1 << 1, CMD_PSE = 1 << 4, CMD_ASE = 1 << 5, CMD_IAAD = 1 << 6,
	      CMD_LRESET = 1 << 7, CMD_PARK = 1 << 11, CMD_PPCEE = 1 << 15;
constexpr u32 STS_INT = 1 << 0, STS_ERR = 1 << 1, STS_PCD = 1 << 2, STS_FLR = 1 << 3, STS_FATAL = 1 << 4,
	      STS_IAA = 1 << 5, STS_HALT = 1 << 12, STS_PSS = 1 << 14, STS_ASS = 1 << 15;
constexpr u32 INTR_MASK = STS_IAA | STS_FATAL | STS_PCD | STS_ERR | STS_INT; /* 0x37 */
constexpr u32 FLAG_CF = 1;

constexpr u32 PORT_CONNECT = 1 << 0, PORT_CSC = 1 << 1, PORT_PE = 1 << 2, PORT_PEC = 1 << 3,
	      PORT_OC = 1 << 4, PORT_OCC = 1 << 5, PORT_RESUME = 1 << 6, PORT_SUSPEND = 1 << 7,
	      PORT_RESET = 1 << 8, PORT_LINESTATUS = 3 << 10, PORT_POWER = 1 << 12, PORT_OWNER = 1 << 13,
	      PORT_TEST_MASK = 0xf << 16, PORT_WKCONN_E = 1 << 20, PORT_WKDISC_E = 1 << 21,
	      PORT_WKOC_E = 1 << 22;
constexpr u32 PORT_RWC_BITS = PORT_CSC | PORT_PEC | PORT_OCC; /* 0x2a */
inline bool PORT_USB11(u32 x) { return (x & (3 << 10)) == (1 << 10); }

/* Link words of the schedules. */
constexpr u32 EHCI_LIST_END = 1;
constexpr u32 Q_TYPE_ITD = 0 << 1, Q_TYPE_QH = 1 << 1, Q_TYPE_SITD = 2 << 1, Q_TYPE_FSTN = 3 << 1;
inline u32 Q_NEXT_TYPE(u32 link) { return link & (3 << 1); }
inline u32 QH_NEXT(dma_addr_t dma) { return (u32(dma) & ~0x01fu) | Q_TYPE_QH; }

/* qTD token. */
constexpr u32 QTD_TOGGLE = 1u << 31, QTD_IOC = 1 << 15, QTD_STS_ACTIVE = 1 << 7, QTD_STS_HALT = 1 << 6,
	      QTD_STS_DBE = 1 << 5, QTD_STS_BABBLE = 1 << 4, QTD_STS_XACT = 1 << 3, QTD_STS_MMF = 1 << 2,
	      QTD_STS_STS = 1 << 1, QTD_STS_PING = 1 << 0;
constexpr unsigned PID_CODE_OUT = 0, PID_CODE_IN = 1, PID_CODE_SETUP = 2;
inline unsigned QTD_LENGTH(u32 tok) { return (tok >> 16) & 0x7fff; }
inline unsigned QTD_CERR(u32 tok) { return (tok >> 10) & 3; }
inline unsigned QTD_PID(u32 tok) { return (tok >> 8) & 3; }
constexpr unsigned EHCI_TUNE_CERR = 3, EHCI_TUNE_RL_HS = 4, EHCI_TUNE_RL_TT = 0, EHCI_TUNE_MULT_HS = 1,
		   EHCI_TUNE_MULT_TT = 1;

struct ehci_qtd_hw {
	u32 hw_next;
	u32 hw_alt_next;
	u32 hw_token;
	u32 hw_buf[5];
	u32 hw_buf_hi[5];
};
static_assert(sizeof(ehci_qtd_hw) == 52);

struct ehci_qtd {
	ehci_qtd_hw hw;
	dma_addr_t qtd_dma;
	list_head qtd_list; /* on its QH's queue, or a list being built */
	urb *u;
	size_t length; /* bytes this qTD was filled with */
} __aligned(32);
static_assert(sizeof(ehci_qtd) <= 96);

/* QH endpoint characteristics and capabilities. */
constexpr u32 QH_TOGGLE_CTL = 1 << 14, QH_HEAD = 1 << 15, QH_CONTROL_EP = 1 << 27, QH_LOW_SPEED = 1 << 12,
	      QH_HIGH_SPEED = 2 << 12;
constexpr u32 QH_SMASK = 0x000000ff, QH_CMASK = 0x0000ff00;

struct ehci_qh_hw {
	u32 hw_next;
	u32 hw_info1;
	u32 hw_info2;
	u32 hw_current;
	/* the overlay */
	u32 hw_qtd_next;
	u32 hw_alt_next;
	u32 hw_token;
	u32 hw_buf[5];
	u32 hw_buf_hi[5];
};
static_assert(sizeof(ehci_qh_hw) == 68 && __builtin_offsetof(ehci_qh_hw, hw_qtd_next) == 0x10);

struct ehci_qh_mem {
	ehci_qh_hw hw;
} __aligned(32);

enum : u8 { QH_STATE_LINKED = 1, QH_STATE_UNLINK = 2, QH_STATE_IDLE = 3, QH_STATE_UNLINK_WAIT = 4,
	    QH_STATE_COMPLETING = 5 };

struct ehci_qh {
	ehci_qh_hw *hw;
	dma_addr_t qh_dma;
	ehci_qh *qh_next; /* on the ring, or the next QH of a periodic list */
	list_head qtd_list;
	list_head intr_node;
	ehci_qtd *dummy;
	ehci_qh *unlink_next;
	unsigned unlink_cycle;
	u8 needs_rescan;
	u8 qh_state;
	u8 xacterrs;
	u8 usecs;
	u8 gap_uf;
	u8 c_usecs;
	u16 tt_usecs;
	u16 period; /* frames; 0 every micro-frame */
	u16 start;  /* 0xffff: never scheduled */
	usb_device *dev;
	unsigned is_out : 1;
	unsigned clearing_tt : 1;
};

/*
 * Isochronous descriptors. A frame list holds, in order, its siTDs and
 * iTDs, then its interrupt QHs; every element keeps a software pointer
 * to its successor, whose kind the hardware link to it gives.
 */
struct ehci_itd;
struct ehci_sitd;
struct ehci_iso_stream;
union ehci_shadow {
	ehci_qh *qh;
	ehci_itd *itd;
	ehci_sitd *sitd;
	void *ptr;
};

/* iTD transaction words. */
constexpr u32 EHCI_ISOC_ACTIVE = 1u << 31, EHCI_ISOC_BUF_ERR = 1 << 30, EHCI_ISOC_BABBLE = 1 << 29,
	      EHCI_ISOC_XACTERR = 1 << 28, EHCI_ITD_IOC = 1 << 15;
inline unsigned EHCI_ITD_LENGTH(u32 tok) { return (tok >> 16) & 0x0fff; }
constexpr unsigned EHCI_ISO_NO_FRAME = 9999;

struct ehci_itd {
	u32 hw_next;
	u32 hw_transaction[8];
	u32 hw_bufp[7];
	u32 hw_bufp_hi[7];
	/* the driver's */
	dma_addr_t itd_dma;
	ehci_shadow itd_next;
	urb *u;
	ehci_iso_stream *stream;
	list_head itd_list; /* on its stream's schedule or free list, or a plan */
	unsigned frame;     /* linked in this frame; EHCI_ISO_NO_FRAME when new */
	unsigned pg;        /* the page pointer in use */
	int index[8];       /* the URB's packet each micro-frame carries, -1 none */
} __aligned(32);
static_assert(__builtin_offsetof(ehci_itd, hw_bufp) == 0x24 && __builtin_offsetof(ehci_itd, itd_dma) == 0x5c);
static_assert(sizeof(ehci_itd) <= 160);

/* siTD results word. */
constexpr u32 SITD_IOC = 1u << 31, SITD_STS_ACTIVE = 1 << 7, SITD_STS_ERR = 1 << 6, SITD_STS_DBE = 1 << 5,
	      SITD_STS_BABBLE = 1 << 4, SITD_STS_XACT = 1 << 3, SITD_STS_MMF = 1 << 2, SITD_STS_STS = 1 << 1;
inline unsigned SITD_LENGTH(u32 res) { return (res >> 16) & 0x3ff; }
constexpr u32 SITD_ATTR_BEGIN = 1 << 3;

struct ehci_sitd {
	u32 hw_next;
	u32 hw_fullspeed_ep;
	u32 hw_uframe; /* start-split mask 0-7, complete-split mask 8-15 */
	u32 hw_results;
	u32 hw_buf[2];
	u32 hw_backpointer;
	u32 hw_buf_hi[2];
	/* the driver's */
	dma_addr_t sitd_dma;
	ehci_shadow sitd_next;
	urb *u;
	ehci_iso_stream *stream;
	list_head sitd_list;
	unsigned frame;
	unsigned index;
} __aligned(32);
static_assert(__builtin_offsetof(ehci_sitd, hw_backpointer) == 0x18 && __builtin_offsetof(ehci_sitd, sitd_dma) == 0x24);
static_assert(sizeof(ehci_sitd) <= 96);

/* One per isochronous endpoint, in its hcpriv; hw is always null, which an ehci_qh's never is. */
struct ehci_iso_stream {
	ehci_qh_hw *hw;
	u8 bEndpointAddress; /* with the direction in bit 7 */
	u8 highspeed;
	list_head td_list;   /* descriptors in the schedule, oldest first */
	list_head free_list; /* finished ones, for reuse */
	usb_device *udev;
	usb_host_endpoint *ep;
	int next_uframe; /* the next micro-frame to fill, modulo the schedule; -1 new */
	u32 splits;      /* the siTDs' masks at the chosen micro-frame */
	u8 usecs, c_usecs;
	u16 interval; /* the URB's: micro-frames at high speed, frames otherwise */
	u16 tt_usecs;
	u16 maxp;
	u32 raw_mask; /* siTD split masks from micro-frame 0; one past bit 15 fits no frame */
	unsigned bandwidth; /* average microseconds a frame */
	u32 buf0, buf1, buf2; /* iTD pointer words: endpoint and address, direction and size, multiplier */
	u32 address;          /* siTD endpoint word */
};

/* Events of the controller's one timer, lowest number first. */
enum ehci_hrtimer_event {
	EHCI_HRTIMER_POLL_ASS,
	EHCI_HRTIMER_POLL_PSS,
	EHCI_HRTIMER_POLL_DEAD,
	EHCI_HRTIMER_UNLINK_INTR,
	EHCI_HRTIMER_FREE_ITDS,
	EHCI_HRTIMER_ASYNC_UNLINKS,
	EHCI_HRTIMER_IAA_WATCHDOG,
	EHCI_HRTIMER_DISABLE_PERIODIC,
	EHCI_HRTIMER_DISABLE_ASYNC,
	EHCI_HRTIMER_IO_WATCHDOG,
	EHCI_HRTIMER_NUM_EVENTS
};
constexpr unsigned EHCI_HRTIMER_NO_EVENT = 99;

enum ehci_rh_state { EHCI_RH_HALTED, EHCI_RH_SUSPENDED, EHCI_RH_RUNNING, EHCI_RH_STOPPING };

constexpr unsigned EHCI_MAX_ROOT_PORTS = 15;

struct ehci_hcd {
	unsigned next_event;
	unsigned enabled_events;
	ktime_t event_deadlines[EHCI_HRTIMER_NUM_EVENTS];
	hrtimer timer;
	int pss_polls, ass_polls, death_polls;
	u8 *caps; /* register bases, as mapped */
	u8 *regs;
	u32 hcs_params;
	u32 hcc_params;
	ehci_rh_state rh_state;
	unsigned scanning : 1;
	unsigned need_rescan : 1;
	unsigned intr_unlinking : 1;
	unsigned async_unlinking : 1;
	unsigned shutdown : 1;
	ehci_qh *qh_scan_next;
	/* asynchronous schedule */
	ehci_qh *async_head;
	ehci_qh *async_unlink, *async_unlink_last;
	ehci_qh *async_iaa;
	unsigned async_unlink_cycle;
	unsigned async_count;
	/* periodic schedule */
	unsigned periodic_size;
	u32 *periodic_table;
	dma_addr_t periodic_dma;
	list_head intr_qh_list;
	unsigned iso_threshold;
	ehci_shadow *frame_shadow; /* the element each frame's list begins with */
	ehci_qh *intr_unlink, *intr_unlink_last;
	unsigned intr_unlink_cycle;
	unsigned now_frame, last_iso_frame;
	unsigned intr_count, isoc_count, periodic_count;
	unsigned uframe_periodic_max;
	/* finished isochronous descriptors the controller may still cache, freed 2 ms on */
	list_head cached_itd_list, cached_sitd_list;
	ehci_itd *last_itd_to_free;
	ehci_sitd *last_sitd_to_free;
	/* root hub */
	unsigned long reset_done[EHCI_MAX_ROOT_PORTS];
	unsigned long companion_ports;
	unsigned long port_c_suspend;
	unsigned long suspended_ports;
	unsigned long resuming_ports;
	dma_pool *qh_pool, *qtd_pool, *itd_pool, *sitd_pool;
	unsigned random_frame;
	u32 command;
	unsigned need_io_watchdog : 1;
	unsigned has_ppcd : 1;
	unsigned sysfs_files : 2; /* made by this controller: 1 "companion", 2 "uframe_periodic_max" */
	u8 sbrn;
};

inline ehci_hcd *hcd_to_ehci(usb_hcd *hcd) { return reinterpret_cast<ehci_hcd *>(hcd->hcd_priv); }
inline usb_hcd *ehci_to_hcd(ehci_hcd *ehci)
{
	return reinterpret_cast<usb_hcd *>(reinterpret_cast<char *>(ehci) - __builtin_offsetof(usb_hcd, hcd_priv));
}

inline u32 ehci_readl(const ehci_hcd *, const u8 *base, unsigned off)
{
	return __raw_readl(reinterpret_cast<unsigned long>(base + off));
}
inline void ehci_writel(const ehci_hcd *, u32 v, u8 *base, unsigned off)
{
	__raw_writel(v, reinterpret_cast<unsigned long>(base + off));
}
/* Orders descriptor writes before the one write that hands them to the controller. */
inline void ehci_wmb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline u32 ehci_op_read(const ehci_hcd *e, unsigned off) { return ehci_readl(e, e->regs, off); }
inline void ehci_op_write(ehci_hcd *e, unsigned off, u32 v) { ehci_writel(e, v, e->regs, off); }
inline unsigned portsc_off(unsigned index) { return EHCI_PORTSC + 4 * index; }

/* Module parameters of the driver. */
extern bool ehci_ignore_oc;
extern unsigned ehci_park;
extern int ehci_log2_irq_thresh;


/* Core. */
int ehci_init(usb_hcd *hcd);
int ehci_setup(usb_hcd *hcd);
struct ehci_driver_overrides {
	size_t extra_priv_size;
	int (*reset)(usb_hcd *hcd);
};
void ehci_init_driver(hc_driver *drv, const ehci_driver_overrides *over);
int ehci_run(usb_hcd *hcd);
void ehci_stop(usb_hcd *hcd);
void ehci_shutdown(usb_hcd *hcd);
irqreturn_t ehci_irq(usb_hcd *hcd);
int ehci_get_frame(usb_hcd *hcd);
int ehci_halt(ehci_hcd *ehci);
int ehci_reset(ehci_hcd *ehci);
void ehci_silence_controller(ehci_hcd *ehci);
void ehci_quiesce(ehci_hcd *ehci);
void ehci_enable_event(ehci_hcd *ehci, unsigned event, bool resched);
void ehci_work(ehci_hcd *ehci);
void turn_on_io_watchdog(ehci_hcd *ehci);
void ehci_urb_done(ehci_hcd *ehci, urb *u, int status);
void ehci_poll_ASS(ehci_hcd *ehci);
void ehci_poll_PSS(ehci_hcd *ehci);
int ehci_handshake(ehci_hcd *ehci, unsigned off, u32 mask, u32 done, unsigned usec);

/* Asynchronous schedule. */
int ehci_urb_enqueue(usb_hcd *hcd, urb *u, gfp_t mem_flags);
int ehci_urb_dequeue(usb_hcd *hcd, urb *u, int status);
void ehci_endpoint_disable(usb_hcd *hcd, usb_host_endpoint *ep);
void ehci_endpoint_reset(usb_hcd *hcd, usb_host_endpoint *ep);
void ehci_clear_tt_buffer_complete(usb_hcd *hcd, usb_host_endpoint *ep);
/* The hub whose TT serves a full- or low-speed device, or none for the root hub's. */
usb_device *tt_hub(usb_device *udev);
ehci_qh *ehci_qh_alloc(ehci_hcd *ehci, gfp_t flags);
void qh_destroy(ehci_hcd *ehci, ehci_qh *qh);
ehci_qtd *ehci_qtd_alloc(ehci_hcd *ehci, gfp_t flags);
void ehci_qtd_free(ehci_hcd *ehci, ehci_qtd *qtd);
bool qh_urb_transaction(ehci_hcd *ehci, urb *u, list_head *head, gfp_t flags);
ehci_qh *qh_append_tds(ehci_hcd *ehci, urb *u, list_head *qtd_list, int epnum, void **ptr);
unsigned qh_completions(ehci_hcd *ehci, ehci_qh *qh);
void qh_refresh(ehci_hcd *ehci, ehci_qh *qh);
void qtd_list_free(ehci_hcd *ehci, list_head *head);
void end_unlink_async(ehci_hcd *ehci);
void ehci_iaa_watchdog(ehci_hcd *ehci);
void unlink_empty_async(ehci_hcd *ehci);
void scan_async(ehci_hcd *ehci);
void start_unlink_async(ehci_hcd *ehci, ehci_qh *qh);
void ehci_async_link_ring(ehci_hcd *ehci);

/* Periodic schedule. */
int intr_submit(ehci_hcd *ehci, urb *u, list_head *qtd_list, gfp_t mem_flags);
void start_unlink_intr(ehci_hcd *ehci, ehci_qh *qh);
void ehci_handle_intr_unlinks(ehci_hcd *ehci);
void end_free_itds(ehci_hcd *ehci);
void scan_intr(ehci_hcd *ehci);
void scan_isoc(ehci_hcd *ehci);
/* An isochronous URB: iTDs at high speed, siTDs through a TT. */
int iso_submit(ehci_hcd *ehci, urb *u, gfp_t mem_flags);
/* Frees an endpoint's stream once none of its descriptors is in the schedule; false while some are. */
bool iso_stream_release(ehci_hcd *ehci, usb_host_endpoint *ep);
unsigned short periodic_usecs(ehci_hcd *ehci, unsigned frame, unsigned uframe);

/* Root hub. */
int ehci_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
int ehci_hub_status_data(usb_hcd *hcd, char *buf);
void ehci_relinquish_port(usb_hcd *hcd, int portnum);
int ehci_port_handed_over(usb_hcd *hcd, int portnum);
void set_owner(ehci_hcd *ehci, int portnum, u32 new_owner);

/* The chip's glue. */
struct platform_device;
int brcm_usb_probe(platform_device *pdev, const char *hcd_name, const hc_driver *drv);
int brcm_usb_remove(platform_device *pdev);
void brcm_usb_suspend(usb_hcd *hcd);
void brcm_usb_resume(usb_hcd *hcd);
int ehci_brcm_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
extern const hc_driver ehci_brcm_hc_driver;
int ehci_hcd_init();
void ehci_hcd_cleanup();

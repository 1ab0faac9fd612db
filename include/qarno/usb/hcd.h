/*
 * Host controllers: the bus record, the controller record (which begins
 * with it) and the operations a controller driver fills in; the URB path
 * between the core and the driver; the root hub the framework emulates.
 *
 * Locks (interrupts off on this one processor): the URB-list lock guards
 * every endpoint queue and the link, check and unlink calls; the root-hub
 * lock guards the status URB and the registered bit; usb_bus_list_lock
 * (a mutex) the bus list and root-hub registration. Give-backs are called
 * with the driver's own lock released.
 */
#pragma once

#include <qarno/dmapool.h>
#include <qarno/interrupt.h>
#include <qarno/mutex.h>
#include <qarno/rwsem.h>
#include <qarno/timer.h>
#include <qarno/usb.h>

struct usb_bus {
	::device *controller;
	int busnum; /* 1..63 once registered, -1 before */
	const char *bus_name;
	u8 uses_dma;
	u8 uses_pio_for_control;
	u8 otg_port;
	unsigned is_b_host : 1;
	unsigned b_hnp_enable : 1;
	unsigned no_stop_on_short : 1;
	unsigned sg_tablesize;
	int devnum_next; /* the next address to try, in rotation */
	unsigned long devmap[128 / (8 * sizeof(unsigned long))];
	usb_device *root_hub;
	usb_bus *hs_companion;
	list_head bus_list;
	int bandwidth_allocated; /* microseconds per frame of periodic transfers */
	int bandwidth_int_reqs;
	int bandwidth_isoc_reqs;
	unsigned resuming_ports; /* root-hub ports in resume signalling */
};

struct hc_driver;

constexpr unsigned HCD_BUFFER_POOLS = 4;

struct usb_hcd {
	usb_bus self; /* first: a bus pointer is the controller's */
	int kref;
	const char *product_desc;
	int speed; /* HCD_USB11, HCD_USB2 or HCD_USB3 */
	char irq_descr[24];
	timer_list rh_timer;
	urb *status_urb;
	const hc_driver *driver;
	void *phy;
	unsigned long flags;
	unsigned rh_registered : 1;
	unsigned rh_pollable : 1;
	unsigned msix_enabled : 1;
	unsigned uses_new_polling : 1;
	unsigned wireless : 1;
	unsigned authorized_default : 1;
	unsigned has_tt : 1;
	unsigned irq;
	void *regs;
	u32 rsrc_start;
	u32 rsrc_len;
	unsigned power_budget; /* mA per root-hub port, 0 without a limit */
	mutex *bandwidth_mutex;
	usb_hcd *shared_hcd;
	usb_hcd *primary_hcd;
	dma_pool *pool[HCD_BUFFER_POOLS];
	int state;
	unsigned long hcd_priv[] __aligned(8);
};

/* Bits of usb_hcd.flags. */
constexpr unsigned HCD_FLAG_HW_ACCESSIBLE = 0, HCD_FLAG_POLL_RH = 2, HCD_FLAG_POLL_PENDING = 3,
		   HCD_FLAG_RH_RUNNING = 5, HCD_FLAG_DEAD = 6;
inline bool HCD_HW_ACCESSIBLE(const usb_hcd *hcd) { return test_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags); }
inline bool HCD_POLL_RH(const usb_hcd *hcd) { return test_bit(HCD_FLAG_POLL_RH, &hcd->flags); }
inline bool HCD_POLL_PENDING(const usb_hcd *hcd) { return test_bit(HCD_FLAG_POLL_PENDING, &hcd->flags); }
inline bool HCD_RH_RUNNING(const usb_hcd *hcd) { return test_bit(HCD_FLAG_RH_RUNNING, &hcd->flags); }
inline bool HCD_DEAD(const usb_hcd *hcd) { return test_bit(HCD_FLAG_DEAD, &hcd->flags); }

/* usb_hcd.state */
constexpr int HC_STATE_HALT = 0, HC_STATE_RUNNING = 0x01, HC_STATE_QUIESCING = 0x85;
inline bool HC_IS_RUNNING(int state) { return state & HC_STATE_RUNNING; }

inline usb_hcd *bus_to_hcd(usb_bus *bus) { return container_of(bus, usb_hcd, self); }
inline usb_bus *hcd_to_bus(usb_hcd *hcd) { return &hcd->self; }

/* hc_driver.flags */
constexpr int HCD_MEMORY = 0x0001, HCD_LOCAL_MEM = 0x0002, HCD_SHARED = 0x0004, HCD_USB11 = 0x0010,
	      HCD_USB2 = 0x0020, HCD_USB3 = 0x0040, HCD_MASK = 0x0070;

struct usb_tt;

/* A controller driver's operations; a null slot is not supported. */
struct hc_driver {
	const char *description; /* "ehci_hcd", "ohci_hcd" */
	const char *product_desc;
	size_t hcd_priv_size;
	irqreturn_t (*irq)(usb_hcd *hcd);
	int flags;
	int (*reset)(usb_hcd *hcd);
	int (*start)(usb_hcd *hcd);
	int (*pci_suspend)(usb_hcd *hcd, bool do_wakeup);
	int (*pci_resume)(usb_hcd *hcd, bool hibernated);
	void (*stop)(usb_hcd *hcd);
	void (*shutdown)(usb_hcd *hcd);
	int (*get_frame_number)(usb_hcd *hcd);
	int (*urb_enqueue)(usb_hcd *hcd, urb *u, gfp_t mem_flags);
	int (*urb_dequeue)(usb_hcd *hcd, urb *u, int status);
	int (*map_urb_for_dma)(usb_hcd *hcd, urb *u, gfp_t mem_flags);
	void (*unmap_urb_for_dma)(usb_hcd *hcd, urb *u);
	void (*endpoint_disable)(usb_hcd *hcd, usb_host_endpoint *ep);
	void (*endpoint_reset)(usb_hcd *hcd, usb_host_endpoint *ep);
	int (*hub_status_data)(usb_hcd *hcd, char *buf);
	int (*hub_control)(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
	int (*bus_suspend)(usb_hcd *hcd);
	int (*bus_resume)(usb_hcd *hcd);
	int (*start_port_reset)(usb_hcd *hcd, unsigned port_num);
	void (*relinquish_port)(usb_hcd *hcd, int port_num);
	int (*port_handed_over)(usb_hcd *hcd, int port_num);
	void (*clear_tt_buffer_complete)(usb_hcd *hcd, usb_host_endpoint *ep);
	int (*alloc_dev)(usb_hcd *hcd, usb_device *udev);
	void (*free_dev)(usb_hcd *hcd, usb_device *udev);
	int (*alloc_streams)(usb_hcd *hcd, usb_device *udev, usb_host_endpoint **eps, unsigned num_eps,
			     unsigned num_streams, gfp_t mem_flags);
	int (*free_streams)(usb_hcd *hcd, usb_device *udev, usb_host_endpoint **eps, unsigned num_eps,
			    gfp_t mem_flags);
	int (*add_endpoint)(usb_hcd *hcd, usb_device *udev, usb_host_endpoint *ep);
	int (*drop_endpoint)(usb_hcd *hcd, usb_device *udev, usb_host_endpoint *ep);
	int (*check_bandwidth)(usb_hcd *hcd, usb_device *udev);
	void (*reset_bandwidth)(usb_hcd *hcd, usb_device *udev);
	int (*address_device)(usb_hcd *hcd, usb_device *udev);
	int (*update_hub_device)(usb_hcd *hcd, usb_device *hdev, usb_tt *tt, gfp_t mem_flags);
	int (*reset_device)(usb_hcd *hcd, usb_device *udev);
	int (*update_device)(usb_hcd *hcd, usb_device *udev);
	int (*set_usb2_hw_lpm)(usb_hcd *hcd, usb_device *udev, int enable);
	int (*enable_usb3_lpm_timeout)(usb_hcd *hcd, usb_device *udev, int state);
	int (*disable_usb3_lpm_timeout)(usb_hcd *hcd, usb_device *udev, int state);
	int (*find_raw_port_number)(usb_hcd *hcd, int port1);
};

/* Creation, registration and removal. */
usb_hcd *usb_create_hcd(const hc_driver *driver, ::device *dev, const char *bus_name);
usb_hcd *usb_create_shared_hcd(const hc_driver *driver, ::device *dev, const char *bus_name, usb_hcd *primary_hcd);
usb_hcd *usb_get_hcd(usb_hcd *hcd);
void usb_put_hcd(usb_hcd *hcd);
int usb_hcd_is_primary_hcd(usb_hcd *hcd);
int usb_add_hcd(usb_hcd *hcd, unsigned irqnum, unsigned long irqflags);
void usb_remove_hcd(usb_hcd *hcd);
struct platform_device;
void usb_hcd_platform_shutdown(platform_device *dev);
irqreturn_t usb_hcd_irq(int irq, void *__hcd);
void usb_hc_died(usb_hcd *hcd);

/* The URB path. */
int usb_hcd_submit_urb(urb *u, gfp_t mem_flags);
int usb_hcd_unlink_urb(urb *u, int status);
int usb_hcd_link_urb_to_ep(usb_hcd *hcd, urb *u);
int usb_hcd_check_unlink_urb(usb_hcd *hcd, urb *u, int status);
void usb_hcd_unlink_urb_from_ep(usb_hcd *hcd, urb *u);
void usb_hcd_giveback_urb(usb_hcd *hcd, urb *u, int status);
int usb_hcd_map_urb_for_dma(usb_hcd *hcd, urb *u, gfp_t mem_flags);
void usb_hcd_unmap_urb_for_dma(usb_hcd *hcd, urb *u);
void usb_hcd_unmap_urb_setup_for_dma(usb_hcd *hcd, urb *u);

/* Endpoints and bandwidth. */
void usb_hcd_flush_endpoint(usb_device *udev, usb_host_endpoint *ep);
void usb_hcd_disable_endpoint(usb_device *udev, usb_host_endpoint *ep);
void usb_hcd_reset_endpoint(usb_device *udev, usb_host_endpoint *ep);
void usb_hcd_synchronize_unlinks(usb_device *udev);
int usb_hcd_alloc_bandwidth(usb_device *udev, usb_configuration *new_config, usb_altsetting *cur_alt,
			    usb_altsetting *new_alt);
int usb_hcd_get_frame_number(usb_device *udev);
int usb_hcd_find_raw_port_number(usb_hcd *hcd, int port1);
int usb_alloc_streams(usb_interface *interface, usb_host_endpoint **eps, unsigned num_eps, unsigned num_streams,
		      gfp_t mem_flags);
void usb_free_streams(usb_interface *interface, usb_host_endpoint **eps, unsigned num_eps, gfp_t mem_flags);
/* Nanoseconds a transaction of bytecount bytes takes on the bus, or -1 for another speed. */
long usb_calc_bus_time(int speed, int is_input, int isoc, int bytecount);

/* The controller's DMA buffers: pools of 32, 128, 512 and 2048 bytes, coherent memory above. */
int hcd_buffer_create(usb_hcd *hcd);
void hcd_buffer_destroy(usb_hcd *hcd);
void *hcd_buffer_alloc(usb_bus *bus, size_t size, gfp_t mem_flags, dma_addr_t *dma);
void hcd_buffer_free(usb_bus *bus, size_t size, void *addr, dma_addr_t dma);

/* The root hub. */
void usb_hcd_poll_rh_status(usb_hcd *hcd);
void usb_hcd_start_port_resume(usb_bus *bus, int portnum);
void usb_hcd_end_port_resume(usb_bus *bus, int portnum);

/* The root hubs' identity in their device descriptors and manufacturer string. */
constexpr u16 QARNO_USB_VENDOR_ID = 0x0000; /* a build setting: the maker's USB vendor id, 0 for none */

extern list_head usb_bus_list;
extern mutex usb_bus_list_lock;

/* The controller drivers started: bit 0 UHCI, bit 1 OHCI, bit 2 EHCI. */
extern unsigned long usb_hcds_loaded;

/* The hub driver's side. */
void usb_kick_khubd(usb_device *hdev);
void usb_hub_adjust_deviceremovable(usb_device *hdev, void *desc);

/*
 * A high-speed hub's transaction translator, shared by the full- and
 * low-speed devices below it: one for the hub, or one per port (multi).
 * Clear requests queue from any context under its lock.
 */
struct usb_tt {
	usb_device *hub; /* the hub device that owns it, null for none */
	int multi;
	unsigned think_time; /* ns */
	void *hcpriv;         /* the controller driver's */
	list_head clear_list; /* usb_tt_clear, under lock */
	work_item clear_work;
};

/* After a failed split transaction: queues CLEAR_TT_BUFFER for its endpoint; 0 or -ENOMEM. */
int usb_hub_clear_tt_buffer(urb *u);
/* Held for reading across every USB 2.0 port reset, for writing while EHCI routes its ports to itself. */
extern rw_semaphore ehci_cf_port_reset_rwsem;
/* A root-hub port's device signalled remote wake-up. */
void usb_wakeup_notification(usb_device *hdev, unsigned portnum);
/* Authorization, for the sysfs control; they lock the device. */
int usb_authorize_device(usb_device *udev);
int usb_deauthorize_device(usb_device *udev);
/* Logical removal from its port until the port's connection changes; the device is locked. */
int usb_remove_device(usb_device *udev);

/*
 * Controllers on PCI functions: a driver's PCI probe, remove and shutdown
 * (id->driver_data is its hc_driver).
 */
struct pci_dev;
struct pci_device_id;
int usb_hcd_pci_probe(pci_dev *dev, const pci_device_id *id);
void usb_hcd_pci_remove(pci_dev *dev);
void usb_hcd_pci_shutdown(pci_dev *dev);

/* Bus notifications of the generic driver. */
void usb_notify_add_bus(usb_bus *ubus);
void usb_notify_remove_bus(usb_bus *ubus);

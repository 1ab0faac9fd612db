/*
 * The USB core's records: devices (root hubs included), their parsed
 * configurations, interfaces and endpoints, request blocks (URBs) and
 * anchors, the drivers that bind on the bus "usb", and the calls drivers
 * make: messages, descriptors and strings.
 *
 * Locks: the global device-state lock (interrupts off) guards every
 * device's state and the hubs' child pointers; a device's lock is the
 * mutex of its driver-model device, a hub's taken before its children's.
 * Submission, unlink and give-back run in any context; kill, poison and
 * the synchronous messages sleep.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/device.h>
#include <qarno/dma-mapping.h>
#include <qarno/list.h>
#include <qarno/scatterlist.h>
#include <qarno/types.h>
#include <qarno/usb/ch9.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct usb_bus;
struct usb_tt;
struct usb_hcd;
struct urb;
struct ep_device;
struct module;

/* Limits of what one device may describe. */
constexpr int USB_MAXCONFIG = 8, USB_MAXINTERFACES = 32, USB_MAXALTSETTING = 128, USB_MAXENDPOINTS = 30,
	      USB_MAXIADS = USB_MAXINTERFACES / 2;
constexpr int USB_CTRL_GET_TIMEOUT = 5000, USB_CTRL_SET_TIMEOUT = 5000;

/* One endpoint of an alternate setting (or endpoint 0 of a device). */
struct usb_host_endpoint {
	usb_endpoint_descriptor desc;
	usb_ss_ep_comp_descriptor ss_ep_comp;
	list_head urb_list; /* queued URBs, under the URB-list lock */
	void *hcpriv;       /* the controller driver's */
	ep_device *ep_dev;
	unsigned char *extra; /* descriptors after it, in the raw buffer */
	int extralen;
	int enabled;
};

struct usb_altsetting {
	usb_interface_descriptor desc;
	int extralen;
	unsigned char *extra;
	usb_host_endpoint *endpoint;
	char *string; /* iInterface, once read */
};

/* The settings of one interface number; outlives the device while interfaces hold it. */
struct usb_intf_cache {
	unsigned num_altsetting;
	int ref; /* the device's and each interface's */
	usb_altsetting altsetting[];
};

enum usb_interface_condition {
	USB_INTERFACE_UNBOUND = 0,
	USB_INTERFACE_BINDING,
	USB_INTERFACE_BOUND,
	USB_INTERFACE_UNBINDING,
};

/* One interface of the active configuration, a device of type "usb_interface". */
struct usb_interface {
	usb_altsetting *altsetting; /* the array inside its cache */
	usb_altsetting *cur_altsetting;
	unsigned num_altsetting;
	usb_interface_assoc_descriptor *intf_assoc;
	int minor; /* -1 without a node of major 180 */
	usb_interface_condition condition;
	unsigned sysfs_files_created : 1;
	unsigned ep_devs_created : 1;
	unsigned unregistering : 1;
	unsigned needs_remote_wakeup : 1;
	unsigned needs_altsetting0 : 1;
	unsigned needs_binding : 1;
	unsigned reset_running : 1;
	unsigned resetting_device : 1;
	::device dev;
	::device *usb_dev; /* the class device of its minor */
	int pm_usage_cnt;
	work_item reset_ws;
};

inline usb_interface *to_usb_interface(::device *d) { return container_of(d, usb_interface, dev); }
inline void *usb_get_intfdata(usb_interface *intf) { return dev_get_drvdata(&intf->dev); }
inline void usb_set_intfdata(usb_interface *intf, void *data) { dev_set_drvdata(&intf->dev, data); }

struct usb_configuration {
	usb_config_descriptor desc;
	char *string;
	usb_interface_assoc_descriptor *intf_assoc[USB_MAXIADS];
	usb_interface *interface[USB_MAXINTERFACES]; /* only while active */
	usb_intf_cache *intf_cache[USB_MAXINTERFACES];
	unsigned char *extra;
	int extralen;
};

struct usb_bos {
	usb_bos_descriptor *desc; /* the whole set as read */
	usb_ext_cap_descriptor *ext_cap;
	usb_ss_cap_descriptor *ss_cap;
	usb_ss_container_id_descriptor *ss_id;
};

enum usb_port_connect_type { USB_PORT_CONNECT_TYPE_UNKNOWN = 0 };
enum usb_device_removable {
	USB_DEVICE_REMOVABLE_UNKNOWN = 0,
	USB_DEVICE_REMOVABLE,
	USB_DEVICE_FIXED,
};

struct usb3_lpm_parameters {
	unsigned mel;
	unsigned pel;
	unsigned sel;
	int timeout;
};

/* One attached device, root hubs included. */
struct usb_device {
	int devnum; /* 1..127 once chosen, 0 before, -1 once released */
	char devpath[16];
	u32 route;
	usb_device_state state;
	usb_device_speed speed;
	usb_tt *tt;
	int ttport;
	unsigned toggle[2]; /* [0] IN, [1] OUT: a bit per endpoint number */
	usb_device *parent;
	usb_bus *bus;
	usb_host_endpoint ep0;
	::device dev;
	usb_device_descriptor descriptor; /* bNumConfigurations as the parser lowered it */
	u8 declared_configurations;       /* bNumConfigurations as the device gave it */
	usb_bos *bos;
	usb_configuration *config;
	usb_configuration *actconfig;
	usb_host_endpoint *ep_in[16];
	usb_host_endpoint *ep_out[16];
	char **rawdescriptors;
	unsigned short bus_mA;
	u8 portnum;
	u8 level;
	unsigned can_submit : 1;
	unsigned persist_enabled : 1;
	unsigned have_langid : 1;
	unsigned authorized : 1;
	unsigned authenticated : 1;
	unsigned wusb : 1;
	unsigned lpm_capable : 1;
	int string_langid;
	char *product;
	char *manufacturer;
	char *serial;
	list_head filelist;
	int maxchild;
	u32 quirks;
	int urbnum;
	unsigned long active_duration;
	u32 reserved[2];
	usb_device_removable removable;
	usb3_lpm_parameters u1_params;
	usb3_lpm_parameters u2_params;
	unsigned lpm_disable_count;
};

inline usb_device *to_usb_device(::device *d) { return container_of(d, usb_device, dev); }
inline usb_device *interface_to_usbdev(usb_interface *intf) { return to_usb_device(intf->dev.parent); }

extern bus_type usb_bus_type;
extern const device_type usb_device_type, usb_if_device_type;
inline bool is_usb_device(const ::device *d) { return d->type == &usb_device_type; }
inline bool is_usb_interface(const ::device *d) { return d->type == &usb_if_device_type; }

/* The USB core's name in its messages. */
extern const char usbcore_name[];

usb_device *usb_alloc_dev(usb_device *parent, usb_bus *bus, unsigned port1);
usb_device *usb_get_dev(usb_device *dev);
void usb_put_dev(usb_device *dev);
usb_interface *usb_get_intf(usb_interface *intf);
void usb_put_intf(usb_interface *intf);
usb_interface *usb_ifnum_to_if(const usb_device *dev, unsigned ifnum);
usb_altsetting *usb_altnum_to_altsetting(const usb_interface *intf, unsigned altnum);
usb_altsetting *usb_find_alt_setting(usb_configuration *config, unsigned ifnum, unsigned altnum);
int __usb_get_extra_descriptor(char *buffer, unsigned size, unsigned char type, void **ptr);
struct usb_driver;
usb_interface *usb_find_interface(usb_driver *drv, int minor);
int usb_lock_device_for_reset(usb_device *udev, const usb_interface *iface);
int usb_get_current_frame_number(usb_device *dev);
void *usb_alloc_coherent(usb_device *dev, size_t size, gfp_t mem_flags, dma_addr_t *dma);
void usb_free_coherent(usb_device *dev, size_t size, void *addr, dma_addr_t dma);
void usb_set_device_state(usb_device *udev, usb_device_state new_state);
int usb_disabled();
const char *usb_speed_string(usb_device_speed speed);
int usb_disable_lpm(usb_device *udev);
void usb_enable_lpm(usb_device *udev);
int usb_unlocked_disable_lpm(usb_device *udev);
void usb_unlocked_enable_lpm(usb_device *udev);
int usb_disable_ltm(usb_device *udev);
void usb_enable_ltm(usb_device *udev);

inline void usb_lock_device(usb_device *udev) { mutex_lock(&udev->dev.mutex); }
inline void usb_unlock_device(usb_device *udev) { mutex_unlock(&udev->dev.mutex); }
inline int usb_trylock_device(usb_device *udev) { return mutex_trylock(&udev->dev.mutex); }

/* The hub driver's view of its ports' children; null for an empty port or a non-hub. */
usb_device *usb_hub_find_child(usb_device *hdev, int port1);
/* Whether the device's port on its hub is claimed by a user (through usbfs). */
int usb_device_is_owned(usb_device *udev);

/*
 * Drivers. An interface driver binds to one interface of the active
 * configuration, a device driver to a whole device; both are drivers of
 * the bus "usb".
 */
struct usb_device_id {
	u16 match_flags;
	u16 idVendor;
	u16 idProduct;
	u16 bcdDevice_lo;
	u16 bcdDevice_hi;
	u8 bDeviceClass;
	u8 bDeviceSubClass;
	u8 bDeviceProtocol;
	u8 bInterfaceClass;
	u8 bInterfaceSubClass;
	u8 bInterfaceProtocol;
	u8 bInterfaceNumber;
	unsigned long driver_info;
};

constexpr u16 USB_DEVICE_ID_MATCH_VENDOR = 0x0001, USB_DEVICE_ID_MATCH_PRODUCT = 0x0002,
	      USB_DEVICE_ID_MATCH_DEV_LO = 0x0004, USB_DEVICE_ID_MATCH_DEV_HI = 0x0008,
	      USB_DEVICE_ID_MATCH_DEV_CLASS = 0x0010, USB_DEVICE_ID_MATCH_DEV_SUBCLASS = 0x0020,
	      USB_DEVICE_ID_MATCH_DEV_PROTOCOL = 0x0040, USB_DEVICE_ID_MATCH_INT_CLASS = 0x0080,
	      USB_DEVICE_ID_MATCH_INT_SUBCLASS = 0x0100, USB_DEVICE_ID_MATCH_INT_PROTOCOL = 0x0200,
	      USB_DEVICE_ID_MATCH_INT_NUMBER = 0x0400;

struct usbdrv_wrap {
	device_driver driver;
	int for_devices;
};

struct usb_dynids {
	list_head list; /* usb_dynid, under the driver's dynamic-id lock */
};

struct usb_dynid {
	list_head node;
	usb_device_id id;
};

struct usb_driver {
	const char *name;
	int (*probe)(usb_interface *intf, const usb_device_id *id);
	void (*disconnect)(usb_interface *intf);
	int (*unlocked_ioctl)(usb_interface *intf, unsigned code, void *buf);
	int (*suspend)(usb_interface *intf, pm_message_t message);
	int (*resume)(usb_interface *intf);
	int (*reset_resume)(usb_interface *intf);
	int (*pre_reset)(usb_interface *intf);
	int (*post_reset)(usb_interface *intf);
	const usb_device_id *id_table;
	usb_dynids dynids;
	usbdrv_wrap drvwrap;
	unsigned no_dynamic_id : 1;
	unsigned supports_autosuspend : 1;
	unsigned disable_hub_initiated_lpm : 1;
	unsigned soft_unbind : 1;
};

struct usb_device_driver {
	const char *name;
	int (*probe)(usb_device *udev);
	void (*disconnect)(usb_device *udev);
	int (*suspend)(usb_device *udev, pm_message_t message);
	int (*resume)(usb_device *udev, pm_message_t message);
	usbdrv_wrap drvwrap;
	unsigned supports_autosuspend : 1;
};

inline usb_driver *to_usb_driver(device_driver *d) { return container_of(d, usb_driver, drvwrap.driver); }
inline usb_device_driver *to_usb_device_driver(device_driver *d)
{
	return container_of(d, usb_device_driver, drvwrap.driver);
}

/* The first entry of the table (ended by an all-zero entry) that matches, or null. */
const usb_device_id *usb_match_id(usb_interface *interface, const usb_device_id *id);
int usb_match_one_id(usb_interface *interface, const usb_device_id *id);
int usb_driver_claim_interface(usb_driver *driver, usb_interface *iface, void *priv);
void usb_driver_release_interface(usb_driver *driver, usb_interface *iface);

int usb_register_driver(usb_driver *drv, module *owner, const char *mod_name);
void usb_deregister(usb_driver *drv);
int usb_register_device_driver(usb_device_driver *drv, module *owner);
void usb_deregister_device_driver(usb_device_driver *drv);

/*
 * Minors of the shared USB major 180 for interface drivers that want a
 * node of their own: name is a format with one integer conversion (the
 * minor's offset from minor_base).
 */
constexpr unsigned USB_MAJOR = 180, USB_DEVICE_MAJOR = 189;
struct file_operations;
struct usb_class_driver {
	const char *name;
	char *(*devnode)(::device *dev, umode_t *mode);
	const file_operations *fops;
	int minor_base;
};
int usb_register_dev(usb_interface *intf, usb_class_driver *class_driver);
void usb_deregister_dev(usb_interface *intf, usb_class_driver *class_driver);

/*
 * Request blocks.
 */
struct usb_iso_packet_descriptor {
	unsigned offset;
	unsigned length;
	unsigned actual_length;
	int status;
};
static_assert(sizeof(usb_iso_packet_descriptor) == 16);

struct usb_anchor {
	list_head urb_list;
	wait_queue_head wait;
	unsigned poisoned : 1;
};

inline void init_usb_anchor(usb_anchor *anchor)
{
	INIT_LIST_HEAD(&anchor->urb_list);
	init_waitqueue_head(&anchor->wait);
	anchor->poisoned = 0;
}

typedef void (*usb_complete_t)(urb *);

/* Transfer flags; the upper ones are the framework's, cleared at every submission. */
constexpr unsigned URB_SHORT_NOT_OK = 0x0001, URB_ISO_ASAP = 0x0002, URB_NO_TRANSFER_DMA_MAP = 0x0004,
		   URB_NO_FSBR = 0x0020, URB_ZERO_PACKET = 0x0040, URB_NO_INTERRUPT = 0x0080,
		   URB_FREE_BUFFER = 0x0100, URB_DIR_IN = 0x0200, URB_DIR_OUT = 0, URB_DIR_MASK = URB_DIR_IN,
		   URB_DMA_MAP_SINGLE = 0x00010000, URB_DMA_MAP_PAGE = 0x00020000, URB_DMA_MAP_SG = 0x00040000,
		   URB_MAP_LOCAL = 0x00080000, URB_SETUP_MAP_SINGLE = 0x00100000,
		   URB_SETUP_MAP_LOCAL = 0x00200000, URB_DMA_SG_COMBINED = 0x00400000,
		   URB_ALIGNED_TEMP_BUFFER = 0x00800000;

struct urb {
	int kref;
	void *hcpriv;   /* non-null while a controller (or the root hub) owns it */
	int use_count;  /* [a] submissions in progress */
	int reject;     /* [a] while non-zero submissions fail with -EPERM */
	int unlinked;   /* the status its cancellation asked for */
	list_head urb_list;    /* on its endpoint's queue */
	list_head anchor_list; /* on its anchor's */
	usb_anchor *anchor;
	usb_device *dev;
	usb_host_endpoint *ep;
	unsigned pipe;
	unsigned stream_id;
	int status;
	unsigned transfer_flags;
	void *transfer_buffer;
	dma_addr_t transfer_dma;
	scatterlist *sg;
	int num_mapped_sgs;
	int num_sgs;
	u32 transfer_buffer_length;
	u32 actual_length;
	unsigned char *setup_packet;
	dma_addr_t setup_dma;
	int start_frame;
	int number_of_packets;
	int interval;
	int error_count;
	void *context;
	usb_complete_t complete;
	usb_iso_packet_descriptor iso_frame_desc[];
};

inline void usb_fill_control_urb(urb *u, usb_device *dev, unsigned pipe, unsigned char *setup_packet,
				 void *transfer_buffer, int buffer_length, usb_complete_t complete_fn, void *context)
{
	u->dev = dev;
	u->pipe = pipe;
	u->setup_packet = setup_packet;
	u->transfer_buffer = transfer_buffer;
	u->transfer_buffer_length = buffer_length;
	u->complete = complete_fn;
	u->context = context;
}

inline void usb_fill_bulk_urb(urb *u, usb_device *dev, unsigned pipe, void *transfer_buffer, int buffer_length,
			      usb_complete_t complete_fn, void *context)
{
	u->dev = dev;
	u->pipe = pipe;
	u->transfer_buffer = transfer_buffer;
	u->transfer_buffer_length = buffer_length;
	u->complete = complete_fn;
	u->context = context;
}

/* interval in the descriptor's terms: an exponent at high and super speed, frames otherwise. */
inline void usb_fill_int_urb(urb *u, usb_device *dev, unsigned pipe, void *transfer_buffer, int buffer_length,
			     usb_complete_t complete_fn, void *context, int interval)
{
	usb_fill_bulk_urb(u, dev, pipe, transfer_buffer, buffer_length, complete_fn, context);
	if (dev->speed == USB_SPEED_HIGH || dev->speed == USB_SPEED_SUPER)
		u->interval = 1 << (interval - 1);
	else
		u->interval = interval;
	u->start_frame = -1;
}

inline bool usb_urb_dir_in(const urb *u) { return (u->transfer_flags & URB_DIR_MASK) == URB_DIR_IN; }
inline bool usb_urb_dir_out(const urb *u) { return (u->transfer_flags & URB_DIR_MASK) == URB_DIR_OUT; }

void usb_init_urb(urb *u);
urb *usb_alloc_urb(int iso_packets, gfp_t mem_flags);
void usb_free_urb(urb *u);
urb *usb_get_urb(urb *u);
int usb_submit_urb(urb *u, gfp_t mem_flags);
int usb_unlink_urb(urb *u);
void usb_kill_urb(urb *u);
void usb_poison_urb(urb *u);
void usb_unpoison_urb(urb *u);
void usb_block_urb(urb *u);
void usb_anchor_urb(urb *u, usb_anchor *anchor);
void usb_unanchor_urb(urb *u);
urb *usb_get_from_anchor(usb_anchor *anchor);
void usb_kill_anchored_urbs(usb_anchor *anchor);
void usb_poison_anchored_urbs(usb_anchor *anchor);
void usb_unpoison_anchored_urbs(usb_anchor *anchor);
void usb_unlink_anchored_urbs(usb_anchor *anchor);
void usb_scuttle_anchored_urbs(usb_anchor *anchor);
int usb_anchor_empty(usb_anchor *anchor);
int usb_wait_anchor_empty_timeout(usb_anchor *anchor, unsigned timeout_ms);

/* Kill and poison wait here for a URB's use count to reach 0. */
extern wait_queue_head usb_kill_urb_queue;

/*
 * Pipes: direction bit 7 (1 IN), address bits 8-14, endpoint bits 15-18,
 * type bits 30-31.
 */
constexpr unsigned PIPE_ISOCHRONOUS = 0, PIPE_INTERRUPT = 1, PIPE_CONTROL = 2, PIPE_BULK = 3;
inline unsigned usb_pipein(unsigned pipe) { return pipe & USB_DIR_IN; }
inline unsigned usb_pipeout(unsigned pipe) { return !usb_pipein(pipe); }
inline unsigned usb_pipedevice(unsigned pipe) { return (pipe >> 8) & 0x7f; }
inline unsigned usb_pipeendpoint(unsigned pipe) { return (pipe >> 15) & 0xf; }
inline unsigned usb_pipetype(unsigned pipe) { return (pipe >> 30) & 3; }
inline bool usb_pipeisoc(unsigned pipe) { return usb_pipetype(pipe) == PIPE_ISOCHRONOUS; }
inline bool usb_pipeint(unsigned pipe) { return usb_pipetype(pipe) == PIPE_INTERRUPT; }
inline bool usb_pipecontrol(unsigned pipe) { return usb_pipetype(pipe) == PIPE_CONTROL; }
inline bool usb_pipebulk(unsigned pipe) { return usb_pipetype(pipe) == PIPE_BULK; }

inline unsigned __create_pipe(const usb_device *dev, unsigned endpoint)
{
	return unsigned(dev->devnum) << 8 | endpoint << 15;
}
inline unsigned usb_sndctrlpipe(const usb_device *d, unsigned ep) { return PIPE_CONTROL << 30 | __create_pipe(d, ep); }
inline unsigned usb_rcvctrlpipe(const usb_device *d, unsigned ep)
{
	return PIPE_CONTROL << 30 | __create_pipe(d, ep) | USB_DIR_IN;
}
inline unsigned usb_sndisocpipe(const usb_device *d, unsigned ep) { return PIPE_ISOCHRONOUS << 30 | __create_pipe(d, ep); }
inline unsigned usb_rcvisocpipe(const usb_device *d, unsigned ep)
{
	return PIPE_ISOCHRONOUS << 30 | __create_pipe(d, ep) | USB_DIR_IN;
}
inline unsigned usb_sndbulkpipe(const usb_device *d, unsigned ep) { return PIPE_BULK << 30 | __create_pipe(d, ep); }
inline unsigned usb_rcvbulkpipe(const usb_device *d, unsigned ep)
{
	return PIPE_BULK << 30 | __create_pipe(d, ep) | USB_DIR_IN;
}
inline unsigned usb_sndintpipe(const usb_device *d, unsigned ep) { return PIPE_INTERRUPT << 30 | __create_pipe(d, ep); }
inline unsigned usb_rcvintpipe(const usb_device *d, unsigned ep)
{
	return PIPE_INTERRUPT << 30 | __create_pipe(d, ep) | USB_DIR_IN;
}

/* The endpoint a pipe names on its device, or null. */
inline usb_host_endpoint *usb_pipe_endpoint(const usb_device *dev, unsigned pipe)
{
	usb_host_endpoint *const *eps = usb_pipein(pipe) ? dev->ep_in : dev->ep_out;
	return eps[usb_pipeendpoint(pipe)];
}

inline unsigned usb_maxpacket(const usb_device *udev, unsigned pipe)
{
	usb_host_endpoint *ep = usb_pipe_endpoint(udev, pipe);
	return ep ? usb_endpoint_maxp(&ep->desc) : 0;
}

/* Data toggles of the controller drivers: ep is the endpoint number, out 1 for OUT. */
inline int usb_gettoggle(const usb_device *dev, unsigned ep, unsigned out) { return (dev->toggle[out] >> ep) & 1; }
inline void usb_dotoggle(usb_device *dev, unsigned ep, unsigned out) { dev->toggle[out] ^= 1u << ep; }
inline void usb_settoggle(usb_device *dev, unsigned ep, unsigned out, unsigned bit)
{
	dev->toggle[out] = (dev->toggle[out] & ~(1u << ep)) | (bit << ep);
}

/*
 * Synchronous messages (process context; timeouts in ms, 0 without limit).
 */
int usb_control_msg(usb_device *dev, unsigned pipe, u8 request, u8 requesttype, u16 value, u16 index, void *data,
		    u16 size, int timeout);
int usb_interrupt_msg(usb_device *dev, unsigned pipe, void *data, int len, int *actual_length, int timeout);
int usb_bulk_msg(usb_device *dev, unsigned pipe, void *data, int len, int *actual_length, int timeout);
int usb_get_descriptor(usb_device *dev, unsigned char desctype, unsigned char descindex, void *buf, int size);
int usb_get_device_descriptor(usb_device *dev, unsigned size);
int usb_get_status(usb_device *dev, int type, int target, void *data);
int usb_clear_halt(usb_device *dev, unsigned pipe);
void usb_reset_endpoint(usb_device *dev, unsigned epaddr);
int usb_string(usb_device *dev, int index, char *buf, size_t size);
char *usb_cache_string(usb_device *udev, int index);

struct usb_sg_request {
	int status;
	size_t bytes;
	usb_device *dev;
	unsigned pipe;
	int entries;
	urb **urbs;
	int count;
	::completion complete;
};

int usb_sg_init(usb_sg_request *io, usb_device *dev, unsigned pipe, unsigned period, scatterlist *sg, int nents,
		size_t length, gfp_t mem_flags);
void usb_sg_cancel(usb_sg_request *io);
void usb_sg_wait(usb_sg_request *io);

/* Configurations and interfaces. */
int usb_set_configuration(usb_device *dev, int configuration);
int usb_driver_set_configuration(usb_device *udev, int config);
int usb_set_interface(usb_device *dev, int ifnum, int alternate);
int usb_reset_configuration(usb_device *dev);
void usb_enable_endpoint(usb_device *dev, usb_host_endpoint *ep, bool reset_ep);
void usb_disable_endpoint(usb_device *dev, unsigned epaddr, bool reset_hardware);
void usb_enable_interface(usb_device *dev, usb_interface *intf, bool reset_eps);
void usb_disable_interface(usb_device *dev, usb_interface *intf, bool reset_hardware);
void usb_disable_device(usb_device *dev, int skip_ep0);

/* Resets the device and restores its configuration and settings; the caller holds its lock. */
int usb_reset_device(usb_device *udev);
/* Schedules a reset of the interface's device from any context; the work takes the device lock. */
void usb_queue_reset_device(usb_interface *iface);

/* Configuration descriptors. */
int usb_get_configuration(usb_device *dev);
void usb_destroy_configuration(usb_device *dev);
void usb_release_interface_cache(usb_intf_cache *intfc);
int usb_get_bos_descriptor(usb_device *dev);
void usb_release_bos_descriptor(usb_device *dev);

/* Notifications of devices (data: the usb_device) and buses (the usb_bus), on one blocking chain. */
constexpr unsigned long USB_DEVICE_ADD = 1, USB_DEVICE_REMOVE = 2, USB_BUS_ADD = 3, USB_BUS_REMOVE = 4;
struct notifier_block;
int usb_register_notify(notifier_block *nb);
int usb_unregister_notify(notifier_block *nb);

/* Enumeration, for the framework's root hubs. */
int usb_new_device(usb_device *udev);
void usb_disconnect(usb_device **pdev);

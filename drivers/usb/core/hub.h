/*
 * The hub driver's records and what its files (the driver and thread,
 * enumeration, reset, ports) share.
 */
#pragma once

#include <qarno/usb.h>
#include <qarno/usb/ch11.h>
#include <qarno/usb/hcd.h>

constexpr int USB_MAXCHILDREN = 31;

/* One downstream port, a device "port%d" below the hub interface. */
struct usb_port {
	usb_device *child; /* under the device-state lock */
	::device dev;
	void *port_owner; /* the usbfs file that claimed it */
	int connect_type; /* 0 unknown, 1 hot-plug, 2 hard-wired, 3 not used */
	u8 portnum;
	unsigned power_is_on : 1;
	unsigned registered : 1; /* its device is in the device model */
};

inline usb_port *to_usb_port(::device *d) { return container_of(d, usb_port, dev); }

enum hub_activation_type { HUB_INIT, HUB_INIT2, HUB_INIT3, HUB_POST_RESET };
enum hub_quiescing_type { HUB_DISCONNECT, HUB_PRE_RESET };

/* hub.flags */
constexpr unsigned HUB_LIMITED_POWER = 0, HUB_QUIESCING = 1, HUB_DISCONNECTED = 2, HUB_PORT_AUTOSUSPEND = 3,
		   HUB_HAS_INDICATORS = 4;

struct usb_hub {
	::device *intfdev;
	usb_device *hdev;
	int kref;
	urb *status_urb;
	u8 *buffer;          /* 8 bytes of the status URB */
	usb_port_status *status; /* under status_mutex */
	mutex status_mutex;
	int error;
	int nerrors;
	list_head event_list;
	unsigned long event_bits[1];
	unsigned long change_bits[1];
	unsigned long busy_bits[1];
	unsigned long removed_bits[1];
	unsigned long wakeup_bits[1];
	usb_hub_descriptor *descriptor;
	usb_tt tt;
	unsigned mA_per_port;
	unsigned long flags;
	u8 indicator[USB_MAXCHILDREN];
	delayed_work leds;
	delayed_work init_work;
	usb_port **ports;
};

inline bool hub_is_superspeed(const usb_device *hdev) { return hdev->descriptor.bDeviceProtocol == 3; }

/* hub.cpp */
usb_hub *usb_hub_to_struct_hub(usb_device *hdev);
void kick_khubd(usb_hub *hub);
int usb_clear_port_feature(usb_device *hdev, int port1, int feature);
int set_port_feature(usb_device *hdev, int port1, int feature);
int hub_port_status(usb_hub *hub, int port1, u16 *status, u16 *change);
int hub_hub_status(usb_hub *hub, u16 *status, u16 *change);
int hub_port_disable(usb_hub *hub, int port1, int set_state);
void hub_port_logical_disconnect(usb_hub *hub, int port1);
unsigned hub_power_on(usb_hub *hub, bool do_delay);
extern int highspeed_hubs;
extern mutex usb_address0_mutex;
extern bool old_scheme_first, use_both_schemes;

/* enumeration.cpp */
void hub_port_connect_change(usb_hub *hub, int port1, u16 portstatus, u16 portchange);
int hub_port_debounce(usb_hub *hub, int port1, bool must_be_connected);
int hub_port_reset(usb_hub *hub, int port1, usb_device *udev, unsigned delay, bool warm);
/* dev_descr, when given, receives the descriptor instead of the device's record (a reset's). */
int hub_port_init(usb_hub *hub, usb_device *udev, int port1, int retry_counter,
		  usb_device_descriptor *dev_descr = nullptr);
/* udev's link-power-management capability from its BOS set (none: unchanged); udev has a parent. */
void set_lpm_capability(usb_device *udev);
void usb_ep0_reinit(usb_device *udev);
void release_devnum(usb_device *udev);

/* port.cpp */
extern bool blinkenlights;
void set_port_led(usb_hub *hub, int port1, int selector);
void led_work(work_item *work);
void hub_tt_work(work_item *work);
int usb_hub_create_port_device(usb_hub *hub, int port1);
void usb_hub_remove_port_device(usb_hub *hub, int port1);
int hub_ioctl(usb_interface *intf, unsigned code, void *user_data);
int usb_hub_set_port_power(usb_device *hdev, int port1, bool set);
int usb_hub_claim_port(usb_device *hdev, unsigned port1, void *owner);
int usb_hub_release_port(usb_device *hdev, unsigned port1, void *owner);
void usb_hub_release_all_ports(usb_device *hdev, void *owner);
void usb_set_hub_port_connect_type(usb_device *hdev, int port1, int type);
int usb_get_hub_port_connect_type(usb_device *hdev, int port1);

/*
 * What a USB device speaks on the wire: the standard requests, the
 * descriptors with their fixed layouts (every multi-byte field
 * little-endian, at any offset of a descriptor buffer), the device
 * states and speeds.
 */
#pragma once

#include <qarno/le_field.h>
#include <qarno/types.h>

/* bRequestType: direction, type and recipient. */
constexpr u8 USB_DIR_OUT = 0, USB_DIR_IN = 0x80;
constexpr u8 USB_TYPE_MASK = 0x60, USB_TYPE_STANDARD = 0x00, USB_TYPE_CLASS = 0x20, USB_TYPE_VENDOR = 0x40;
constexpr u8 USB_RECIP_MASK = 0x1f, USB_RECIP_DEVICE = 0, USB_RECIP_INTERFACE = 1, USB_RECIP_ENDPOINT = 2,
	     USB_RECIP_OTHER = 3;

/* Standard requests (bRequest). */
constexpr u8 USB_REQ_GET_STATUS = 0, USB_REQ_CLEAR_FEATURE = 1, USB_REQ_SET_FEATURE = 3, USB_REQ_SET_ADDRESS = 5,
	     USB_REQ_GET_DESCRIPTOR = 6, USB_REQ_SET_DESCRIPTOR = 7, USB_REQ_GET_CONFIGURATION = 8,
	     USB_REQ_SET_CONFIGURATION = 9, USB_REQ_GET_INTERFACE = 10, USB_REQ_SET_INTERFACE = 11,
	     USB_REQ_SYNCH_FRAME = 12;

/* Feature selectors. */
constexpr u16 USB_DEVICE_REMOTE_WAKEUP = 1, USB_ENDPOINT_HALT = 0, USB_DEVICE_TEST_MODE = 2;

/* Descriptor types. */
constexpr u8 USB_DT_DEVICE = 1, USB_DT_CONFIG = 2, USB_DT_STRING = 3, USB_DT_INTERFACE = 4, USB_DT_ENDPOINT = 5,
	     USB_DT_DEVICE_QUALIFIER = 6, USB_DT_OTHER_SPEED_CONFIG = 7, USB_DT_OTG = 9, USB_DT_DEBUG = 10,
	     USB_DT_INTERFACE_ASSOCIATION = 11, USB_DT_BOS = 15, USB_DT_DEVICE_CAPABILITY = 16,
	     USB_DT_SS_ENDPOINT_COMP = 48;

/* The 8-byte setup packet of a control transfer. */
struct usb_ctrlrequest {
	u8 bRequestType;
	u8 bRequest;
	le_field<u16> wValue;
	le_field<u16> wIndex;
	le_field<u16> wLength;
} __attribute__((packed));
static_assert(sizeof(usb_ctrlrequest) == 8 && __builtin_offsetof(usb_ctrlrequest, wLength) == 6);

/* Every descriptor begins so. */
struct usb_descriptor_header {
	u8 bLength;
	u8 bDescriptorType;
} __attribute__((packed));
static_assert(sizeof(usb_descriptor_header) == 2);

struct usb_device_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le_field<u16> bcdUSB;
	u8 bDeviceClass;
	u8 bDeviceSubClass;
	u8 bDeviceProtocol;
	u8 bMaxPacketSize0;
	le_field<u16> idVendor;
	le_field<u16> idProduct;
	le_field<u16> bcdDevice;
	u8 iManufacturer;
	u8 iProduct;
	u8 iSerialNumber;
	u8 bNumConfigurations;
} __attribute__((packed));
constexpr unsigned USB_DT_DEVICE_SIZE = 18;
static_assert(sizeof(usb_device_descriptor) == USB_DT_DEVICE_SIZE &&
	      __builtin_offsetof(usb_device_descriptor, bMaxPacketSize0) == 7 &&
	      __builtin_offsetof(usb_device_descriptor, idVendor) == 8 &&
	      __builtin_offsetof(usb_device_descriptor, iManufacturer) == 14);

/* Device classes the core itself looks at. */
constexpr u8 USB_CLASS_PER_INTERFACE = 0, USB_CLASS_AUDIO = 1, USB_CLASS_COMM = 2, USB_CLASS_HID = 3,
	     USB_CLASS_MASS_STORAGE = 8, USB_CLASS_HUB = 9, USB_CLASS_WIRELESS_CONTROLLER = 0xe0,
	     USB_CLASS_MISC = 0xef, USB_CLASS_APP_SPEC = 0xfe, USB_CLASS_VENDOR_SPEC = 0xff;

struct usb_config_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le_field<u16> wTotalLength;
	u8 bNumInterfaces;
	u8 bConfigurationValue;
	u8 iConfiguration;
	u8 bmAttributes;
	u8 bMaxPower;
} __attribute__((packed));
constexpr unsigned USB_DT_CONFIG_SIZE = 9;
static_assert(sizeof(usb_config_descriptor) == USB_DT_CONFIG_SIZE &&
	      __builtin_offsetof(usb_config_descriptor, bmAttributes) == 7);

/* bmAttributes of a configuration. */
constexpr u8 USB_CONFIG_ATT_ONE = 0x80, USB_CONFIG_ATT_SELFPOWER = 0x40, USB_CONFIG_ATT_WAKEUP = 0x20;

/* A string descriptor: the header and UTF-16LE units. */
struct usb_string_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le_field<u16> wData[1];
} __attribute__((packed));
static_assert(sizeof(usb_string_descriptor) == 4);

struct usb_interface_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bInterfaceNumber;
	u8 bAlternateSetting;
	u8 bNumEndpoints;
	u8 bInterfaceClass;
	u8 bInterfaceSubClass;
	u8 bInterfaceProtocol;
	u8 iInterface;
} __attribute__((packed));
constexpr unsigned USB_DT_INTERFACE_SIZE = 9;
static_assert(sizeof(usb_interface_descriptor) == USB_DT_INTERFACE_SIZE);

/* 7 bytes on the wire; audio endpoints add bRefresh and bSynchAddress. */
struct usb_endpoint_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bEndpointAddress;
	u8 bmAttributes;
	le_field<u16> wMaxPacketSize;
	u8 bInterval;
	u8 bRefresh;
	u8 bSynchAddress;
} __attribute__((packed));
constexpr unsigned USB_DT_ENDPOINT_SIZE = 7, USB_DT_ENDPOINT_AUDIO_SIZE = 9;
static_assert(sizeof(usb_endpoint_descriptor) == USB_DT_ENDPOINT_AUDIO_SIZE &&
	      __builtin_offsetof(usb_endpoint_descriptor, wMaxPacketSize) == 4 &&
	      __builtin_offsetof(usb_endpoint_descriptor, bInterval) == 6);

constexpr u8 USB_ENDPOINT_NUMBER_MASK = 0x0f, USB_ENDPOINT_DIR_MASK = 0x80;
constexpr u8 USB_ENDPOINT_XFERTYPE_MASK = 0x03, USB_ENDPOINT_XFER_CONTROL = 0, USB_ENDPOINT_XFER_ISOC = 1,
	     USB_ENDPOINT_XFER_BULK = 2, USB_ENDPOINT_XFER_INT = 3;

inline int usb_endpoint_num(const usb_endpoint_descriptor *d) { return d->bEndpointAddress & USB_ENDPOINT_NUMBER_MASK; }
inline int usb_endpoint_type(const usb_endpoint_descriptor *d) { return d->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK; }
inline bool usb_endpoint_dir_in(const usb_endpoint_descriptor *d) { return d->bEndpointAddress & USB_DIR_IN; }
inline bool usb_endpoint_dir_out(const usb_endpoint_descriptor *d) { return !usb_endpoint_dir_in(d); }
inline bool usb_endpoint_xfer_control(const usb_endpoint_descriptor *d)
{
	return usb_endpoint_type(d) == USB_ENDPOINT_XFER_CONTROL;
}
inline bool usb_endpoint_xfer_isoc(const usb_endpoint_descriptor *d) { return usb_endpoint_type(d) == USB_ENDPOINT_XFER_ISOC; }
inline bool usb_endpoint_xfer_bulk(const usb_endpoint_descriptor *d) { return usb_endpoint_type(d) == USB_ENDPOINT_XFER_BULK; }
inline bool usb_endpoint_xfer_int(const usb_endpoint_descriptor *d) { return usb_endpoint_type(d) == USB_ENDPOINT_XFER_INT; }
inline int usb_endpoint_maxp(const usb_endpoint_descriptor *d) { return d->wMaxPacketSize.get(); }

struct usb_ss_ep_comp_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bMaxBurst;
	u8 bmAttributes;
	le_field<u16> wBytesPerInterval;
} __attribute__((packed));
constexpr unsigned USB_DT_SS_EP_COMP_SIZE = 6;
static_assert(sizeof(usb_ss_ep_comp_descriptor) == USB_DT_SS_EP_COMP_SIZE);

struct usb_interface_assoc_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bFirstInterface;
	u8 bInterfaceCount;
	u8 bFunctionClass;
	u8 bFunctionSubClass;
	u8 bFunctionProtocol;
	u8 iFunction;
} __attribute__((packed));
static_assert(sizeof(usb_interface_assoc_descriptor) == 8);

/* The Binary Object Store and its device capabilities. */
struct usb_bos_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	le_field<u16> wTotalLength;
	u8 bNumDeviceCaps;
} __attribute__((packed));
constexpr unsigned USB_DT_BOS_SIZE = 5;
static_assert(sizeof(usb_bos_descriptor) == USB_DT_BOS_SIZE);

struct usb_dev_cap_header {
	u8 bLength;
	u8 bDescriptorType;
	u8 bDevCapabilityType;
} __attribute__((packed));
static_assert(sizeof(usb_dev_cap_header) == 3);

constexpr u8 USB_CAP_TYPE_EXT = 2, USB_SS_CAP_TYPE = 3, CONTAINER_ID_TYPE = 4;

struct usb_ext_cap_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bDevCapabilityType;
	le_field<u32> bmAttributes;
} __attribute__((packed));
constexpr unsigned USB_DT_USB_EXT_CAP_SIZE = 7;
static_assert(sizeof(usb_ext_cap_descriptor) == USB_DT_USB_EXT_CAP_SIZE);
constexpr u32 USB_LPM_SUPPORT = 1u << 1;

struct usb_ss_cap_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bDevCapabilityType;
	u8 bmAttributes;
	le_field<u16> wSpeedSupported;
	u8 bFunctionalitySupport;
	u8 bU1devExitLat;
	le_field<u16> bU2DevExitLat;
} __attribute__((packed));
constexpr unsigned USB_DT_USB_SS_CAP_SIZE = 10;
/* bmAttributes of the SuperSpeed capability: latency tolerance messages. */
constexpr u8 USB_LTM_SUPPORT = 1 << 1;
static_assert(sizeof(usb_ss_cap_descriptor) == USB_DT_USB_SS_CAP_SIZE);

struct usb_ss_container_id_descriptor {
	u8 bLength;
	u8 bDescriptorType;
	u8 bDevCapabilityType;
	u8 bReserved;
	u8 ContainerID[16];
} __attribute__((packed));
constexpr unsigned USB_DT_USB_SS_CONTN_ID_SIZE = 20;
static_assert(sizeof(usb_ss_container_id_descriptor) == USB_DT_USB_SS_CONTN_ID_SIZE);

enum usb_device_speed {
	USB_SPEED_UNKNOWN = 0,
	USB_SPEED_LOW,
	USB_SPEED_FULL,
	USB_SPEED_HIGH,
	USB_SPEED_WIRELESS,
	USB_SPEED_SUPER,
};

enum usb_device_state {
	USB_STATE_NOTATTACHED = 0,
	USB_STATE_ATTACHED,
	USB_STATE_POWERED,
	USB_STATE_RECONNECTING,
	USB_STATE_UNAUTHENTICATED,
	USB_STATE_DEFAULT,
	USB_STATE_ADDRESS,
	USB_STATE_CONFIGURED,
	USB_STATE_SUSPENDED,
};
static_assert(sizeof(usb_device_speed) == 4 && sizeof(usb_device_state) == 4);

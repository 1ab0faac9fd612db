/*
 * What a hub speaks on the wire: its class requests, feature selectors,
 * status and change bits, and its class descriptor.
 */
#pragma once

#include <qarno/le_field.h>
#include <qarno/types.h>

/* bRequestType of hub requests: to the hub, to one of its ports. */
constexpr u8 USB_RT_HUB = 0x20, USB_RT_PORT = 0x23;

/* Hub class requests beyond the standard ones. */
constexpr u8 HUB_CLEAR_TT_BUFFER = 8, HUB_SET_DEPTH = 12;

/* A root hub's requests as a controller driver is given them: bRequestType << 8 | bRequest. */
constexpr u16 ClearHubFeature = 0x2001, SetHubFeature = 0x2003, ClearPortFeature = 0x2301,
	      SetPortFeature = 0x2303, GetHubStatus = 0xa000, GetHubDescriptor = 0xa006, GetPortStatus = 0xa300;

/* Hub feature selectors. */
constexpr u16 C_HUB_LOCAL_POWER = 0, C_HUB_OVER_CURRENT = 1;

/* Port feature selectors. */
constexpr u16 USB_PORT_FEAT_CONNECTION = 0, USB_PORT_FEAT_ENABLE = 1, USB_PORT_FEAT_SUSPEND = 2,
	      USB_PORT_FEAT_OVER_CURRENT = 3, USB_PORT_FEAT_RESET = 4, USB_PORT_FEAT_LINK_STATE = 5,
	      USB_PORT_FEAT_POWER = 8, USB_PORT_FEAT_LOWSPEED = 9, USB_PORT_FEAT_C_CONNECTION = 16,
	      USB_PORT_FEAT_C_ENABLE = 17, USB_PORT_FEAT_C_SUSPEND = 18, USB_PORT_FEAT_C_OVER_CURRENT = 19,
	      USB_PORT_FEAT_C_RESET = 20, USB_PORT_FEAT_TEST = 21, USB_PORT_FEAT_INDICATOR = 22,
	      USB_PORT_FEAT_C_PORT_LINK_STATE = 25, USB_PORT_FEAT_C_PORT_CONFIG_ERROR = 26,
	      USB_PORT_FEAT_BH_PORT_RESET = 28, USB_PORT_FEAT_C_BH_PORT_RESET = 29;

/* wPortStatus. */
constexpr u16 USB_PORT_STAT_CONNECTION = 0x0001, USB_PORT_STAT_ENABLE = 0x0002, USB_PORT_STAT_SUSPEND = 0x0004,
	      USB_PORT_STAT_OVERCURRENT = 0x0008, USB_PORT_STAT_RESET = 0x0010, USB_PORT_STAT_POWER = 0x0100,
	      USB_PORT_STAT_LOW_SPEED = 0x0200, USB_PORT_STAT_HIGH_SPEED = 0x0400, USB_PORT_STAT_INDICATOR = 0x1000,
	      USB_SS_PORT_STAT_LINK_STATE = 0x01e0, USB_SS_PORT_STAT_POWER = 0x0200;
constexpr u16 USB_SS_PORT_LS_U0 = 0x0000, USB_SS_PORT_LS_SS_DISABLED = 0x0080, USB_SS_PORT_LS_RX_DETECT = 0x00a0,
	      USB_SS_PORT_LS_SS_INACTIVE = 0x00c0, USB_SS_PORT_LS_COMP_MOD = 0x0140;

/* wPortChange. */
constexpr u16 USB_PORT_STAT_C_CONNECTION = 0x0001, USB_PORT_STAT_C_ENABLE = 0x0002, USB_PORT_STAT_C_SUSPEND = 0x0004,
	      USB_PORT_STAT_C_OVERCURRENT = 0x0008, USB_PORT_STAT_C_RESET = 0x0010, USB_PORT_STAT_C_BH_RESET = 0x0020,
	      USB_PORT_STAT_C_LINK_STATE = 0x0040, USB_PORT_STAT_C_CONFIG_ERROR = 0x0080;

/* wHubStatus and wHubChange. */
constexpr u16 HUB_STATUS_LOCAL_POWER = 0x0001, HUB_STATUS_OVERCURRENT = 0x0002, HUB_CHANGE_LOCAL_POWER = 0x0001,
	      HUB_CHANGE_OVERCURRENT = 0x0002;

/* wHubCharacteristics. */
constexpr u16 HUB_CHAR_LPSM = 0x0003, HUB_CHAR_NO_LPSM = 0x0002, HUB_CHAR_COMPOUND = 0x0004,
	      HUB_CHAR_TTTT = 0x0060, HUB_CHAR_PORTIND = 0x0080;

/* Hub descriptor types: USB 2.0, SuperSpeed. */
constexpr u8 USB_DT_HUB = 0x29, USB_DT_SS_HUB = 0x2a;
constexpr unsigned USB_DT_HUB_NONVAR_SIZE = 7;

/* Port indicator selectors. */
constexpr u8 HUB_LED_AUTO = 0, HUB_LED_AMBER = 1, HUB_LED_GREEN = 2, HUB_LED_OFF = 3;

/* The status or change words a GET_STATUS answers. */
struct usb_port_status {
	le_field<u16> wPortStatus;
	le_field<u16> wPortChange;
} __attribute__((packed));
static_assert(sizeof(usb_port_status) == 4);

/*
 * A hub's class descriptor: 7 fixed bytes, then (USB 2.0) the
 * DeviceRemovable bitmap and the port power mask, or (SuperSpeed) a
 * header-decode latency, a delay and a 16-bit DeviceRemovable.
 */
struct usb_hub_descriptor {
	u8 bDescLength;
	u8 bDescriptorType;
	u8 bNbrPorts;
	le_field<u16> wHubCharacteristics;
	u8 bPwrOn2PwrGood;
	u8 bHubContrCurrent;
	union {
		struct {
			u8 DeviceRemovable[4];
			u8 PortPwrCtrlMask[4];
		} __attribute__((packed)) hs;
		struct {
			u8 bHubHdrDecLat;
			le_field<u16> wHubDelay;
			le_field<u16> DeviceRemovable;
		} __attribute__((packed)) ss;
	} u;
} __attribute__((packed));
static_assert(sizeof(usb_hub_descriptor) == 15 && __builtin_offsetof(usb_hub_descriptor, u) == 7);

/*
 * The records and request numbers of usbfs device files, as user
 * programs see them: little-endian, 32-bit words and pointers.
 */
#pragma once

#include <qarno/types.h>

struct usbdevfs_ctrl_request {
	u8 bRequestType;
	u8 bRequest;
	u16 wValue;
	u16 wIndex;
	u16 wLength;
	u32 timeout; /* ms */
	u32 data;    /* user address */
};
static_assert(sizeof(usbdevfs_ctrl_request) == 16);

struct usbdevfs_bulk_request {
	u32 ep;
	u32 len;
	u32 timeout; /* ms */
	u32 data;
};
static_assert(sizeof(usbdevfs_bulk_request) == 16);

struct usbdevfs_intf_setting {
	u32 interface;
	u32 altsetting;
};
static_assert(sizeof(usbdevfs_intf_setting) == 8);

struct usbdevfs_disc_signal {
	u32 signr;
	u32 context;
};
static_assert(sizeof(usbdevfs_disc_signal) == 8);

constexpr unsigned USBDEVFS_MAXDRIVERNAME = 255;

struct usbdevfs_driver_query {
	u32 interface;
	char driver[USBDEVFS_MAXDRIVERNAME + 1];
};
static_assert(sizeof(usbdevfs_driver_query) == 260);

struct usbdevfs_conn_info {
	u32 devnum;
	u8 slow;
	u8 pad[3];
};
static_assert(sizeof(usbdevfs_conn_info) == 8);

struct usbdevfs_iso_desc {
	u32 length;
	u32 actual_length;
	u32 status;
};
static_assert(sizeof(usbdevfs_iso_desc) == 12);

/* URB flags a program may set. */
constexpr unsigned USBDEVFS_URB_SHORT_NOT_OK = 0x01, USBDEVFS_URB_ISO_ASAP = 0x02,
		   USBDEVFS_URB_BULK_CONTINUATION = 0x04, USBDEVFS_URB_NO_FSBR = 0x20,
		   USBDEVFS_URB_ZERO_PACKET = 0x40, USBDEVFS_URB_NO_INTERRUPT = 0x80;

constexpr u8 USBDEVFS_URB_TYPE_ISO = 0, USBDEVFS_URB_TYPE_INTERRUPT = 1, USBDEVFS_URB_TYPE_CONTROL = 2,
	     USBDEVFS_URB_TYPE_BULK = 3;

struct usbdevfs_user_urb {
	u8 type;
	u8 endpoint;
	u16 pad;
	s32 status;
	u32 flags;
	u32 buffer;
	s32 buffer_length;
	s32 actual_length;
	s32 start_frame;
	s32 number_of_packets;
	s32 error_count;
	u32 signr;
	u32 usercontext;
	usbdevfs_iso_desc iso_frame_desc[];
};
static_assert(sizeof(usbdevfs_user_urb) == 44 && __builtin_offsetof(usbdevfs_user_urb, status) == 4 &&
	      __builtin_offsetof(usbdevfs_user_urb, actual_length) == 20 &&
	      __builtin_offsetof(usbdevfs_user_urb, error_count) == 32 && __builtin_offsetof(usbdevfs_user_urb, signr) == 36);

struct usbdevfs_intf_ioctl {
	s32 ifno;
	s32 ioctl_code;
	u32 data;
};
static_assert(sizeof(usbdevfs_intf_ioctl) == 12);

/* Flags of a detach-and-claim: act only when the bound driver's name is, or is not, the one given. */
constexpr unsigned USBDEVFS_DETACH_CLAIM_IF_DRIVER = 0x01, USBDEVFS_DETACH_CLAIM_EXCEPT_DRIVER = 0x02;

struct usbdevfs_detach_claim {
	u32 interface;
	u32 flags;
	char driver[USBDEVFS_MAXDRIVERNAME + 1];
};
static_assert(sizeof(usbdevfs_detach_claim) == 264);

constexpr unsigned USBDEVFS_CAP_ZERO_PACKET = 0x01, USBDEVFS_CAP_BULK_CONTINUATION = 0x02,
		   USBDEVFS_CAP_NO_PACKET_SIZE_LIM = 0x04, USBDEVFS_CAP_BULK_SCATTER_GATHER = 0x08;

/* Request numbers: direction bits 29-31 (1 none, 2 read, 4 write), size 16-28, type 'U', number. */
constexpr unsigned usbdevfs_ioc(unsigned dir, unsigned nr, unsigned size)
{
	return dir << 29 | size << 16 | unsigned('U') << 8 | nr;
}
constexpr unsigned USBDEVFS_CONTROL = usbdevfs_ioc(6, 0, 16), USBDEVFS_BULK = usbdevfs_ioc(6, 2, 16),
		   USBDEVFS_RESETEP = usbdevfs_ioc(2, 3, 4), USBDEVFS_SETINTERFACE = usbdevfs_ioc(2, 4, 8),
		   USBDEVFS_SETCONFIGURATION = usbdevfs_ioc(2, 5, 4), USBDEVFS_GETDRIVER = usbdevfs_ioc(4, 8, 260),
		   USBDEVFS_SUBMITURB = usbdevfs_ioc(2, 10, 44), USBDEVFS_DISCARDURB = usbdevfs_ioc(1, 11, 0),
		   USBDEVFS_REAPURB = usbdevfs_ioc(4, 12, 4), USBDEVFS_REAPURBNDELAY = usbdevfs_ioc(4, 13, 4),
		   USBDEVFS_DISCSIGNAL = usbdevfs_ioc(2, 14, 8), USBDEVFS_CLAIMINTERFACE = usbdevfs_ioc(2, 15, 4),
		   USBDEVFS_RELEASEINTERFACE = usbdevfs_ioc(2, 16, 4), USBDEVFS_CONNECTINFO = usbdevfs_ioc(4, 17, 8),
		   USBDEVFS_IOCTL = usbdevfs_ioc(6, 18, 12), USBDEVFS_RESET = usbdevfs_ioc(1, 20, 0),
		   USBDEVFS_CLEAR_HALT = usbdevfs_ioc(2, 21, 4), USBDEVFS_DETACH = usbdevfs_ioc(1, 22, 0),
		   USBDEVFS_ATTACH = usbdevfs_ioc(1, 23, 0), USBDEVFS_CLAIM_PORT = usbdevfs_ioc(2, 24, 4),
		   USBDEVFS_RELEASE_PORT = usbdevfs_ioc(2, 25, 4), USBDEVFS_GETCAPS = usbdevfs_ioc(2, 26, 4),
		   USBDEVFS_DETACH_CLAIM = usbdevfs_ioc(2, 27, 264);
static_assert(USBDEVFS_CONTROL == 0xC0105500 && USBDEVFS_GETDRIVER == 0x81045508 &&
	      USBDEVFS_SUBMITURB == 0x402C550A && USBDEVFS_DISCARDURB == 0x2000550B &&
	      USBDEVFS_REAPURBNDELAY == 0x8004550D && USBDEVFS_IOCTL == 0xC00C5512 &&
	      USBDEVFS_GETCAPS == 0x4004551A && USBDEVFS_DETACH_CLAIM == 0x4108551B);

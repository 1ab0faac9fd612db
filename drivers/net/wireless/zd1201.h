/*
 * ZD1201 USB 802.11b adapters: the chip's message formats and the
 * per-device record shared by the driver's two files (the chip protocol,
 * frames and interface in zd1201.cpp, the wireless-extensions handlers in
 * zd1201_wext.cpp).
 *
 * The chip takes commands and configuration records (RIDs) as 16-byte
 * messages on bulk-out 2, data frames on bulk-out 1, and sends everything
 * (responses, RID data, information messages, received frames) on
 * bulk-in 1. Everything the chip sends is outside input: every length
 * and offset in it is checked against the transfer before use.
 *
 * Locks: [I] set at probe; [R] the network core's configuration lock
 * (RID reads and writes, the ESSID, WEP and mode state); [Q] written by
 * the receive completion with interrupts masked (response buffer, flag,
 * fragment list).
 */
#pragma once

#include <net/iw_handler.h>
#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/types.h>
#include <qarno/usb.h>
#include <qarno/wait.h>

struct skbuff;
struct urb;
struct usb_device;

namespace zd1201 {

constexpr unsigned RXSIZE = 3000, TXSIZE = 3000;
constexpr unsigned ENDP_IN = 1, ENDP_OUT_DATA = 1, ENDP_OUT_CMD = 2;
constexpr unsigned MAX_FRAGMENTS_HELD = 8; /* partial frames reassembled at once; the oldest goes */
constexpr unsigned FRAG_BUF = 2320;
constexpr unsigned DATA_TRAILER = 24; /* bytes between a frame's body and its last byte */

/* Message kinds: byte 0 of a chip-to-host transfer, or its last byte for data. */
constexpr u8 PACKET_RESOURCE = 3, PACKET_INQUIRE = 2, PACKET_EVENTSTAT = 0, PACKET_RXDATA = 1;
constexpr u8 USB_CMDREQ = 0, USB_RESREQ = 1;

enum : u16 {
	CMDCODE_INIT = 0x0000,
	CMDCODE_ENABLE = 0x0001,
	CMDCODE_DISABLE = 0x0002,
	CMDCODE_ALLOC = 0x000A,
	CMDCODE_INQUIRE = 0x0011,
	CMDCODE_SETRXRID = 0x0017,
	CMDCODE_ACCESS = 0x0021,
	CMDCODE_ACCESS_WRITE = 0x0121,
};

enum : u16 {
	INQ_SCANRESULTS = 0xF101,
	INF_LINKSTATUS = 0xF200,
	INF_ASSOCSTATUS = 0xF201,
	INF_AUTHREQ = 0xF202,
};

enum : u16 {
	RID_CNFPORTTYPE = 0xFC00,
	RID_CNFOWNMACADDR = 0xFC01,
	RID_CNFDESIREDSSID = 0xFC02,
	RID_CNFOWNCHANNEL = 0xFC03,
	RID_CNFOWNSSID = 0xFC04,
	RID_CNFMAXDATALEN = 0xFC07,
	RID_CNFPMENABLED = 0xFC09,
	RID_CNFPMEPS = 0xFC0A,
	RID_CNFMAXSLEEPDURATION = 0xFC0C,
	RID_CNFDEFAULTKEYID = 0xFC23,
	RID_CNFDEFAULTKEY0 = 0xFC24,
	RID_CNFWEBFLAGS = 0xFC28,
	RID_CNFAUTHENTICATION = 0xFC2A,
	RID_CNFMAXASSOCSTATIONS = 0xFC2B,
	RID_CNFHOSTAUTH = 0xFC2E,
	RID_CNFGROUPADDRESS = 0xFC80,
	RID_CNFFRAGTHRESHOLD = 0xFC82,
	RID_CNFRTSTHRESHOLD = 0xFC83,
	RID_TXRATECNTL = 0xFC84,
	RID_PROMISCUOUSMODE = 0xFC85,
	RID_AUTHENTICATESTA = 0xFCE3,
	RID_CURRENTBSSID = 0xFD42,
	RID_COMMSQUALITY = 0xFD43,
	RID_CURRENTTXRATE = 0xFD44,
	RID_CNFMAXTXBUFFERNUMBER = 0xFDA0,
};

constexpr u16 PORTTYPE_IBSS = 0, PORTTYPE_BSS = 1, PORTTYPE_WDS = 2, PORTTYPE_PSEUDOIBSS = 3,
	      PORTTYPE_AP = 6;
constexpr u16 RATE_1M = 1, RATE_2M = 2, RATE_5M5 = 4, RATE_11M = 8;
constexpr u16 FRAGMAX = 2500, FRAGMIN = 256, RTSMAX = 2500;
constexpr u16 FC_MOREFRAGS = 0x0400;
constexpr u16 ARPHRD_IEEE80211 = 801;
constexpr unsigned NUMKEYS = 4, MAXKEYLEN = 13, MAXMULTI = 16;

/* A command request on bulk-out 2; parameter 1 is always 0. */
struct cmd_request {
	u32 type;   /* USB_CMDREQ */
	u16 cmd;
	u16 parm0;
	u16 parm1;
	u16 parm2;
	u8 zero[4];
};
static_assert(sizeof(cmd_request) == 16 && __builtin_offsetof(cmd_request, cmd) == 4 &&
	      __builtin_offsetof(cmd_request, parm2) == 10);

/*
 * One RID write packet: the first carries the RID's length in 16-bit
 * words and its number, then 8 data bytes; the later ones 12 data bytes.
 */
struct rid_packet {
	u8 type; /* USB_RESREQ */
	u8 seq;
	u8 zero[2];
	u8 data[12];
};
static_assert(sizeof(rid_packet) == 16);

/* The scan-results response: information type at 2, 62-byte records from 8. */
constexpr unsigned SCAN_FIRST = 8, SCAN_RECORD = 62;
struct scan_record {
	u8 channel, pad0, noise, pad1, signal, pad2;
	u8 bssid[6];
	u8 pad3[2];
	u16 capability; /* bit 0 infrastructure, bit 4 privacy */
	u8 ssid_len, pad4;
	u8 ssid[32];
	u8 rates[10]; /* 500 kb/s units in bits 0-6; 0 = none */
	u8 pad5[2];
};
static_assert(sizeof(scan_record) == SCAN_RECORD && __builtin_offsetof(scan_record, bssid) == 6 &&
	      __builtin_offsetof(scan_record, capability) == 14 && __builtin_offsetof(scan_record, ssid) == 18 &&
	      __builtin_offsetof(scan_record, rates) == 50);

/* A frame being reassembled. */
struct frag {
	list_head list;
	skbuff *skb;
	u16 seq; /* sequence control & 0xFFF0 */
};

struct zd1201_priv {
	usb_device *usb;	  /* [I] */
	net_device *dev;	  /* [I] */
	wext_stats iwstats;	  /* signal level and updated mark, from the access-point query */
	int endp_in, endp_out, endp_out2; /* [I] */
	urb *rx_urb, *tx_urb;	  /* [I] */
	u8 rxdata[RXSIZE];	  /* [Q] the last response */
	int rxlen;		  /* [Q] */
	wait_queue_head rxdataq;
	int rxdatas;		  /* [Q] a response arrived */
	list_head fraglist;	  /* [Q] frag, newest first */
	unsigned nfrags;	  /* [Q] */
	u8 txdata[TXSIZE];
	int ap;			  /* [I] the access-point firmware runs */
	char essid[IW_ESSID_MAX_SIZE + 1]; /* [R] zero-filled */
	int essidlen;		  /* [R] */
	int mac_enabled;	  /* [R] */
	int monitor;		  /* [R] */
	int encode_enabled;	  /* [R] */
	int encode_restricted;	  /* [R] */
	u8 encode_keys[NUMKEYS][MAXKEYLEN]; /* [R] */
	int encode_keylen[NUMKEYS];	    /* [R] */
	int rx_stopped;		  /* [Q] a fatal receive status ended reception */
	usb_anchor cmd_anchor;	  /* requests and RID packets in flight */
};

inline zd1201_priv *priv(net_device *dev) { return static_cast<zd1201_priv *>(netdev_priv(dev)); }

/* The chip protocol (zd1201.cpp). */
int zd1201_docmd(zd1201_priv *zd, int cmd, int parm0, int parm2);
int zd1201_getconfig(zd1201_priv *zd, int rid, void *riddata, unsigned riddatalen);
int zd1201_setconfig(zd1201_priv *zd, int rid, const void *buf, int len, int wait);
int zd1201_getconfig16(zd1201_priv *zd, int rid, short *val);
int zd1201_setconfig16(zd1201_priv *zd, int rid, short val);
int zd1201_enable(zd1201_priv *zd);
int zd1201_disable(zd1201_priv *zd);
/* Disable and enable again when enabled: 0 or the enable's result. */
int zd1201_mac_reset(zd1201_priv *zd);
int zd1201_join(zd1201_priv *zd, const char *essid, int essidlen);
/* Waits (interruptibly) for the response the caller asked for. */
void zd1201_wait_response(zd1201_priv *zd);

/* The wireless-extensions handlers (zd1201_wext.cpp). */
extern const iw_handler_def zd1201_iw_handlers;

} // namespace zd1201

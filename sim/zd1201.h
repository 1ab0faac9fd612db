/*
 * A ZD1201 USB 802.11b adapter as a full-speed device model, and the
 * access point it hears. Before its firmware runs it answers the
 * standard requests and the firmware upload (vendor request 0 carries
 * the image, 2 ends it, 4 reads one status byte: bit 7 set when the
 * image lacks the "ZD1201FW" or "ZD1201AP" mark). Then bulk-out 2 takes
 * 16-byte commands and RID write packets, bulk-out 1 data frames, and
 * bulk-in 1 gives, in order, what the chip has to say: command responses,
 * RID data in 64-byte packets, information messages (link status,
 * association, scan results in 64-byte chunks) and received frames.
 *
 * The chip keeps its RIDs in a table. Enabling the MAC as a station
 * joins the access point whose SSID matches the desired SSID (or the
 * first, for an empty one) and reports link status 1; disabling it
 * reports 2. Data frames between station and access point go through the
 * access point's responder (ARP and ICMP echo for its address) or, when
 * set, a wire the owner supplies. Switches: the next frames cut short or
 * given a wrong body length, raw transfers queued as they are, commands
 * swallowed without an answer, frames from the host refused (NAK), every transaction failing (a device
 * pulled), a firmware refused.
 *
 * The model is plain code on fixed types, also built for the host as the
 * emulator's redirection peer: callers serialise it (the hosted tests
 * mask interrupts around their calls, the controller calls it from its
 * frame).
 */
#pragma once

#include "ehci.h"

namespace sim {

constexpr unsigned ZD_QUEUE = 48, ZD_XFER = 3000, ZD_RIDS = 48, ZD_RIDMAX = 100, ZD_APS = 8, ZD_LOG = 1024;

struct zd1201_bss {
	u8 bssid[6];
	char ssid[33];
	u8 ssid_len;
	u8 channel;
	u16 capability; /* bit 0 infrastructure, bit 4 privacy */
	u8 signal, noise;
	u8 rates[10];
};

struct zd1201_rid {
	u16 rid;
	u16 len;
	u8 data[ZD_RIDMAX];
};

struct zd1201_logged_cmd {
	u16 cmd, parm0, parm2;
};

struct zd1201_logged_rid {
	u16 rid, len;
	u8 data[16];
};

struct zd1201_model {
	ehci_device_model m; /* first: the controller's view */
	u16 vendor, product;

	/* firmware */
	u32 fw_bytes, fw_chunks, fw_max_chunk;
	u8 fw_mark[8];
	bool fw_running, fw_ap;
	bool refuse_firmware; /* the status byte reports failure whatever the image */
	bool no_status;       /* the status read ends without its byte */

	/* chip state */
	zd1201_rid rids[ZD_RIDS];
	unsigned nrids;
	bool mac_enabled, associated;
	unsigned tx_buffers; /* 0x000A commands since the last reset */
	zd1201_rid pending;  /* the RID write being assembled */
	bool pending_valid;
	u16 read_rid;        /* the RID the last read access named */
	zd1201_bss aps[ZD_APS];
	unsigned naps;
	int joined;          /* index into aps, -1 none */
	u16 seq;             /* 802.11 sequence number of frames sent to the station */

	/* the access point's own address for its responder */
	u8 ap_ip[4];
	/* frames the station sent, as Ethernet frames, to the owner instead of the responder */
	void (*wire)(zd1201_model *z, const u8 *frame, unsigned len);
	void *ctx;

	/* bulk-in queue */
	u8 queue[ZD_QUEUE][ZD_XFER];
	u16 queue_len[ZD_QUEUE];
	unsigned qhead, qcount;

	/* control transfers */
	u8 setup[8];
	unsigned ctrl_pos;

	/* switches */
	int cut_next;          /* the next received frames: transfer cut to this many bytes (0: off) */
	unsigned cut_count;
	int bad_body_len;      /* the next frame's body length field, -1 off */
	bool silent;           /* commands are taken and never answered */
	bool gone;             /* every transaction fails: the device was pulled */
	bool hold_frames;      /* bulk-out 1 answers NAK: the chip takes no frame */
	unsigned frag_size;    /* frames to the station in fragments of this many payload bytes (0: whole) */
	const u8 *inquiry_raw; /* the next scan inquiry is answered with these bytes as they are (the owner's) */
	unsigned inquiry_raw_len;

	/* counts and logs */
	unsigned frames_to_host, frames_from_host, dropped_from_host, bad_from_host, queue_full;
	unsigned commands, rid_writes;
	zd1201_logged_cmd cmd_log[ZD_LOG];
	unsigned ncmd;
	zd1201_logged_rid rid_log[ZD_LOG];
	unsigned nrid_log;
	u8 last_from_host[1600];
	unsigned last_from_host_len;
	unsigned last_out_len; /* bytes of the last bulk-out 1 transfer */
	unsigned pings_answered, arps_answered;
};

/* Power-on state: firmware not loaded, default RIDs, the given ids, no access point. */
void zd1201_model_init(zd1201_model *z, u16 vendor = 0x0ACE, u16 product = 0x1201);
/* One transaction (the controller's call). */
int zd1201_model_transfer(ehci_device_model *dev, unsigned addr, unsigned ep, unsigned pid, u8 *buf, unsigned len,
			  unsigned maxp);

/* An access point in range; the first one added is joined by an empty SSID. */
void zd1201_model_add_bss(zd1201_model *z, const zd1201_bss &b);
/* A RID's value as the chip holds it, or null; set writes it as the host would. */
const zd1201_rid *zd1201_model_rid(const zd1201_model *z, u16 rid);
void zd1201_model_set_rid(zd1201_model *z, u16 rid, const void *data, unsigned len);
u16 zd1201_model_rid16(const zd1201_model *z, u16 rid);

/* The access point sends an Ethernet frame to the station: false when not associated or the queue is full. */
bool zd1201_model_send(zd1201_model *z, const u8 *frame, unsigned len);
/* A transfer queued on bulk-in exactly as given. */
bool zd1201_model_inject(zd1201_model *z, const void *bytes, unsigned len);
/* An information message of a type with a 16-bit value and an optional address (at 10). */
bool zd1201_model_info(zd1201_model *z, u16 infotype, u16 value, const u8 *addr = nullptr);

/* The last RID write logged for rid, or null; how many writes of it were logged. */
const zd1201_logged_rid *zd1201_model_last_write(const zd1201_model *z, u16 rid);
unsigned zd1201_model_writes(const zd1201_model *z, u16 rid);
unsigned zd1201_model_commands(const zd1201_model *z, u16 cmd);

/* The descriptors the model answers with. */
extern const u8 zd1201_device_descriptor[18];
extern const u8 zd1201_config_descriptor[39];

} // namespace sim

/*
 * The tests' mwifiex chip: a bus driver (the `mwifiex_if_ops` a real SDIO
 * card's driver would give, with the SDIO framing: a 4-byte interface
 * header in front of commands and data; or, with config::iface_type USB,
 * the USB framing: commands behind their type word, data on their own
 * endpoint, received buffers on the core's queue) and, behind it, a model of the
 * chip's firmware written from the protocol records alone (fw.h): it
 * answers every host command with its response, raises events, runs scans
 * against the networks a test gives it, associates, starts a micro-AP BSS
 * that stations join, sets up block-ack agreements, and carries data
 * frames each way. Strict where the protocol is: a command while the card
 * sleeps, a second command before the first was answered, a size field
 * that disagrees with the bytes, or a TxPD that lies, is counted as a
 * protocol error (model::protocol_errors) and refused.
 *
 * Switches for faults: commands the firmware never answers (the core's
 * 10 s timer fires), commands answered with an error result, events and
 * receive descriptors cut short or longer than their buffers, a bus that
 * answers busy.
 *
 * Hosted tests link model.cpp, bus.cpp and harness.cpp (the bus device,
 * the firmware file, waits); the emulator loads the first two as the
 * module mwifiex_sim (tests/emul/modules/mwifiex_sim.cpp), which adds one
 * card at load and removes it at unload. Frames the model sends "over the
 * air" go to air_ops (none: they are kept in the transmit log), so a glue
 * module can put the chip on another simulated medium.
 */
#pragma once

#include <qarno/types.h>

#include <qarno/mwifiex/main.h>

namespace mwsim {

constexpr int MAX_BSS = 16, MAX_STA = 8, LOG_CMDS = 64, LOG_FRAMES = 32, MAX_IES = 256, MAX_FRAME = 2048;

/* A network the model's radio hears (scan results, association). */
struct bss {
	u8 bssid[ETH_ALEN];
	u8 ssid[32];
	u8 ssid_len;
	u8 channel;          /* 1-14 on 2.4 GHz, else 5 GHz */
	s8 rssi_dbm;         /* e.g. -40 */
	u16 capability;      /* 0x0001 ESS, 0x0010 privacy */
	u16 beacon_period;
	u64 tsf;
	u8 ies[MAX_IES];     /* further elements after SSID, rates and DS (RSN, WMM, HT ...) */
	u16 ies_len;
	u16 assoc_status;    /* 802.11 status code answered to an association */
	bool ibss;
};

/* A station associated with the model's micro-AP. */
struct sta {
	u8 addr[ETH_ALEN];
	bool used;
};

/* One command as it reached the bus (header onward, interface header stripped). */
struct cmd_rec {
	u16 id;
	u16 size;
	u16 seq;
	u16 len;             /* bytes the bus got */
	u8 bytes[MWIFIEX_SIZE_OF_CMD_BUFFER];
};

/* One data frame the core sent (TxPD onward). */
struct frame_rec {
	u16 len;
	u8 bytes[MAX_FRAME];
};

struct model;

/* Where frames the model sends over the air go; a slot may be null. */
struct air_ops {
	/* An 802.3 frame (destination, source, type, payload) the core sent on interface bss_type/bss_num. */
	void (*tx_data)(model *m, u8 bss_type, u8 bss_num, const u8 *frame, unsigned len);
	/* A management frame the core sent (802.11 header onward, three addresses). */
	void (*tx_mgmt)(model *m, u8 bss_type, u8 bss_num, const u8 *frame, unsigned len);
};

struct config {
	u8 iface_type = MWIFIEX_SDIO;
	const char *fw_name = "mwifiex_sim/fw.bin"; /* under the firmware search path */
	bool fw_already_running = false; /* check_fw_status answers "running" before the download */
	bool winner = true;              /* this function downloads (else polls up to 1000 times) */
	int polls_to_ready = 1;          /* status polls after the download before it reports running */
	u8 mac[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0x00, 0x00, 0x01 };
	u16 region_code = 0x10;
	u32 fw_cap_info = 0x00003f00 | 0x0800; /* bands B, G, A, GN and 802.11n */
	u32 dot_11n_dev_cap = 0x0df8cc0c;
	u8 dev_mcs_support = 0x22;
	u32 vht_cap_info = 0;
	u16 tx_buf_size = 4096;          /* answered to the transmit-buffer command */
	bool ops_optional_empty = false; /* leave every optional slot of the bus table empty */
};

struct switches {
	u16 timeout_cmd = 0;         /* command id never answered; 0xffff: every command */
	u16 error_cmd = 0;           /* command id answered with error_result */
	u16 error_result = 1;
	bool strip_resp_bit = false; /* responses without bit 15 */
	u16 short_resp_cmd = 0;      /* command id answered with the header alone */
	u16 oversize_cmd = 0;        /* command id whose answer's size field claims oversize_by bytes more than it has */
	u16 oversize_by = 0;
	int event_cut = -1;          /* >= 0: the next event is delivered with only that many body bytes */
	int event_grow = 0;          /* the next event's body gets this many more (zero) bytes, beyond 1024 if asked */
	int rx_len_delta = 0;        /* added to rx_pkt_length of received frames (may wrap) */
	int rx_offset_delta = 0;     /* added to rx_pkt_offset */
	int busy_data = 0;           /* the next N data host_to_card calls answer -16 */
	bool reject_mac_address = false;
	bool reject_image = false;   /* prog_fw refuses the firmware image */
};

struct model {
	config cfg;
	switches sw;
	mwifiex_adapter *adapter;    /* once added */
	bool fw_loaded;              /* prog_fw took an image */
	u32 fw_len;
	int status_polls;            /* check_fw_status calls */
	bool fw_status_checked;      /* the first status check (before any download) happened */
	bool running;                /* firmware runs */
	bool asleep;                 /* power save: commands refused until woken */
	bool cmd_outstanding;        /* a command is waiting for its response */
	u16 last_seq;
	u32 protocol_errors;
	u32 wakeups;
	u32 last_poll_num;           /* poll count of the last check_fw_status */
	u32 registered;              /* register_device calls */
	u32 unregistered;            /* unregister_device calls */
	u32 resets;                  /* card_reset calls */
	u32 rx_returned;             /* receive buffers handed back through data_complete */
	u16 end_port;                /* the last update_end_port */
	device dev;                  /* the bus device, when given */
	bool has_dev;
	bool sleep_cfm_seen;
	u16 sleep_cfm_seq;

	/* Station side */
	bss bsses[MAX_BSS];
	int n_bss;
	int assoc_bss;               /* index or -1 */
	u8 ibss_bssid[ETH_ALEN];

	/* Micro-AP side */
	bool uap_started;
	u8 uap_ssid[32];
	u8 uap_ssid_len;
	u8 uap_channel;
	u8 uap_tlvs[1024];           /* the last system configuration's TLVs */
	u16 uap_tlvs_len;
	sta stas[MAX_STA];

	/* Logs */
	cmd_rec cmds[LOG_CMDS];      /* ring; cmd_total counts every command */
	u32 cmd_total;
	frame_rec tx[LOG_FRAMES];    /* ring; tx_total counts every data frame */
	u32 tx_total;
	u32 tx_bytes;
	u32 events_sent;
	u32 rx_sent;

	const air_ops *air;
	void *air_priv;

	/* Bus delivery queue (responses, events, receive buffers), oldest first. */
	void *pending[64];
	u8 pending_kind[64];
	int n_pending;
	semaphore sem;               /* the bus driver's semaphore for add and remove */
	bool removed;
};

/* ---- Life cycle ---- */

/* A card with the default networks none; null without memory. */
model *create(const config &cfg = config());
/* Writes the firmware image the model accepts to /lib/firmware/<fw_name> (hosted tests; the emulator's image carries it). */
int put_firmware_file(const char *name);
/* The card's bus device (kernel tests; harness.cpp): set up, and dropped before destroy. */
void give_device(model *m);
void take_device(model *m);
/* mwifiex_add_card for the card; 0 or -1. */
int add(model *m);
/* Waits (virtual clock) until the firmware callback has finished: 0 once interfaces exist, -1 otherwise. */
int wait_ready(model *m, unsigned ms = 3000);
/* mwifiex_remove_card; the model stays. */
void remove(model *m);
void destroy(model *m);
/* The adapter's interface of that role (0 station, 1 micro-AP). */
mwifiex_private *priv(model *m, u8 role);

/* ---- Driving the core ---- */

/* Lets the main process and the work queue run until nothing is pending; false after ms. */
bool settle(model *m, unsigned ms = 1000);

/* An event from the firmware: cause = id | bss_num << 16 | bss_type << 24; body of len bytes. */
void event(model *m, u16 id, u8 bss_num, u8 bss_type, const void *body, unsigned len);
/* A received frame for an interface: the model builds the RxPD (station or micro-AP form). */
void rx_data(model *m, u8 bss_type, u8 bss_num, const u8 *frame8023, unsigned len, u8 priority = 0,
	     u16 seq = 0, u16 pkt_type = 0);
/* What the bus hands the core at its next interrupt. */
enum : u8 { P_RESP = 1, P_EVENT, P_RX, P_SLEEP_RESP };
/* Queues a buffer for it (an event's starts with the cause word); the bus owns it from here. */
void deliver(model *m, u8 kind, skbuff *skb);
/* A received buffer exactly as given (RxPD and all), for hostile descriptors. */
void rx_raw(model *m, const void *bytes, unsigned len);
/* The firmware announces sleep (PS_SLEEP event); it sleeps once the core confirms. */
void sleep(model *m);

/* ---- Networks and stations ---- */

bss *add_bss(model *m, const u8 *bssid, const char *ssid, u8 channel, s8 rssi_dbm);
/* A station joins the running micro-AP (station-associated event with its request IEs). */
void sta_join(model *m, const u8 *addr, const u8 *req_ies, unsigned ies_len);
void sta_leave(model *m, const u8 *addr);
/* A peer asks for a block-ack agreement (ADDBA event). */
void peer_addba(model *m, u8 bss_type, const u8 *peer, u8 tid, u16 ssn, u16 win);

/* ---- Logs ---- */

/* The n-th most recent command (0: the last), or null. */
const cmd_rec *cmd_back(const model *m, unsigned n);
/* The most recent command of that id, or null. */
const cmd_rec *last_cmd(const model *m, u16 id);
/* Ids of commands from the first'th on (the log holds the last LOG_CMDS). */
int cmd_ids(const model *m, u32 first, u16 *ids, int max);
const frame_rec *tx_back(const model *m, unsigned n);

/* The firmware image the model accepts: this magic, then anything. */
constexpr char FW_MAGIC[8] = { 'M', 'W', 'S', 'I', 'M', 'F', 'W', '1' };

/* The bus operation table the model's cards register (for tests that edit a copy). */
extern const mwifiex_if_ops bus_ops;
/* The same without any optional slot. */
extern const mwifiex_if_ops bus_ops_minimal;

} // namespace mwsim

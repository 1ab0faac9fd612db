/*
 * The tests' radios: simulated wireless devices sharing a simulated medium
 * on the virtual clock. Each radio is a registered wiphy with one net
 * device ("wlan%d") and runs as a station (scans; connects with the driver
 * doing authentication and association, or takes auth and assoc requests
 * from the MLME), as an access point through start_ap (beacon and probe
 * response from the elements it is given, authentication and association
 * answered by the radio itself, stations reported with cfg80211_new_sta),
 * or joins an IBSS or a mesh. Data frames go between radios as 802.11
 * data frames with an RFC 1042 header; until a pairwise key is installed
 * on a network with privacy, only EAPOL frames pass (no cipher runs).
 *
 * Beside the radios the medium holds beacon sources: networks no radio
 * runs, which beacon, answer probes and answer authentication and
 * association with the status codes they are given. Frames in the air are
 * delivered from a work item after the medium's delay; a scan visits its
 * channels one after another, hearing every network of the channel.
 *
 * Switches: a radio that vanishes (it hears and sends nothing; stations of
 * a vanished access point lose it), a full transmit queue, a refused
 * deauthentication, and a country hint given at registration. Hosted tests link this file; the emulator
 * loads it as the module wl_radio (tests/emul/modules/wl_radio.cpp).
 */
#pragma once

#include <net/wireless.h>
#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/workqueue.h>

namespace wlradio {

constexpr int MAX_RADIOS = 8, MAX_SOURCES = 64, MAX_STATIONS = 8, N_CHANNELS = 13, N_RATES = 12;
constexpr int MAX_IES = 512;

enum class sme_kind {
	connect, /* the driver connects by itself: connect and disconnect */
	mlme,    /* auth, assoc, deauth and disassoc: the core's SME or user space drives them */
};

struct medium;

/* A network no radio runs. Frames to it are answered by the medium. */
struct source {
	u8 bssid[ETH_ALEN];
	u16 freq;                 /* MHz */
	s32 signal;               /* mBm at every radio */
	u16 capability;           /* WLAN_CAPABILITY_* */
	u16 beacon_int;
	u8 ssid[IEEE80211_MAX_SSID_LEN];
	u8 ssid_len;
	bool hidden;              /* beacons carry an empty SSID; only a probe for it is answered */
	u8 extra_ies[128];        /* after SSID, rates and DS parameters */
	int extra_len;
	u16 auth_status[4];       /* answered per algorithm: open, shared key, FT, network EAP */
	u16 assoc_status;
	bool mute;                /* answers no authentication or association */
	int auths, assocs;        /* requests heard */
	u16 last_auth_alg;
	/* Told of every frame sent to the source before it answers (null: none); data frames go only here. */
	void (*hook)(medium *m, source *s, const u8 *frame, size_t len);
};

struct station {
	u8 addr[ETH_ALEN];
	bool used, associated, authorized;
	u16 aid;
	unsigned long since;      /* jiffies of the association */
	u32 rx_packets, tx_packets;
};

struct medium;

struct radio_config {
	sme_kind sme = sme_kind::connect;
	const char *country = nullptr; /* a regulatory hint at registration */
	bool up = false;               /* bring the interface up once registered */
	int scan_dwell_ms = 0;         /* time on each channel; 0: all channels in one step */
};

struct radio {
	medium *m;
	int index;
	radio_config cfg;
	::wiphy *wiphy;
	net_device *ndev;
	supported_band band;
	ieee80211_channel channels[N_CHANNELS];
	supported_rate rates[N_RATES];
	u16 freq;                 /* operating channel, MHz; 0: none */
	bool vanished, queue_full;

	/* Scanning */
	scan_request *scan;
	u32 scan_pos;
	u32 scan_rates[IEEE80211_NUM_BANDS]; /* the last request's rate bitmaps */
	delayed_work scan_work;

	/* Station */
	u8 bssid[ETH_ALEN];       /* of the access point being joined or joined */
	u8 ssid[IEEE80211_MAX_SSID_LEN];
	u8 ssid_len;
	enum { IDLE, AUTHENTICATING, ASSOCIATING, ASSOCIATED } state;
	bool privacy, port_open;
	cfg80211_bss *assoc_bss;  /* the MLME's association keeps this reference */
	u8 req_ies[MAX_IES];      /* what the association request carried */
	int req_ies_len;
	u16 auth_alg;
	u8 join_key[32];          /* the static key the last connect or auth request carried */
	int join_key_len;
	int deauth_error;         /* the next deauthentication request fails with it (0: none) */
	delayed_work timeout_work;
	delayed_work loss_work;   /* the access point vanished */

	/* Access point */
	bool ap_running, ap_privacy;
	u8 *beacon;               /* header, fixed part and elements, as start_ap gave them */
	size_t beacon_len;
	u8 *proberesp_ies;
	size_t proberesp_ies_len;
	station stations[MAX_STATIONS];

	/* IBSS and mesh */
	bool ibss_joined, mesh_joined;

	/* Counters */
	u32 tx_frames, rx_frames, dropped, queue_refusals, scans;
	int key_installs;
	u16 registered_frames;    /* subtypes user space asked for (bit N = subtype N) */
};

struct medium {
	radio *radios[MAX_RADIOS];
	int n_radios;
	source sources[MAX_SOURCES];
	int n_sources;
	s32 signal[MAX_RADIOS][MAX_RADIOS]; /* mBm from radio i at radio j */
	unsigned long delay;      /* jiffies from sending to hearing */
	list_head air;            /* frames sent, not yet heard; interrupts masked */
	int in_air;
	int air_limit;            /* frames beyond it are lost */
	delayed_work deliver_work;
	u32 lost;
};

/* A medium with nothing on it; null without memory. */
medium *medium_create();
/* Removes its radios first. */
void medium_destroy(medium *m);

/* A beacon source on channel freq with an open network of that SSID (status 0 to everything). */
source *add_source(medium *m, const u8 *bssid, u16 freq, const char *ssid, s32 signal_mbm);

/* A registered radio with its interface, or null (the error in *err when given). */
radio *add_radio(medium *m, const radio_config &cfg, int *err = nullptr);
void remove_radio(radio *r);

/* A frame the source sends (its channel; a radio tuned there hears it). */
void source_send(medium *m, source *s, const u8 *buf, size_t len);

/* Switches */
void vanish(radio *r, bool gone);
void set_queue_full(radio *r, bool full);

/* Waits (the virtual clock runs) until nothing is in the air and no radio scans or waits; false after ms. */
bool settle(medium *m, unsigned int ms = 2000);

/* The radio of an interface, or null when it is none of ours. */
radio *radio_of(net_device *dev);

} // namespace wlradio

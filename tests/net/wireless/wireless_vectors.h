/* 802.11 frames and radiotap headers made by scapy (tests/vectors/wireless-vectors). */
#pragma once

#include <qarno/types.h>

struct wl_8023_vector {
	u8 frame[96];
	unsigned len;
	u32 iftype;
	int result;      /* of ieee80211_data_to_8023 */
	unsigned eth_len;
	u8 eth[96];      /* the Ethernet frame it becomes */
};

struct wl_hdrlen_vector {
	u8 frame[48];
	unsigned len;
	unsigned hdrlen;
};

struct wl_from8023_vector {
	u8 eth[160];
	unsigned len;
	u32 iftype;
	bool qos;
	int result;      /* of ieee80211_data_from_8023 */
	unsigned frame_len;
	u8 frame[192];
};

struct wl_radiotap_field {
	int index;
	int size;
	u64 value;       /* the first bytes, little-endian */
};

struct wl_radiotap_vector {
	u8 header[64];
	unsigned len;
	int n_fields;
	wl_radiotap_field fields[12];
};

extern const wl_8023_vector wl_to8023_vectors[];
extern const unsigned wl_to8023_count;
extern const wl_hdrlen_vector wl_hdrlen_vectors[];
extern const unsigned wl_hdrlen_count;
extern const wl_from8023_vector wl_from8023_vectors[];
extern const unsigned wl_from8023_count;
extern const wl_radiotap_vector wl_radiotap_vectors[];
extern const unsigned wl_radiotap_count;

/*
 * Radiotap capture headers: a version byte, a pad byte, the 16-bit
 * little-endian total length, then chained 32-bit present words (bit 31:
 * another word follows; bit 29: back to the radiotap namespace; bit 30: a
 * vendor namespace follows), then the fields, each aligned to its own
 * alignment from the header's start.
 */
#pragma once

#include <qarno/types.h>

struct ieee80211_radiotap_header {
	u8 it_version;
	u8 it_pad;
	u16 it_len;
	u32 it_present;
} __attribute__((packed));
static_assert(sizeof(ieee80211_radiotap_header) == 8);

enum : int {
	IEEE80211_RADIOTAP_TSFT = 0,
	IEEE80211_RADIOTAP_FLAGS = 1,
	IEEE80211_RADIOTAP_RATE = 2,
	IEEE80211_RADIOTAP_CHANNEL = 3,
	IEEE80211_RADIOTAP_FHSS = 4,
	IEEE80211_RADIOTAP_DBM_ANTSIGNAL = 5,
	IEEE80211_RADIOTAP_DBM_ANTNOISE = 6,
	IEEE80211_RADIOTAP_LOCK_QUALITY = 7,
	IEEE80211_RADIOTAP_TX_ATTENUATION = 8,
	IEEE80211_RADIOTAP_DB_TX_ATTENUATION = 9,
	IEEE80211_RADIOTAP_DBM_TX_POWER = 10,
	IEEE80211_RADIOTAP_ANTENNA = 11,
	IEEE80211_RADIOTAP_DB_ANTSIGNAL = 12,
	IEEE80211_RADIOTAP_DB_ANTNOISE = 13,
	IEEE80211_RADIOTAP_RX_FLAGS = 14,
	IEEE80211_RADIOTAP_TX_FLAGS = 15,
	IEEE80211_RADIOTAP_RTS_RETRIES = 16,
	IEEE80211_RADIOTAP_DATA_RETRIES = 17,
	IEEE80211_RADIOTAP_MCS = 19,
	IEEE80211_RADIOTAP_AMPDU_STATUS = 20,
	IEEE80211_RADIOTAP_RADIOTAP_NAMESPACE = 29,
	IEEE80211_RADIOTAP_VENDOR_NAMESPACE = 30,
	IEEE80211_RADIOTAP_EXT = 31,
};

/* Alignment (bytes) and size (bytes) of one field. */
struct radiotap_align_size {
	u8 align : 4, size : 4;
};

struct ieee80211_radiotap_namespace {
	const radiotap_align_size *align_size;
	int n_bits;
	u32 oui;
	u8 subns;
};

struct ieee80211_radiotap_vendor_namespaces {
	const ieee80211_radiotap_namespace *ns;
	int n_ns;
};

struct ieee80211_radiotap_iterator {
	ieee80211_radiotap_header *_rtheader;
	const ieee80211_radiotap_vendor_namespaces *_vns;
	const ieee80211_radiotap_namespace *current_namespace;
	u8 *_arg, *_next_ns_data;
	u32 *_next_bitmap;
	u8 *this_arg;       /* the current field's data */
	int this_arg_index; /* its index in its namespace; 30 for a skipped vendor namespace */
	int this_arg_size;
	int is_radiotap_ns;
	int _max_length;
	int _arg_index;
	u32 _bitmap_shifter;
	int _reset_on_ext;
};

/* 0, or -EINVAL for a header that is not version 0, is longer than max_length or whose present words run past it. */
int ieee80211_radiotap_iterator_init(ieee80211_radiotap_iterator *iterator, ieee80211_radiotap_header *radiotap_header,
				     int max_length, const ieee80211_radiotap_vendor_namespaces *vns);
/* 0 with the next field, -ENOENT at the end, -EINVAL when a field runs past the header. */
int ieee80211_radiotap_iterator_next(ieee80211_radiotap_iterator *iterator);

/*
 * Neighbours and their cached link-layer headers, as the link layers
 * fill them. The neighbour tables are not built yet: these are the
 * fields the header builders use.
 */
#pragma once

#include <qarno/netdevice.h>
#include <qarno/types.h>

/* A prepared link-layer header, kept at the end of its 16-byte area. */
constexpr int HH_DATA_MOD = 16;
struct hh_cache {
	u16 hh_len;
	unsigned long hh_data[HH_DATA_MOD / sizeof(unsigned long)];
};

struct neighbour {
	net_device *dev;
	unsigned char ha[MAX_ADDR_LEN]; /* its link-layer address */
};

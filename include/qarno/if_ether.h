/* The Ethernet header on the wire and the protocol numbers of its type field. */
#pragma once

#include <qarno/types.h>

constexpr int ETH_ALEN = 6;
constexpr int ETH_HLEN = 14;
constexpr int ETH_ZLEN = 60;
constexpr int ETH_DATA_LEN = 1500;
constexpr int ETH_MIN_MTU = 68;

/* Values of the type field from here up are an EtherType, below a length. */
constexpr u16 ETH_P_802_3_MIN = 0x0600;
/* Protocol numbers of frames without an EtherType, in host order. */
constexpr u16 ETH_P_802_3 = 0x0001;
constexpr u16 ETH_P_802_2 = 0x0004;
constexpr u16 ETH_P_ALL = 0x0003; /* every protocol: the taps */
constexpr u16 ETH_P_IP = 0x0800;
constexpr u16 ETH_P_ARP = 0x0806;

/* The header on the wire; h_proto is big-endian. */
struct [[gnu::packed]] ethhdr {
	unsigned char h_dest[ETH_ALEN];
	unsigned char h_source[ETH_ALEN];
	u16 h_proto;
};
static_assert(sizeof(ethhdr) == ETH_HLEN);

/*
 * Packet sockets as user space sees them: addresses, membership requests,
 * option numbers at SOL_PACKET, statistics, the auxiliary-data record and
 * the memory-mapped ring layouts (frame headers of versions 1 and 2, the
 * block descriptor and packet header of version 3, ring requests). All
 * multi-byte fields are host order unless said.
 */
#pragma once

#include <qarno/types.h>

constexpr int SOL_PACKET = 263;

/* Link-level address. */
struct sockaddr_ll {
	u16 sll_family;   /* AF_PACKET */
	u16 sll_protocol; /* EtherType, network order */
	int sll_ifindex;
	u16 sll_hatype;   /* the device's ARP hardware type */
	u8 sll_pkttype;   /* PACKET_HOST .. PACKET_OUTGOING */
	u8 sll_halen;
	u8 sll_addr[8];
};
static_assert(sizeof(sockaddr_ll) == 20 && __builtin_offsetof(sockaddr_ll, sll_ifindex) == 4 &&
	      __builtin_offsetof(sockaddr_ll, sll_hatype) == 8 && __builtin_offsetof(sockaddr_ll, sll_pkttype) == 10 &&
	      __builtin_offsetof(sockaddr_ll, sll_halen) == 11 && __builtin_offsetof(sockaddr_ll, sll_addr) == 12);

/* The address SOCK_PACKET sockets use: the interface by name. 16 bytes bind, 18 send with a protocol. */
struct sockaddr_pkt {
	u16 spkt_family;
	u8 spkt_device[14];
	u16 spkt_protocol; /* network order */
};
static_assert(sizeof(sockaddr_pkt) == 18 && __builtin_offsetof(sockaddr_pkt, spkt_protocol) == 16);

/* Option numbers at level SOL_PACKET. */
constexpr int PACKET_ADD_MEMBERSHIP = 1;
constexpr int PACKET_DROP_MEMBERSHIP = 2;
constexpr int PACKET_RX_RING = 5;
constexpr int PACKET_STATISTICS = 6;
constexpr int PACKET_COPY_THRESH = 7;
constexpr int PACKET_AUXDATA = 8;
constexpr int PACKET_ORIGDEV = 9;
constexpr int PACKET_VERSION = 10;
constexpr int PACKET_HDRLEN = 11;
constexpr int PACKET_RESERVE = 12;
constexpr int PACKET_TX_RING = 13;
constexpr int PACKET_LOSS = 14;
constexpr int PACKET_VNET_HDR = 15;
constexpr int PACKET_TX_TIMESTAMP = 16; /* control message type of the error queue's extended error */
constexpr int PACKET_TIMESTAMP = 17;
constexpr int PACKET_FANOUT = 18;
constexpr int PACKET_TX_HAS_OFF = 19;

/* Fan-out option value: group id in the low half, mode and flags in the high half. */
constexpr unsigned PACKET_FANOUT_HASH = 0;
constexpr unsigned PACKET_FANOUT_LB = 1;
constexpr unsigned PACKET_FANOUT_CPU = 2;
constexpr unsigned PACKET_FANOUT_FLAG_DEFRAG = 0x8000;
constexpr unsigned PACKET_FANOUT_MAX = 256;

/* Membership types. */
constexpr u16 PACKET_MR_MULTICAST = 0;
constexpr u16 PACKET_MR_PROMISC = 1;
constexpr u16 PACKET_MR_ALLMULTI = 2;
constexpr u16 PACKET_MR_UNICAST = 3;

/* The usual membership request; a longer form with 32 address bytes is taken too. */
struct packet_mreq {
	int mr_ifindex;
	u16 mr_type;
	u16 mr_alen;
	u8 mr_address[8];
};
static_assert(sizeof(packet_mreq) == 16 && __builtin_offsetof(packet_mreq, mr_address) == 8);

struct packet_mreq_max {
	int mr_ifindex;
	u16 mr_type;
	u16 mr_alen;
	u8 mr_address[32];
};
static_assert(sizeof(packet_mreq_max) == 40 && __builtin_offsetof(packet_mreq_max, mr_address) == 8);

struct tpacket_stats {
	u32 tp_packets; /* reported including the drops */
	u32 tp_drops;
};
static_assert(sizeof(tpacket_stats) == 8);

struct tpacket_stats_v3 {
	u32 tp_packets;
	u32 tp_drops;
	u32 tp_freeze_q_cnt;
};
static_assert(sizeof(tpacket_stats_v3) == 12);

/* Control message of level SOL_PACKET, type PACKET_AUXDATA. */
struct tpacket_auxdata {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u16 tp_vlan_tci;
	u16 tp_padding;
};
static_assert(sizeof(tpacket_auxdata) == 20 && __builtin_offsetof(tpacket_auxdata, tp_mac) == 12 &&
	      __builtin_offsetof(tpacket_auxdata, tp_vlan_tci) == 16);

/* Receive status bits of a ring frame, a version-3 block and the auxiliary data. */
constexpr u32 TP_STATUS_KERNEL = 0;
constexpr u32 TP_STATUS_USER = 1 << 0;
constexpr u32 TP_STATUS_COPY = 1 << 1;
constexpr u32 TP_STATUS_LOSING = 1 << 2;
constexpr u32 TP_STATUS_CSUMNOTREADY = 1 << 3;
constexpr u32 TP_STATUS_VLAN_VALID = 1 << 4;
constexpr u32 TP_STATUS_BLK_TMO = 1 << 5;

/* Transmit status values. */
constexpr u32 TP_STATUS_AVAILABLE = 0;
constexpr u32 TP_STATUS_SEND_REQUEST = 1;
constexpr u32 TP_STATUS_SENDING = 2;
constexpr u32 TP_STATUS_WRONG_FORMAT = 4;

/* Timestamp-source bits of PACKET_TIMESTAMP. */
constexpr unsigned SOF_TIMESTAMPING_SYS_HARDWARE = 1 << 5;
constexpr unsigned SOF_TIMESTAMPING_RAW_HARDWARE = 1 << 6;

/* Ring versions (PACKET_VERSION values). */
constexpr int TPACKET_V1 = 0;
constexpr int TPACKET_V2 = 1;
constexpr int TPACKET_V3 = 2;

constexpr unsigned TPACKET_ALIGNMENT = 16;
constexpr unsigned tpacket_align(unsigned x) { return (x + TPACKET_ALIGNMENT - 1) & ~(TPACKET_ALIGNMENT - 1); }

/* Frame header of version 1. */
struct tpacket_hdr {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u32 tp_sec;
	u32 tp_usec;
};
static_assert(sizeof(tpacket_hdr) == 24 && __builtin_offsetof(tpacket_hdr, tp_mac) == 12 &&
	      __builtin_offsetof(tpacket_hdr, tp_sec) == 16 && __builtin_offsetof(tpacket_hdr, tp_usec) == 20);

/* Frame header of version 2. */
struct tpacket2_hdr {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u32 tp_sec;
	u32 tp_nsec;
	u16 tp_vlan_tci;
	u16 tp_padding;
};
static_assert(sizeof(tpacket2_hdr) == 28 && __builtin_offsetof(tpacket2_hdr, tp_nsec) == 20 &&
	      __builtin_offsetof(tpacket2_hdr, tp_vlan_tci) == 24);

/* Packet header of version 3, at each packet's place in a block. */
struct tpacket3_hdr {
	u32 tp_next_offset;
	u32 tp_sec;
	u32 tp_nsec;
	u32 tp_snaplen;
	u32 tp_len;
	u32 tp_status;
	u16 tp_mac;
	u16 tp_net;
	u32 tp_rxhash;
	u32 tp_vlan_tci;
};
static_assert(sizeof(tpacket3_hdr) == 36 && __builtin_offsetof(tpacket3_hdr, tp_status) == 20 &&
	      __builtin_offsetof(tpacket3_hdr, tp_mac) == 24 && __builtin_offsetof(tpacket3_hdr, tp_rxhash) == 28 &&
	      __builtin_offsetof(tpacket3_hdr, tp_vlan_tci) == 32);

/* Header lengths: the frame header aligned to 16, then a link-level address. */
constexpr unsigned TPACKET_HDRLEN = tpacket_align(sizeof(tpacket_hdr)) + sizeof(sockaddr_ll);
constexpr unsigned TPACKET2_HDRLEN = tpacket_align(sizeof(tpacket2_hdr)) + sizeof(sockaddr_ll);
constexpr unsigned TPACKET3_HDRLEN = tpacket_align(sizeof(tpacket3_hdr)) + sizeof(sockaddr_ll);
static_assert(TPACKET_HDRLEN == 52 && TPACKET2_HDRLEN == 52 && TPACKET3_HDRLEN == 68);

struct tpacket_bd_ts {
	u32 ts_sec;
	u32 ts_nsec; /* nanoseconds */
};

/* The version-3 block descriptor, at the start of every block. */
struct tpacket_hdr_v1 {
	u32 block_status;
	u32 num_pkts;
	u32 offset_to_first_pkt;
	u32 blk_len;
	u64 seq_num;
	tpacket_bd_ts ts_first_pkt;
	tpacket_bd_ts ts_last_pkt;
} __attribute__((packed, aligned(4)));

struct tpacket_block_desc {
	u32 version;
	u32 offset_to_priv;
	tpacket_hdr_v1 hdr;
};
static_assert(sizeof(tpacket_block_desc) == 48 && __builtin_offsetof(tpacket_block_desc, hdr) == 8 &&
	      __builtin_offsetof(tpacket_block_desc, hdr.seq_num) == 24 &&
	      __builtin_offsetof(tpacket_block_desc, hdr.ts_first_pkt) == 32 &&
	      __builtin_offsetof(tpacket_block_desc, hdr.ts_last_pkt) == 40);

/* Feature word of a version-3 request. */
constexpr u32 TP_FT_REQ_FILL_RXHASH = 1;

/* Ring request of versions 1 and 2. */
struct tpacket_req {
	u32 tp_block_size;
	u32 tp_block_nr;
	u32 tp_frame_size;
	u32 tp_frame_nr;
};
static_assert(sizeof(tpacket_req) == 16);

/* Ring request of version 3. */
struct tpacket_req3 {
	u32 tp_block_size;
	u32 tp_block_nr;
	u32 tp_frame_size;
	u32 tp_frame_nr;
	u32 tp_retire_blk_tov; /* milliseconds; 0: computed */
	u32 tp_sizeof_priv;
	u32 tp_feature_req_word;
};
static_assert(sizeof(tpacket_req3) == 28 && __builtin_offsetof(tpacket_req3, tp_retire_blk_tov) == 16);

union tpacket_req_u {
	tpacket_req req;
	tpacket_req3 req3;
};

/*
 * What a buffer on a socket's error queue says about itself: the record
 * its cb holds from the moment it is queued there.
 */
#pragma once

#include <qarno/skbuff.h>
#include <qarno/types.h>

struct sock_extended_err {
	u32 ee_errno;
	u8 ee_origin;
	u8 ee_type;
	u8 ee_code;
	u8 ee_pad;
	u32 ee_info;
	u32 ee_data;
};
static_assert(sizeof(sock_extended_err) == 16);

constexpr u8 SO_EE_ORIGIN_NONE = 0;
constexpr u8 SO_EE_ORIGIN_LOCAL = 1;
constexpr u8 SO_EE_ORIGIN_ICMP = 2;
constexpr u8 SO_EE_ORIGIN_ICMP6 = 3;
constexpr u8 SO_EE_ORIGIN_TIMESTAMPING = 4; /* transmit status: time stamps and acknowledgements */

struct sock_exterr_skb {
	u8 header[24]; /* the network layer's receive parameters */
	sock_extended_err ee;
	u16 addr_offset;
	__be16 port;
};
static_assert(sizeof(sock_exterr_skb) == 44 && __builtin_offsetof(sock_exterr_skb, ee) == 24);

inline sock_exterr_skb *SKB_EXT_ERR(skbuff *skb) { return reinterpret_cast<sock_exterr_skb *>(skb->cb); }

/*
 * ICMP as the rest of IPv4 reaches it. The ICMP protocol itself is not
 * built yet (standins/net/ipv4/icmp.cpp): errors are decided but not sent.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

struct skbuff;

/* Types and the codes of destination unreachable that others send. */
constexpr u8 ICMP_ECHOREPLY = 0, ICMP_DEST_UNREACH = 3, ICMP_SOURCE_QUENCH = 4, ICMP_REDIRECT = 5,
	     ICMP_ECHO = 8, ICMP_TIME_EXCEEDED = 11, ICMP_PARAMETERPROB = 12, ICMP_TIMESTAMP = 13,
	     ICMP_TIMESTAMPREPLY = 14, ICMP_INFO_REQUEST = 15, ICMP_INFO_REPLY = 16, ICMP_ADDRESS = 17,
	     ICMP_ADDRESSREPLY = 18;
constexpr u8 ICMP_NET_UNREACH = 0, ICMP_HOST_UNREACH = 1, ICMP_PROT_UNREACH = 2, ICMP_PORT_UNREACH = 3,
	     ICMP_FRAG_NEEDED = 4, ICMP_SR_FAILED = 5, ICMP_PKT_FILTERED = 13;
/* Codes of redirects. */
constexpr u8 ICMP_REDIR_NET = 0, ICMP_REDIR_HOST = 1, ICMP_REDIR_NETTOS = 2, ICMP_REDIR_HOSTTOS = 3;

/* An error about the received or outgoing packet skb_in; info is in host order (an MTU, a pointer). */
void icmp_send(skbuff *skb_in, int type, int code, __be32 info);

/* What the codes of destination unreachable mean to a socket: the error and whether it is hard. */
struct icmp_err {
	int errno_;
	unsigned fatal : 1;
};
extern const icmp_err icmp_err_convert[16];

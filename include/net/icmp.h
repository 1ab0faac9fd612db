/*
 * ICMP for IPv4: the header on the wire, the types and codes, receive,
 * and the errors every other part of the stack sends about a packet.
 * All ICMP output leaves through the namespace's control socket (a
 * kernel raw socket), with bottom halves disabled.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/in.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct net;

/* The 8-byte header; rest is the type's own word (identifier and sequence, gateway, MTU, pointer). */
struct icmphdr {
	u8 type;
	u8 code;
	u16 checksum;
	union {
		struct {
			__be16 id;
			__be16 sequence;
		} echo;
		__be32 gateway;
		struct {
			__be16 reserved;
			__be16 mtu;
		} frag;
		u8 pointer; /* parameter problem: the offending byte's offset */
	} un;
};
static_assert(sizeof(icmphdr) == 8);

inline icmphdr *icmp_hdr(const skbuff *skb) { return reinterpret_cast<icmphdr *>(skb->transport_header); }

/* Types and the codes of destination unreachable that others send. */
constexpr u8 ICMP_ECHOREPLY = 0, ICMP_DEST_UNREACH = 3, ICMP_SOURCE_QUENCH = 4, ICMP_REDIRECT = 5,
	     ICMP_ECHO = 8, ICMP_TIME_EXCEEDED = 11, ICMP_PARAMETERPROB = 12, ICMP_TIMESTAMP = 13,
	     ICMP_TIMESTAMPREPLY = 14, ICMP_INFO_REQUEST = 15, ICMP_INFO_REPLY = 16, ICMP_ADDRESS = 17,
	     ICMP_ADDRESSREPLY = 18, NR_ICMP_TYPES = 18;
constexpr u8 ICMP_NET_UNREACH = 0, ICMP_HOST_UNREACH = 1, ICMP_PROT_UNREACH = 2, ICMP_PORT_UNREACH = 3,
	     ICMP_FRAG_NEEDED = 4, ICMP_SR_FAILED = 5, ICMP_PKT_FILTERED = 13, NR_ICMP_UNREACH = 15;
/* Codes of redirects. */
constexpr u8 ICMP_REDIR_NET = 0, ICMP_REDIR_HOST = 1, ICMP_REDIR_NETTOS = 2, ICMP_REDIR_HOSTTOS = 3;
/* Codes of time exceeded. */
constexpr u8 ICMP_EXC_TTL = 0, ICMP_EXC_FRAGTIME = 1;

/* Whether a type is an error message (types above 18 are not ICMP types this stack knows). */
bool icmp_is_err(int type);

/*
 * An error about the received or outgoing packet skb_in; info is in
 * network order (a gateway), or an MTU or pointer in its low bits
 * (htonl of the value).
 */
void icmp_send(skbuff *skb_in, int type, int code, __be32 info);
/* The protocol handler: consumes the buffer, 0. */
int icmp_rcv(skbuff *skb);
/* The error handler of the ICMP protocol entry: errors about ICMP packets this host sent. */
void icmp_err(skbuff *skb, u32 info);
/* Counts an outgoing message of that type (and OutMsgs). */
void icmp_out_count(net *ns, unsigned char type);
/* Start-up, from inet_init: the control socket and settings of every namespace. */
int icmp_init();

/* What the codes of destination unreachable mean to a socket: the error and whether it is hard. */
struct icmp_err_code {
	int errno_;
	unsigned fatal : 1;
};
extern const icmp_err_code icmp_err_convert[16];

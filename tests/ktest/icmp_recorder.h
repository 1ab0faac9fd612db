/*
 * The test programs link with icmp_send wrapped (--wrap): every error
 * another file asks for is kept here (its type, code, info and the first
 * bytes it quotes) and then sent as usual.
 */
#pragma once

#include <qarno/types.h>

struct icmp_record {
	int sent; /* errors asked for */
	int type, code;
	u32 info; /* as passed: network order */
	u8 quoted[28]; /* the first bytes of the packet's IPv4 header and payload */
};

extern icmp_record icmp_seen;

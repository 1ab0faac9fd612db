/* What the recording ICMP stand-in keeps: the errors asked for, the last one's type, code and info. */
#pragma once

#include <qarno/types.h>

struct icmp_record {
	int sent;
	int type, code;
	u32 info; /* as passed: network order */
	u8 quoted[28]; /* the first bytes of the packet's IPv4 header and payload */
};

extern icmp_record icmp_seen;

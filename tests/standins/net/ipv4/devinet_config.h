/*
 * What the recording address-configuration stand-in keeps: the address
 * messages sent (rtmsg_ifa) by type, and the address and flags of the
 * last of each.
 */
#pragma once

#include <qarno/types.h>

struct rtmsg_ifa_record {
	int newaddr, deladdr;
	u32 last_new, last_del; /* local addresses, network order */
	u8 last_new_flags;
};

extern rtmsg_ifa_record rtmsg_ifa_seen;

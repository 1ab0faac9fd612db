/*
 * IPv6 addresses and what Python's ipaddress module says of them, made
 * at build time (scripts/ipv6-addr-classes).
 */
#pragma once

#include <qarno/types.h>

struct ipv6_addr_class {
	u8 addr[16];
	bool multicast, loopback, link_local, site_local, mapped, unspecified;
};

extern const ipv6_addr_class ipv6_addr_classes[];
extern const unsigned ipv6_addr_classes_count;

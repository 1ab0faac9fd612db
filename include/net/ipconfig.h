/*
 * Boot-time address configuration ("ip=", DHCP, BOOTP, RARP) and what it
 * leaves for the network root.
 */
#pragma once

#include <qarno/byteorder.h>

/* An address not known. */
constexpr __be32 IC_NONE = 0xFFFFFFFFu;

/* The root server and path chosen at boot (IC_NONE, "" when none). */
extern __be32 root_server_addr;
extern char root_server_path[256];

/*
 * Splits a leading dotted address and its ':' off name, moving the rest to
 * the front; the address, or IC_NONE with name unchanged.
 */
__be32 root_nfs_parse_addr(char *name);

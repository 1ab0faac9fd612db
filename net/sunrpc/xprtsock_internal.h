/*
 * Inside the RPC socket transports: their parameters and the source-port
 * search, shared by the classes and their tests.
 */
#pragma once

#include <net/sunrpc/addr.h>
#include <qarno/net.h>

constexpr unsigned int RPC_MIN_SLOT_TABLE = 2, RPC_DEF_SLOT_TABLE = 16, RPC_MAX_SLOT_TABLE = 65536;
constexpr unsigned int RPC_MIN_RESVPORT = 1, RPC_MAX_RESVPORT = 65535;
constexpr unsigned int RPC_DEF_MIN_RESVPORT = 665, RPC_DEF_MAX_RESVPORT = 1023;

/* "sunrpc." parameters [param_lock for writers; readers take a single load]. */
extern unsigned int xprt_udp_slot_table_entries, xprt_tcp_slot_table_entries, xprt_max_tcp_slot_table_entries;
extern unsigned int xprt_min_resvport, xprt_max_resvport;

/* A reserved port drawn from [min_resvport, max_resvport]. */
unsigned short xs_get_random_port();
/* The candidate after port: one down, wrapping to max_resvport; 0 for a non-reserved transport. */
unsigned short xs_next_srcport(bool resvport, unsigned short port);
/*
 * Binds sock to src with *srcport (0: a random reserved port, or the
 * stack's choice when !resvport), searching downwards while the port is
 * taken; gives up with -EADDRINUSE after wrapping to max_resvport twice.
 * *srcport: the port bound, or 0.
 */
int xs_bind_port(socket *sock, sockaddr *src, int srclen, bool resvport, unsigned short *srcport);

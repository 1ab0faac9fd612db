/*
 * Small services of the network code: the rate limit of its warnings and
 * the parsers of textual IPv4, IPv6 and Ethernet addresses. The parsers
 * write their result only on success.
 */
#pragma once

#include <qarno/ratelimit.h>
#include <qarno/types.h>

/* At most message_burst warnings per message_cost jiffies (the net/core sysctls). */
extern ratelimit_state net_ratelimit_state;
/* Non-zero when a network message may be printed now. */
int net_ratelimit();

/* A dotted IPv4 address in network byte order; no checking. */
u32 in_aton(const char *str);
/*
 * srclen characters of src (-1: up to the NUL) as an IPv4 or IPv6 address
 * into dst (4 or 16 bytes): 1, or 0 with dst untouched. delim ends the
 * address besides NUL; with -1 any character that cannot continue it does.
 * end, when given, receives where parsing stopped.
 */
int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
/* "xx:xx:xx:xx:xx:xx" into 6 bytes: 1, or 0 with mac untouched. */
int mac_pton(const char *s, u8 *mac);

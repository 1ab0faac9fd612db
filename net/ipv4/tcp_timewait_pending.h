/* What TIME-WAIT calls of receive and metrics, until those land on this branch. */
#pragma once

#include <net/tcp.h>

void tcp_parse_options(const skbuff *skb, tcp_peer_opts *opt_rx, const u8 **hvpp, int estab,
		       tcp_fastopen_cookie *foc);

/* What TIME-WAIT calls of receive and metrics, until those land on this branch: no options, no metrics. */
#include "tcp_timewait_pending.h"

void tcp_parse_options(const skbuff *, tcp_peer_opts *opt_rx, const u8 **, int, tcp_fastopen_cookie *)
{
	opt_rx->saw_tstamp = 0;
}
void tcp_update_metrics(sock *) {}
bool tcp_remember_stamp(sock *) { return false; }
bool tcp_tw_remember_stamp(inet_timewait_sock *) { return false; }

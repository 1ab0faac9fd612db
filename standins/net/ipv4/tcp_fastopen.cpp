/*
 * Fast Open, until it exists: switched off, and no key to make a cookie
 * with, so no listener takes data from a SYN and no client sends any.
 */
#include <net/tcp.h>

int sysctl_tcp_fastopen;

void tcp_fastopen_cookie_gen(__be32, tcp_fastopen_cookie *foc) { foc->len = -1; }
/* No Fast Open SYN is ever sent, so its SYN-ACK leaves nothing to cache or resend. */
bool tcp_rcv_fastopen_synack(sock *, skbuff *, tcp_fastopen_cookie *) { return false; }

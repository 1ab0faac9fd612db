/*
 * Fast Open, until it exists: switched off, and no key to make a cookie
 * with, so no listener takes data from a SYN and no client sends any.
 */
#include <net/tcp.h>

int sysctl_tcp_fastopen;

void tcp_fastopen_cookie_gen(__be32, tcp_fastopen_cookie *foc) { foc->len = -1; }

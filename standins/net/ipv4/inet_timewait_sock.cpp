/* TIME-WAIT socks, until TCP exists: none is ever made, so none is released. */
#include <net/inet_timewait_sock.h>

void inet_twsk_put(inet_timewait_sock *) {}

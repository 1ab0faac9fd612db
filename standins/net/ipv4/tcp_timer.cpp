/* TCP's timers, until TCP exists: no TCP sock has a keep-alive timer to start or stop. */
#include <net/sock.h>

void tcp_set_keepalive(sock *, int) {}

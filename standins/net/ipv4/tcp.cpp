/*
 * What TCP still lacks: no /proc/net/tcp.
 */
#include <net/tcp.h>

int tcp4_proc_init() { return 0; }
void tcp4_proc_exit() {}

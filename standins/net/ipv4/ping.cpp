/* Ping sockets, until they exist: an echo reply or an error about an echo request finds no socket. */
#include <net/ping.h>

void ping_rcv(skbuff *) {}
void ping_err(skbuff *, u32) {}

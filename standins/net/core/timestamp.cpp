/* Receive time stamps, until socket options can ask for them: nothing is reported. */
#include <net/sock.h>

void __sock_recv_timestamp(msghdr *, sock *, skbuff *) {}

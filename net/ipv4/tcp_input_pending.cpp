/* Weak stand-ins for tcp_input_pending.h. */
#include "tcp_input_pending.h"

/* No Fast Open: a SYN-ACK never carries data of ours to resend. */
__attribute__((weak)) bool tcp_rcv_fastopen_synack(sock *, skbuff *, tcp_fastopen_cookie *) { return false; }

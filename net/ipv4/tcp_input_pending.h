/*
 * What the input side calls of parts whose declarations are not yet in
 * TCP's header; weak stand-ins in tcp_input_pending.cpp give way to the
 * real ones.
 */
#pragma once

#include <net/tcp.h>

/* The Fast Open SYN-ACK step of an active open: true when it retransmitted data. */
bool tcp_rcv_fastopen_synack(sock *sk, skbuff *synack, tcp_fastopen_cookie *cookie);

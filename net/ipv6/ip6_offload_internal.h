/* The transports' registrations that IPv6's offload start-up makes, in net/ipv6/. */
#pragma once

int tcpv6_offload_init();
int udp_offload_init();

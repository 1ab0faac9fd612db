/*
 * IPv4's TCP offload entry, until TCP over IPv4 supplies it: segmentation
 * only, with no checksum preparation and no receive merging.
 */
#include <net/ip.h>
#include <net/tcp.h>

constinit const net_offload tcp_offload = {
	.gso_segment = tcp_tso_segment,
	.gso_send_check = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
};

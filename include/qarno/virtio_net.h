/*
 * The virtio network header: 10 bytes in front of a frame, host order,
 * saying how its checksum and segmentation are to be finished.
 */
#pragma once

#include <qarno/types.h>

struct virtio_net_hdr {
	u8 flags;
	u8 gso_type;
	u16 hdr_len;     /* bytes that belong in the linear part */
	u16 gso_size;
	u16 csum_start;  /* from the start of the frame data */
	u16 csum_offset; /* from csum_start */
};
static_assert(sizeof(virtio_net_hdr) == 10 && __builtin_offsetof(virtio_net_hdr, hdr_len) == 2 &&
	      __builtin_offsetof(virtio_net_hdr, csum_start) == 6 && __builtin_offsetof(virtio_net_hdr, csum_offset) == 8);

constexpr u8 VIRTIO_NET_HDR_F_NEEDS_CSUM = 1;
constexpr u8 VIRTIO_NET_HDR_F_DATA_VALID = 2;

constexpr u8 VIRTIO_NET_HDR_GSO_NONE = 0;
constexpr u8 VIRTIO_NET_HDR_GSO_TCPV4 = 1;
constexpr u8 VIRTIO_NET_HDR_GSO_UDP = 3;
constexpr u8 VIRTIO_NET_HDR_GSO_TCPV6 = 4;
constexpr u8 VIRTIO_NET_HDR_GSO_ECN = 0x80;

/*
 * What the ring files of the packet family share: frame and block access
 * with the cache upkeep a mapped ring needs, and the version-3 block ring
 * that the common receive path places packets through.
 */
#pragma once

#include "internal.h"

struct page;
struct timespec;

constexpr u32 align8(u32 x) { return (x + 7) & ~7u; }

/* The page behind an address of a ring block (blocks may be virtually contiguous). */
page *pgv_to_page(void *addr);

/* Frame k of a ring, or null when its status is not status (versions 1 and 2). */
void *packet_lookup_frame(packet_sock *po, packet_ring *rb, unsigned k, int status);
/* The frame before the head, the one the program reads next (receive ring). */
void *packet_previous_frame(packet_sock *po, packet_ring *rb, int status);
inline void packet_increment_head(packet_ring *rb) { rb->head = rb->head != rb->last_frame ? rb->head + 1 : 0; }

/* The time a received frame is stamped with, by the socket's timestamp source. */
void packet_frame_time(packet_sock *po, skbuff *skb, timespec *ts);

/* Version-3 block ring (packet_tpacket_v3.cpp). */
/* Sets up the core of a new receive ring from req (its vector already allocated). */
void prb_init_block_ring(packet_sock *po, char **pg_vec, tpacket_req3 *req);
/* [Q] The place of a packet of len bytes (MAC offset + captured length), or null: frozen, drop it. */
void *prb_place_packet(packet_sock *po, skbuff *skb, unsigned len);
/* The copy into a placed packet is done. */
inline void prb_fill_done(packet_sock *po) { __atomic_sub_fetch(&po->rx_ring.core.fill_in_progress, 1, __ATOMIC_RELEASE); }
/* Largest MAC offset + captured length one packet may take: what an empty block holds. */
unsigned prb_max_packet(const block_ring_core *core);
/* Whether the program has a block to read (the one before the current block). */
bool prb_previous_block_ready(packet_sock *po);
/* The ring is going: the timer stops for good (before its blocks are freed). */
void prb_shutdown_retire_timer(packet_sock *po);
/* Refuses version-3 geometry whose private area leaves no room for a packet: 0 or -EINVAL. */
int prb_check_request(const tpacket_req3 *req, u32 hdrlen, u32 reserve);
/* The retire timeout a request of timeout ms gets on this socket's bound device. */
u16 prb_calc_retire_blk_tmo(packet_sock *po, unsigned timeout, unsigned block_size);

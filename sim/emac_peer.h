/*
 * An in-process peer on the MAC's wire, on the virtual clock. It keeps
 * the frames the MAC sends (check sequence included) and sends frames of
 * its own, each given its check sequence and delivered to the MAC when
 * due: at once, or after the delay switch. Switches: lose every n-th
 * frame, duplicate the next n, swap the next pair, corrupt the next n
 * (one byte flipped after the check sequence was computed), and hold
 * every frame until released (the receive ring then fills and the rest
 * is dropped by the MAC).
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr int EMAC_PEER_KEEP = 64, EMAC_PEER_PENDING = 512;

struct emac_peer_switches {
	unsigned lose_every;     /* 0: none; n: the n-th, 2n-th ... frame sent is lost */
	unsigned duplicate_next;
	unsigned swap_next;      /* pairs still to swap */
	unsigned corrupt_next;
	u64 delay_ns;
	bool hold;
};
extern emac_peer_switches emac_peer_sw;

struct emac_peer_counts {
	unsigned sent, lost, delivered, refused; /* refused: the MAC dropped it */
	unsigned captured;                       /* frames the MAC sent (all, also past the kept ones) */
};
extern emac_peer_counts emac_peer_seen;

/* The peer becomes the MAC's wire: no switches, nothing kept or pending. */
void emac_peer_attach();
void emac_peer_detach();
/* A frame without its check sequence (at most 1514 bytes). */
void emac_peer_send(const u8 *frame, unsigned len);
/* Held frames become due now. */
void emac_peer_release();
/* The i-th kept frame the MAC sent (i < min(captured, EMAC_PEER_KEEP)), its length in *len. */
const u8 *emac_peer_frame(int i, unsigned *len);
void emac_peer_forget();
/* Counts every frame the MAC sends, keeping none (benchmarks). */
void emac_peer_discard(bool on);
/* Also hands each frame the MAC sends to fn as it leaves (null: none); fn may send. */
void emac_peer_watch(void (*fn)(const u8 *frame, unsigned len));

} // namespace sim

/*
 * A host TAP device as the MAC model's wire, so that the host's own
 * network stack and programs are the peer. Attaching moves this process
 * into a network namespace of its own (made here, gone when the process
 * ends: nothing reaches any other interface, no address outside it is
 * ever used), makes the TAP "qtap0" there and brings it up. Frames the
 * MAC sends go to the TAP without their check sequence; frames the host
 * sends on it reach the MAC with one. While attached, the virtual clock
 * follows the host's whenever the machine idles: the idle waits for the
 * TAP in host time and moves the clock as far as host time moved.
 *
 * The host's peer program (tests/peers/tap-peer) runs in the same namespace
 * as a child whose output is read line by line.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr const char *EMAC_TAP_NAME = "qtap0";

/* 0, or the host's negative error (no namespace, no TAP: the caller fails). */
int emac_tap_attach();
void emac_tap_detach();

/* Starts tests/peers/tap-peer with these arguments (null-terminated, at most 16); its pid or a negative error. */
long emac_tap_peer_start(const char *const *args);
/* The same with another peer program of tests/peers/ (a Python script). */
long emac_tap_script_start(const char *script, const char *const *args);
/* Its next output line without the newline, NUL-terminated in buf; its length, or -1 at the end. */
int emac_tap_peer_line(char *buf, unsigned len);
/* Whether it has ended, without waiting: the machine runs meanwhile, its output waits in the pipe. */
bool emac_tap_peer_exited(long pid);
/* Waits for it: its exit status (0 on success). */
int emac_tap_peer_wait(long pid);
/* Ends it before its own end (a capture whose frames have all been read) and waits for it. */
void emac_tap_peer_stop(long pid);

/*
 * The wire from power-on (the program's -t and -p): attached before the
 * machine starts, the host at host_cidr on the TAP unless null, and
 * tap-peer started with peer_words (split at spaces; none when null),
 * its "ready" read. 0, or a negative error.
 */
int emac_tap_power_on(const char *host_cidr, const char *peer_words);
/* Once booted, before the suites: waits (30 s at most) for that peer's end and keeps its output. */
void emac_tap_boot_peer_end();
/* Its output, a line each, and its exit status in *status (-1 when none ran). */
const char *emac_tap_boot_peer_output(int *status);

struct emac_tap_counts {
	unsigned to_host, from_host;
};
extern emac_tap_counts emac_tap_seen;

} // namespace sim

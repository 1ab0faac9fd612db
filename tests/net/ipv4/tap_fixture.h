/*
 * The MAC model's TAP wire with the host's stack as the peer, in the
 * suite's own network namespace (sim/emac_tap.h): a fresh "eth0" on it,
 * brought up with its carrier, the host at 10.9.0.1/24 on the TAP and,
 * unless the test leaves it to be configured, the kernel at 10.9.0.2/24;
 * the peer program run to its end with its output kept.
 */
#pragma once

#include "tests/drivers/net/bcmemac_fixture.h"
#include "tests/net/ipv4/neigh_fixture.h"
#include "sim/emac_tap.h"
#include "tests/ktest/irqs_on.h"

namespace tapt {

using emactest::pass;

/* The output of the last peer run, a line each. */
inline char out[8192];
inline char line[20000];

/* Waits for a peer's end (at most 30 s), the machine running meanwhile, its lines in out; its status. */
inline int finish(long pid)
{
	for (int waited = 0; !sim::emac_tap_peer_exited(pid) && waited < 30000; waited += 20)
		pass(20);
	unsigned at = 0;
	out[0] = 0;
	int n;
	while ((n = sim::emac_tap_peer_line(line, sizeof(line))) >= 0 && at + (unsigned)n + 2 < sizeof(out)) {
		memcpy(out + at, line, (size_t)n);
		at += (unsigned)n;
		out[at++] = '\n';
		out[at] = 0;
	}
	return sim::emac_tap_peer_wait(pid);
}

/* Runs the peer with args to its end: its status. */
inline int peer(const char *const *args)
{
	long pid = sim::emac_tap_peer_start(args);
	return pid > 0 ? finish(pid) : -1;
}

/* The first line of the last peer run's output that starts with prefix, or NULL. */
inline const char *line_of(const char *prefix)
{
	size_t n = strlen(prefix);
	for (const char *l = out; *l;) {
		if (!strncmp(l, prefix, n))
			return l;
		const char *nl = strchr(l, '\n');
		if (!nl)
			break;
		l = nl + 1;
	}
	return nullptr;
}

/* Whether the peer said a line starting with prefix; its whole output in the log when not. */
inline bool said(const char *prefix)
{
	if (line_of(prefix))
		return true;
	printk("the peer did not say \"%s\"; it said:\n%s", prefix, out);
	return false;
}

/* Starts tests/peers/tap-peer (or another script of scripts/) and waits for its "ready": its pid, or -1. */
inline long start_ready(const char *const *args, const char *script = nullptr)
{
	long pid = script ? sim::emac_tap_script_start(script, args) : sim::emac_tap_peer_start(args);
	if (pid <= 0 || sim::emac_tap_peer_line(line, sizeof(line)) < 0 || strcmp(line, "ready"))
		return -1;
	return pid;
}

/* The interface on the wire with its carrier, the host's address set; own_addr/24 given unless null. */
inline net_device *wire_up(const char *own_addr = "10.9.0.2")
{
	net_device *dev = emactest::fresh();
	if (!dev || sim::emac_tap_attach() != 0 || emactest::up(dev) != 0)
		return nullptr;
	for (int tries = 0; tries < 100 && !netif_carrier_ok(dev); tries++)
		pass(10);
	if (own_addr) {
		kt_irqs_on irqs;
		if (neight::add_addr(dev, own_addr, 24))
			return nullptr;
	}
	const char *addr[] = {"addr", sim::EMAC_TAP_NAME, "10.9.0.1/24", nullptr};
	peer(addr); /* already there from an earlier test of the suite: as good */
	return dev;
}

inline void wire_down(net_device *dev)
{
	emactest::down(dev);
	sim::emac_tap_detach();
}

inline int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

/* The bytes of a hex line. */
inline unsigned unhex(const char *s, u8 *dst, unsigned max)
{
	unsigned n = 0;
	while (s[0] && s[1] && s[0] != '\n' && n < max) {
		dst[n++] = (u8)(hexval(s[0]) << 4 | hexval(s[1]));
		s += 2;
	}
	return n;
}

} // namespace tapt

/*
 * "eth0" on a host TAP device in a network namespace of the test's own,
 * the host's stack and a raw packet socket in Python the peer: frames
 * the kernel sends are captured on the host side byte for byte, and
 * frames the host sends arrive intact at a kernel packet handler.
 */
#include "tests/drivers/net/bcmemac_fixture.h"
#include "sim/emac_tap.h"

using namespace emactest;

namespace {

int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

unsigned unhex(const char *s, u8 *out, unsigned max)
{
	unsigned n = 0;
	while (s[0] && s[1] && n < max) {
		out[n++] = (u8)(hexval(s[0]) << 4 | hexval(s[1]));
		s += 2;
	}
	return n;
}

void tohex(const u8 *p, unsigned n, char *out)
{
	static const char digits[] = "0123456789abcdef";
	for (unsigned i = 0; i < n; i++) {
		out[2 * i] = digits[p[i] >> 4];
		out[2 * i + 1] = digits[p[i] & 15];
	}
	out[2 * n] = 0;
}

constexpr unsigned SIZES[] = { 28, 46, 100, 1500 }; /* payloads: the first goes out padded */

char line[4096];
u8 got[1600];
char frame_hex[4][3100];

} // namespace

KTEST(bcmemac_tap, frames_the_kernel_sends_reach_the_host_byte_for_byte)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(sim::emac_tap_attach(), 0);
	KT_ASSERT_EQ(up(dev), 0);
	/* The link check turns the carrier on; the link watch then starts the queue. */
	for (int tries = 0; tries < 100 && !netif_carrier_ok(dev); tries++)
		pass(10);
	KT_ASSERT_TRUE(netif_carrier_ok(dev));
	pass(20);
	const char *args[] = { "capture", sim::EMAC_TAP_NAME, "4", "10", nullptr };
	long pid = sim::emac_tap_peer_start(args);
	KT_ASSERT_GT(pid, 0);
	KT_ASSERT_GE(sim::emac_tap_peer_line(line, sizeof(line)), 0);
	KT_EXPECT_STREQ(line, "ready");

	for (unsigned i = 0; i < 4; i++) {
		skbuff *skb = out_frame(dev, SIZES[i], (u8)(i * 16));
		local_irq_enable();
		KT_EXPECT_EQ(dev_queue_xmit(skb), 0);
		local_irq_disable();
	}
	for (unsigned i = 0; i < 4; i++) {
		KT_ASSERT_GT(sim::emac_tap_peer_line(line, sizeof(line)), 0);
		unsigned n = unhex(line, got, sizeof(got));
		u8 want[1514] = {};
		make_frame(want, SIZES[i], (u8)(i * 16), PEER_MAC);
		memcpy(want + 6, OWN_MAC, 6);
		unsigned len = 14 + SIZES[i] < 60 ? 60 : 14 + SIZES[i];
		KT_EXPECT_EQ(n, len);
		KT_EXPECT_MEMEQ(got, want, len);
	}
	KT_EXPECT_EQ(sim::emac_tap_peer_wait(pid), 0);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	down(dev);
	sim::emac_tap_detach();
}

KTEST(bcmemac_tap, frames_the_host_sends_arrive_intact_at_a_packet_handler)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	handler h;
	KT_ASSERT_EQ(sim::emac_tap_attach(), 0);
	KT_ASSERT_EQ(up(dev), 0);
	u8 frames[4][1514];
	unsigned lens[4];
	for (unsigned i = 0; i < 4; i++) {
		lens[i] = make_frame(frames[i], SIZES[i], (u8)(0x80 + i));
		tohex(frames[i], lens[i], frame_hex[i]);
	}
	const char *args[] = { "send", sim::EMAC_TAP_NAME, frame_hex[0], frame_hex[1], frame_hex[2], frame_hex[3], nullptr };
	long pid = sim::emac_tap_peer_start(args);
	KT_ASSERT_GT(pid, 0);
	KT_EXPECT_EQ(sim::emac_tap_peer_wait(pid), 0);
	for (int tries = 0; tries < 100 && rx.count < 4; tries++)
		pass(10);
	KT_ASSERT_EQ(rx.count, 4);
	for (unsigned i = 0; i < 4; i++) {
		KT_EXPECT_EQ(rx.len[i], lens[i]);
		KT_EXPECT_EQ(rx.first[i], (u8)(0x80 + i));
	}
	KT_EXPECT_EQ(rx.last_len, lens[3]);
	KT_EXPECT_MEMEQ(rx.last, frames[3], lens[3]);
	KT_EXPECT_EQ(dev->stats.rx_errors, 0ul);
	down(dev);
	sim::emac_tap_detach();
}

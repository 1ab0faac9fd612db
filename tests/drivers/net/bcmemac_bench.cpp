/*
 * Frames through the MAC model with NAPI, each way: received frames put
 * on the ring in bursts and taken off by the poll up to a packet
 * handler, and sent frames handed to the driver and reclaimed by the
 * poll; frames per host processor second, and what one received frame
 * costs the guest in register accesses and polls.
 */
#include "tests/drivers/net/bcmemac_fixture.h"
#include <qarno/printk.h>
#include "sim/sim.h"

using namespace emactest;
using namespace bcmemac;

namespace {

constexpr int FRAMES = 100000, BURST = 64;

int polls;
int (*real_poll)(napi_context *, int);
int counting_poll(napi_context *n, int budget)
{
	polls++;
	return real_poll(n, budget);
}

/* Frames of 114 bytes put on the ring in bursts and polled up to the handler; the register accesses and polls it took. */
void receive(int frames, unsigned *accesses, int *poll_count)
{
	static u8 frame[128];
	unsigned n = make_frame(frame, 100, 0);
	u32 fcs = sim::emac_fcs(frame, n);
	memcpy(frame + n, &fcs, 4);
	bcmemac_devctrl *p = devctrl(bcmemac_get_device());
	real_poll = p->napi.poll;
	p->napi.poll = counting_poll;
	polls = 0;
	unsigned before = sim::emac_seen.accesses;
	for (int i = 0; i < frames; i += BURST) {
		for (int j = 0; j < BURST; j++)
			sim::emac_receive(frame, n + 4);
		/* The interrupt is taken as interrupts open; the poll runs as the software interrupt ends. */
		local_irq_enable();
		local_irq_disable();
	}
	p->napi.poll = real_poll;
	*accesses = sim::emac_seen.accesses - before;
	*poll_count = polls;
}

/* A fresh interface, up with its carrier. */
net_device *ready()
{
	net_device *dev = fresh();
	if (!dev || up(dev))
		return nullptr;
	pass(10);
	return dev;
}

} // namespace

KTEST(bench_emac, receive_with_napi)
{
	handler h;
	net_device *dev = ready();
	KT_ASSERT_NOT_NULL(dev);
	unsigned accesses;
	int poll_count;
	receive(FRAMES, &accesses, &poll_count);
	KT_EXPECT_EQ(rx.count, (FRAMES + BURST - 1) / BURST * BURST);
	kt_bench((unsigned long long)rx.count, "frames received");
	down(dev);
}

KTEST(bench_emac, guest_cost_per_received_frame)
{
	handler h;
	net_device *dev = ready();
	KT_ASSERT_NOT_NULL(dev);
	unsigned accesses;
	int poll_count;
	receive(BURST * 100, &accesses, &poll_count);
	KT_ASSERT_EQ(rx.count, BURST * 100);
	unsigned a = accesses * 100 / (unsigned)rx.count, q = (unsigned)poll_count * 1000 / (unsigned)rx.count;
	printk(KERN_INFO "bench: emac receive, bursts of %d: %u.%02u register accesses and %u.%03u polls per frame\n",
	       BURST, a / 100, a % 100, q / 1000, q % 1000);
	down(dev);
}

KTEST(bench_emac, transmit_with_napi)
{
	net_device *dev = ready();
	KT_ASSERT_NOT_NULL(dev);
	sim::emac_peer_discard(true);
	/* Each frame takes its time on a 100 Mb/s wire (preamble, gap and check sequence included). */
	constexpr u64 WIRE_NS = (14 + 100 + 4 + 20) * 80;
	local_irq_enable();
	for (int i = 0; i < FRAMES; i++) {
		KT_ASSERT_EQ(dev_queue_xmit(out_frame(dev, 100, (u8)i)), 0);
		sim::clock_advance(WIRE_NS);
	}
	local_irq_disable();
	pass(10);
	KT_EXPECT_EQ(sim::emac_peer_seen.captured, (unsigned)FRAMES);
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), 152);
	kt_bench(FRAMES, "frames sent");
	down(dev);
}

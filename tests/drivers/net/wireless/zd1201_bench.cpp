/*
 * Data frames through the ZD1201 driver and the adapter model on the
 * board's OHCI, each direction, per second of host processor time: 1000-
 * byte frames from the access point to the stack, and from the stack to
 * the access point (one frame in flight, as the driver has one buffer).
 */
#include <qarno/printk.h>
#include "tests/drivers/net/wireless/zd1201_fixture.h"

using namespace zdt;

namespace {

constexpr unsigned FRAMES = 4000, LEN = 1000;

} // namespace

KTEST(bench_zd1201, frames_received)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	catcher c(s.dev);
	static u8 f[LEN];
	frame(f, STA_MAC, AP_BSSID, LEN);
	unsigned sent = 0;
	for (int spins = 0; c.total < FRAMES && spins < 200000; spins++) {
		{
			guard<irqsave> g;
			while (sent < FRAMES && s.z->qcount < sim::ZD_QUEUE - 2 && sim::zd1201_model_send(s.z, f, LEN))
				sent++;
		}
		msleep(1);
	}
	KT_EXPECT_EQ(c.total, FRAMES);
	printk(KERN_INFO "bench: zd1201 %u frames of %u bytes received\n", c.total, LEN);
	kt_bench(c.total, "frames received");
}

KTEST(bench_zd1201, frames_sent)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	{
		guard<irqsave> g;
		s.z->wire = [](sim::zd1201_model *, const u8 *, unsigned) {};
	}
	static u8 f[LEN];
	frame(f, AP_BSSID, STA_MAC, LEN);
	unsigned start = s.z->frames_from_host;
	for (unsigned i = 0; i < FRAMES; i++) {
		while (netif_queue_stopped(s.dev))
			msleep(1);
		skbuff *skb = __netdev_alloc_skb(s.dev, LEN, GFP_KERNEL);
		memcpy(skb_put(skb, LEN), f, LEN);
		skb->dev = s.dev;
		dev_queue_xmit(skb);
	}
	for (int i = 0; i < 100 && s.z->frames_from_host - start < FRAMES; i++)
		msleep(1);
	unsigned n = s.z->frames_from_host - start;
	KT_EXPECT_EQ(n, FRAMES);
	printk(KERN_INFO "bench: zd1201 %u frames of %u bytes sent\n", n, LEN);
	kt_bench(n, "frames sent");
}

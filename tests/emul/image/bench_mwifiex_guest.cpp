/*
 * What one received data frame costs the emulated processor in the
 * mwifiex core, in guest instructions: from the bus driver's hand-up of
 * an RxPD-first buffer to a packet handler of the network core, once
 * directly and once through a block-ack agreement's reordering (frames
 * in order, so each is delivered as it comes).
 */
#include <qarno/math64.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"

using namespace mwdt;

namespace {

constexpr u32 FRAMES = 2000, NS_PER_INSN = 8;

/* Guest instructions per frame of FRAMES buffers of 1500 bytes handed up, their numbering from seq. */
u32 per_frame(rig &r, u16 seq)
{
	static skbuff *bufs[64];
	u64 total = 0;
	for (u32 done = 0; done < FRAMES; done += 64) {
		for (u32 i = 0; i < 64; i++) {
			rx_frame frame;
			frame.seq = u16(seq + done + i);
			frame.num = frame.seq;
			frame.payload = 1500 - ETH_HLEN;
			bufs[i] = rx_buf(frame);
		}
		u32 start = read_c0_count();
		for (u32 i = 0; i < 64; i++)
			mwifiex_handle_rx_packet(r.adapter, bufs[i]);
		total += read_c0_count() - start;
	}
	u64 ns = div_u64(total * 1000000000u, mips_hpt_frequency);
	return (u32)div_u64(ns, NS_PER_INSN * ((FRAMES + 63) / 64 * 64));
}

} // namespace

KTEST(bench_guest, an_mwifiex_received_frame)
{
	rig r;
	u32 direct = per_frame(r, 0);
	KT_EXPECT_EQ(rx.count, int((FRAMES + 63) / 64 * 64));
	/* The agreement starts where the peer says: no number was seen before it. */
	r.sta->rx_seq[0] = 0xFFFF;
	agree(r.sta, 0, 100);
	rx = {};
	u32 reordered = per_frame(r, 100);
	KT_EXPECT_EQ(rx.count, int((FRAMES + 63) / 64 * 64));
	printk(KERN_DEFAULT "bench: mwifiex received frame of 1500 bytes, bus hand-up to the network core: %u guest "
			    "instructions, %u through a block-ack reordering\n",
	       direct, reordered);
}

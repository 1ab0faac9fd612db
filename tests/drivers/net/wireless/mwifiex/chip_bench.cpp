/*
 * Data frames through the tests' mwifiex chip each way, per second of host
 * processor time: frames of 1000 bytes the network stack hands the station
 * interface, queued, scheduled and sent to the firmware model one TxPD
 * each; and frames the firmware hands up (RxPD first) to a packet handler
 * of the network core.
 */
#include "tests/drivers/net/wireless/mwifiex/data_chip_rig.h"

using namespace mwdt;

namespace {

constexpr unsigned FRAMES = 20000, BURST = 64;

} // namespace

KTEST(bench_mwifiex, frames_sent_through_the_chip)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	for (auto &a : c.sta->aggr_prio_tbl)
		a.amsdu = BA_STREAM_NOT_ALLOWED;
	u32 before = c.m->tx_total;
	for (unsigned i = 0; i < FRAMES; i += BURST) {
		for (unsigned j = 0; j < BURST; j++)
			mwifiex_queue_tx_pkt(c.sta, tx_buf(c.sta, AP, 1000, u16(i + j)));
		mwsim::settle(c.m);
	}
	unsigned sent = c.m->tx_total - before;
	KT_EXPECT_EQ(sent, (FRAMES + BURST - 1) / BURST * BURST);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
	kt_bench(sent, "frames sent");
}

KTEST(bench_mwifiex, frames_received_through_the_chip)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	static u8 frame[8 + 14 + 1000];
	unsigned len = snap_frame(frame, c.own(), AP, 1, 1000 - ETH_HLEN);
	for (unsigned i = 0; i < FRAMES; i += BURST) {
		for (unsigned j = 0; j < BURST; j++)
			mwsim::rx_data(c.m, MWIFIEX_BSS_TYPE_STA, 0, frame, len);
		mwsim::settle(c.m);
	}
	KT_EXPECT_EQ(unsigned(rx.count), (FRAMES + BURST - 1) / BURST * BURST);
	kt_bench(unsigned(rx.count), "frames received");
}

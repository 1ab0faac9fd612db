/*
 * The receive budgets: frame and poll counts that hold only where no tick
 * runs the receive interrupt between a test's frames, as on the simulated
 * machine's clock.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "sim/sim.h"
#include "tests/net/core/dev_rx_fixture.h"
#include "tests/net/test_nic.h"

using namespace rxt;

KTEST(net_rx, the_backlog_takes_1001_frames_and_a_run_delivers_its_budget)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	packet_type pt = {.type = htons(ETH_P_TEST), .func = count};
	pack_guard packs;
	packs.add(&pt);

	unsigned int dropped = softnet.dropped, squeeze = softnet.time_squeeze;
	int accepted = 0;
	for (int i = 0; i < 1001; i++)
		accepted += testnic::inject(n, testnic::rx_frame(n, ETH_P_TEST, 60)) == NET_RX_SUCCESS;
	KT_EXPECT_EQ(accepted, 1001);
	KT_EXPECT_EQ(testnic::inject(n, testnic::rx_frame(n, ETH_P_TEST, 60)), NET_RX_DROP);
	KT_EXPECT_EQ(softnet.dropped, dropped + 1);
	KT_EXPECT_EQ(n->dev->rx_dropped, 1);

	/* The backlog's weight of 64 divides the budget of 300 unevenly: a run stops after 320. */
	testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 320);
	KT_EXPECT_EQ(softnet.time_squeeze, squeeze + 1);
	while (!list_empty(&softnet.poll_list))
		testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 1001);
	KT_EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &softnet.backlog.state));
	KT_EXPECT_EQ(skb_queue_len(&softnet.input_pkt_queue), 0u);
	testnic::remove(n);
}

KTEST(net_rx, full_polls_take_turns_and_a_short_poll_completes)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.weight = 16;
	testnic::nic *a = testnic::add(cfg, true), *b = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	packet_type pt = {.type = htons(ETH_P_TEST), .func = count};
	pack_guard packs;
	packs.add(&pt);

	for (int i = 0; i < 40; i++)
		testnic::queue_rx(a, testnic::rx_frame(a, ETH_P_TEST, 60));
	for (int i = 0; i < 20; i++)
		testnic::queue_rx(b, testnic::rx_frame(b, ETH_P_TEST, 60));
	/* a 16, b 16, a 16, b 4 (done), a 8 (done). */
	testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 60);
	KT_EXPECT_EQ(a->polls, 3);
	KT_EXPECT_EQ(b->polls, 2);
	KT_EXPECT_TRUE(list_empty(&softnet.poll_list));
	KT_EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &a->napi.state));

	/* Enough to outlast the budget: each full poll moves behind the other. */
	unsigned int squeeze = softnet.time_squeeze;
	for (int i = 0; i < 400; i++) {
		testnic::queue_rx(a, testnic::rx_frame(a, ETH_P_TEST, 60));
		testnic::queue_rx(b, testnic::rx_frame(b, ETH_P_TEST, 60));
	}
	ndelivered = 0;
	testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 19 * 16);
	KT_EXPECT_EQ(softnet.time_squeeze, squeeze + 1);
	KT_EXPECT_EQ(a->polls - 3, 10);
	KT_EXPECT_EQ(b->polls - 2, 9);
	while (!list_empty(&softnet.poll_list))
		testnic::run_rx();
	testnic::remove(a);
	testnic::remove(b);
}

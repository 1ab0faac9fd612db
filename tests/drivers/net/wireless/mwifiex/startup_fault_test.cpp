/*
 * mwifiex firmware that fails: a command never answered (the 10 s timer on
 * the virtual clock), start-up commands refused or lost, an image the chip
 * refuses; and removal after a failed start leaving nothing behind.
 * Hosted only: the waits are virtual seconds and the wrapped allocators
 * count the objects held.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/sim.h"
#include "tests/drivers/net/wireless/mwifiex/chip_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

using mwt::chip;

KTEST(mwifiex_fault, lost_response_times_out_and_resets_the_card)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	c.m->sw.timeout_cmd = MW_CMD_802_11_MAC_ADDRESS;
	u64 mark = ring_mark();
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_802_11_MAC_ADDRESS, MW_ACT_GET, 0, nullptr), MWIFIEX_ETIMEDOUT);
	KT_EXPECT_GE(jiffies - t0, msecs_to_jiffies(10000));
	KT_EXPECT_LT(jiffies - t0, msecs_to_jiffies(11000));
	KT_EXPECT_EQ(c.m->resets, 1u);
	KT_EXPECT_EQ(c.a()->dbg.timeout_cmd_id, MW_CMD_802_11_MAC_ADDRESS);
	KT_EXPECT_EQ(c.a()->dbg.num_cmd_timeout, 1u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "mwifiex_cmd_timeout_func: Timeout cmd id ("));
	KT_EXPECT_TRUE(ring_logged_since(mark, ") = 0x4d, act = "));
	KT_EXPECT_TRUE(ring_logged_since(mark, "num_cmd_timeout = 1\n"));
	KT_EXPECT_EQ(c.a()->curr_cmd, nullptr);
	/* The late answer finds no command: reported, and the next command goes through. */
	c.m->sw.timeout_cmd = 0;
	c.m->cmd_outstanding = false;
	u8 late[16] = { 0x4d, 0x80, 16, 0 };
	skbuff *skb = alloc_skb(sizeof(late), GFP_KERNEL);
	KT_ASSERT_NOT_NULL(skb);
	memcpy(skb_put(skb, sizeof(late)), late, sizeof(late));
	mwsim::deliver(c.m, 1, skb);
	c.settle();
	KT_EXPECT_TRUE(ring_logged_since(mark, "CMD_RESP: NULL curr_cmd, 0x804d\n"));
	KT_EXPECT_EQ(mwifiex_send_cmd_sync(c.p(0), MW_CMD_802_11_MAC_ADDRESS, MW_ACT_GET, 0, nullptr), 0);
}

/* A start-up command that fails or is lost ends the start: no hang, no interfaces, hw_status initialising. */
KTEST(mwifiex_fault, start_up_command_refused_or_lost)
{
	struct {
		u16 error_cmd, timeout_cmd, short_cmd;
		const char *text;
	} rows[] = {
		{ MW_CMD_GET_HW_SPEC, 0, 0, "mwifiex_process_cmdresp: cmd 0x3 failed during initialization\n" },
		{ 0, MW_CMD_FUNC_INIT, 0, "Timeout cmd id" },
		/* A good result with a body too short to read fails the handler: the start-up issuer is told. */
		{ 0, 0, MW_CMD_GET_HW_SPEC, "mwifiex_process_cmdresp: cmd 0x3 failed during initialization\n" },
	};
	for (auto &r : rows) {
		chip c;
		c.m->sw.error_cmd = r.error_cmd;
		c.m->sw.timeout_cmd = r.timeout_cmd;
		c.m->sw.short_resp_cmd = r.short_cmd;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(mwsim::add(c.m), 0);
		KT_EXPECT_EQ(mwsim::wait_ready(c.m, 15000), -1);
		KT_ASSERT_NOT_NULL(c.a());
		KT_EXPECT_EQ(c.a()->hw_status, MWIFIEX_HW_STATUS_INITIALIZING);
		KT_EXPECT_TRUE(ring_logged_since(mark, r.text));
		KT_EXPECT_NULL(c.a()->wiphy);
		KT_EXPECT_NULL(c.p(0)->netdev);
	}
}

/* The firmware download: already running skips it; another function downloading polls 1000 times. */
KTEST(mwifiex_fault, download_choices)
{
	{
		mwsim::config cfg;
		cfg.fw_already_running = true;
		chip c(cfg);
		u64 mark = ring_mark();
		KT_ASSERT_TRUE(c.start());
		KT_EXPECT_FALSE(c.m->fw_loaded);
		KT_EXPECT_TRUE(ring_logged_since(mark, "WLAN FW already running! Skip FW dnld\n"));
		KT_EXPECT_EQ(c.a()->hw_status, MWIFIEX_HW_STATUS_READY);
	}
	{
		mwsim::config cfg;
		cfg.winner = false;
		chip c(cfg);
		u64 mark = ring_mark();
		KT_ASSERT_TRUE(c.start());
		KT_EXPECT_EQ(c.m->fw_len, 0u);
		KT_EXPECT_EQ(c.m->last_poll_num, 1000u);
		KT_EXPECT_TRUE(ring_logged_since(mark, "FW already running! Skip FW dnld\n"));
	}
	{
		mwsim::config cfg;
		cfg.polls_to_ready = 101;
		chip c(cfg);
		u64 mark = ring_mark();
		KT_ASSERT_TRUE(c.start());
		KT_EXPECT_TRUE(ring_logged_since(mark, "FW failed to be active in time\n"));
		KT_EXPECT_EQ(c.m->cmd_total, 0u);
	}
	{
		chip c;
		c.m->sw.reject_image = true;
		u64 mark = ring_mark();
		KT_ASSERT_TRUE(c.start());
		KT_EXPECT_TRUE(ring_logged_since(mark, "prog_fw failed ret=0x"));
		KT_EXPECT_FALSE(ring_logged_since(mark, "WLAN FW is active\n"));
		KT_EXPECT_EQ(c.m->cmd_total, 0u);
	}
}

/* Removal after a start that failed frees the adapter, its work queue and records, and unregisters the bus device once. */
KTEST(mwifiex_fault, removal_after_a_failed_start_frees_everything)
{
	mwsim::put_firmware_file(mwsim::config().fw_name);
	struct {
		bool reject_image;
		u16 error_cmd;
	} rows[] = { { true, 0 }, { false, MW_CMD_GET_HW_SPEC }, { false, 0 } };
	testnic::irqs_on irqs;
	for (auto &r : rows) {
		mwsim::model *m = mwsim::create();
		KT_ASSERT_NOT_NULL(m);
		m->sw.reject_image = r.reject_image;
		m->sw.error_cmd = r.error_cmd;
		int before = allocfault::settled_objects();
		KT_ASSERT_EQ(mwsim::add(m), 0);
		mwsim::wait_ready(m, 3000);
		mwsim::remove(m);
		KT_EXPECT_EQ(m->unregistered, 1u);
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		mwsim::destroy(m);
	}
}

/* Adding a card with each of its allocations failing in turn: -1 and nothing held, or a card that removes cleanly. */
KTEST(mwifiex_fault, add_card_allocation_sweep)
{
	mwsim::put_firmware_file(mwsim::config().fw_name);
	testnic::irqs_on irqs;
	int failures = 0;
	for (int n = 1; n < 64; n++) {
		int before = allocfault::settled_objects();
		mwsim::model *m = mwsim::create();
		KT_ASSERT_NOT_NULL(m);
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int ret = mwsim::add(m);
		allocfault::fail_at = 0;
		int made = allocfault::allocations;
		if (ret) {
			failures++;
			KT_EXPECT_EQ(ret, -1);
			KT_EXPECT_EQ(m->unregistered, m->registered);
		} else {
			mwsim::wait_ready(m, 3000);
			mwsim::remove(m);
		}
		mwsim::destroy(m);
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		if (!ret && made < n)
			break;
	}
	KT_EXPECT_GT(failures, 3);
}

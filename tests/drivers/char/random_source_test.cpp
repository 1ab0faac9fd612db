/*
 * The entropy sources: timing samples credited by their differences,
 * input events, and interrupts gathered in the fast pool and spilled every
 * 64. Interrupts stay off throughout, so the tick count stands still.
 */
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/random.h>
#include "drivers/char/random_pool.h"

namespace {

/* Interrupts off and the pools' counters put back at the end. */
struct quiet_pools {
	entropy_pool *pools[2] = { &input_pool, &nonblocking_pool };
	s32 bits[2], credited[2];
	unsigned init[2];
	unsigned long flags = local_irq_save();
	quiet_pools()
	{
		for (int i = 0; i < 2; i++) {
			bits[i] = pools[i]->entropy_bits;
			credited[i] = pools[i]->credited_bits;
			init[i] = pools[i]->initialized;
		}
	}
	~quiet_pools()
	{
		for (int i = 0; i < 2; i++) {
			pools[i]->entropy_bits = bits[i];
			pools[i]->credited_bits = credited[i];
			pools[i]->initialized = init[i];
		}
		local_irq_restore(flags);
	}
};

} // namespace

KTEST(random_source, timing_is_credited_by_the_smallest_difference)
{
	quiet_pools q;
	long now = (long)jiffies;
	struct tcase {
		long ago, last_delta, last_delta2;
		int credit;
	} cases[] = {
		{ 100, 60, 10, 4 },    /* 100, 40, 30: 15 has 4 bits */
		{ 5000, 0, 0, 11 },    /* 2500 has 12 bits: capped */
		{ 10, 50, -100, 3 },   /* 10, -40, 60: 5 has 3 bits */
		{ 0, 0, 0, 0 },        /* the same tick again */
		{ 7, 7, 0, 0 },        /* a regular interval: the second difference is 0 */
		{ -3, 0, 0, 1 },       /* differences taken by their size: 3, 3, 3 */
	};
	for (const tcase &c : cases) {
		timer_rand_state st = { now - c.ago, c.last_delta, c.last_delta2, 0 };
		input_pool.entropy_bits = 0;
		u32 at = input_pool.add_index;
		add_timer_randomness(&st, 0x123);
		KT_EXPECT_EQ(input_pool.entropy_bits, c.credit);
		KT_EXPECT_EQ(input_pool.add_index, (at - 12) & 127);
		KT_EXPECT_EQ(st.last_time, now);
		KT_EXPECT_EQ(st.last_delta, c.ago);
		KT_EXPECT_EQ(st.last_delta2, c.ago - c.last_delta);
	}
	/* A state that does not count is mixed in without credit. */
	timer_rand_state quiet = { now - 5000, 0, 0, 1 };
	input_pool.entropy_bits = 0;
	u32 at = input_pool.add_index;
	add_timer_randomness(&quiet, 1);
	KT_EXPECT_EQ(input_pool.entropy_bits, 0);
	KT_EXPECT_EQ(input_pool.add_index, (at - 12) & 127);
	KT_EXPECT_EQ(quiet.last_time, now - 5000);

	/* Above 3584 bits only one sample in 4096 goes in. */
	input_pool.entropy_bits = 3585;
	int mixed = 0;
	for (int i = 0; i < 4096; i++) {
		at = input_pool.add_index;
		add_timer_randomness(&quiet, 1);
		mixed += input_pool.add_index != at;
	}
	KT_EXPECT_EQ(mixed, 1);
}

KTEST(random_source, an_input_event_repeating_its_value_adds_nothing)
{
	quiet_pools q;
	input_pool.entropy_bits = 0;
	add_input_randomness(1, 30, 0x55);
	u32 at = input_pool.add_index;
	add_input_randomness(1, 30, 0x55);
	add_input_randomness(2, 31, 0x55);
	KT_EXPECT_EQ(input_pool.add_index, at);
	add_input_randomness(1, 30, 0x56);
	KT_EXPECT_EQ(input_pool.add_index, (at - 12) & 127);
	/* Only the low byte is remembered. */
	add_input_randomness(1, 30, 0x156);
	KT_EXPECT_EQ(input_pool.add_index, (at - 24) & 127);
	add_input_randomness(1, 30, 0x56);
	KT_EXPECT_EQ(input_pool.add_index, (at - 24) & 127);
}

KTEST(random_source, interrupts_spill_every_64_and_timer_runs_count_once)
{
	quiet_pools q;
	/* Until the non-blocking pool is initialised the spills go there. */
	nonblocking_pool.initialized = 0;
	nonblocking_pool.credited_bits = 0;
	u32 at = nonblocking_pool.add_index;
	int calls = 0;
	while (nonblocking_pool.add_index == at && calls < 65) {
		add_interrupt_randomness(7, 0);
		calls++;
	}
	KT_ASSERT_LE(calls, 64);
	KT_EXPECT_EQ(nonblocking_pool.add_index, (at - 16) & 31);

	nonblocking_pool.initialized = 1;
	struct burst {
		int flags;
		int credit;
	} bursts[] = { { 0, 1 }, { (int)IRQF_TIMER, 1 }, { (int)IRQF_TIMER, 0 }, { (int)IRQF_TIMER, 0 },
		       { 0, 1 }, { (int)IRQF_TIMER, 1 } };
	for (const burst &b : bursts) {
		input_pool.entropy_bits = 0;
		at = input_pool.add_index;
		for (int i = 0; i < 63; i++)
			add_interrupt_randomness(7, b.flags);
		KT_EXPECT_EQ(input_pool.add_index, at);
		add_interrupt_randomness(7, b.flags);
		KT_EXPECT_EQ(input_pool.add_index, (at - 16) & 127);
		KT_EXPECT_EQ(input_pool.entropy_bits, b.credit);
	}
}

KTEST(random_source, device_bytes_go_into_two_pools_without_credit)
{
	quiet_pools q;
	input_pool.entropy_bits = nonblocking_pool.entropy_bits = 0;
	u32 in = input_pool.add_index, nb = nonblocking_pool.add_index, bl = blocking_pool.add_index;
	add_device_randomness("serial 1234", 11);
	KT_EXPECT_EQ(input_pool.add_index, (in - 15) & 127);
	KT_EXPECT_EQ(nonblocking_pool.add_index, (nb - 15) & 31);
	KT_EXPECT_EQ(blocking_pool.add_index, bl);
	KT_EXPECT_EQ(input_pool.entropy_bits + nonblocking_pool.entropy_bits, 0);
}

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "drivers/media/rc/rc-core-priv.h"
#include "tests/kernel/time/tick_fixture.h"
#include "rc_fixture.h"

using inrec::rec;

KTEST_AT(KT_STAGE_MOUNTS, ir_raw, stores_edges_filter_and_idle)
{
	inrec::attached a;
	rct::receiver r("rc-empty", RC_DRIVER_IR_RAW);
	KT_ASSERT_EQ(r.err, 0);
	ir_raw_event_ctrl *raw = r.dev->raw;
	/* Keep the thread from taking the events: look at the queue itself. */
	auto queued = [&](unsigned i) { return raw->fifo[(raw->tail + i) % IR_RAW_FIFO_EVENTS]; };
	unsigned base = raw->head;

	/* The first edge starts a sequence with a reset and no duration. */
	KT_EXPECT_EQ(ir_raw_event_store_edge(r.dev, IR_PULSE), 0);
	KT_EXPECT_EQ(raw->head - base, 1u);
	KT_EXPECT_EQ(raw->fifo[base % IR_RAW_FIFO_EVENTS].flags, (u32)IR_RAW_RESET);
	KT_EXPECT_EQ(raw->last_type, (unsigned)(IR_PULSE | IR_START_EVENT));
	(void)queued;
	/* A repeat delay of 5 s (5e9 ns, past 32 bits): an edge 1 s later still continues the sequence. */
	r.dev->input_dev->rep[REP_DELAY] = 5000;
	tickt::spin_until(get_jiffies_64() + msecs_to_jiffies(1000));
	base = raw->head;
	KT_EXPECT_EQ(ir_raw_event_store_edge(r.dev, IR_SPACE), 0);
	KT_ASSERT_EQ(raw->head - base, 1u);
	KT_EXPECT_EQ(raw->fifo[base % IR_RAW_FIFO_EVENTS].flags, (u32)IR_RAW_PULSE);
	KT_EXPECT_GE(raw->fifo[base % IR_RAW_FIFO_EVENTS].duration, 999000000u);
	r.dev->input_dev->rep[REP_DELAY] = 500;

	/* Two pulses in a row become one; a space then stores the merged pulse. */
	r.dev->timeout = 10000000;
	base = raw->head;
	ir_raw_event p = ir_pulse(500000), s = ir_space(600000), long_s = ir_space(20000000);
	KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &p), 1);
	KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &p), 1);
	KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &s), 1);
	KT_EXPECT_EQ(raw->head - base, 1u);
	KT_EXPECT_EQ(raw->fifo[base % IR_RAW_FIFO_EVENTS].duration, 1000000u);
	KT_EXPECT_TRUE(raw->fifo[base % IR_RAW_FIFO_EVENTS].pulse());
	/* A space past the timeout goes idle and stores the space marked as timeout. */
	KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &long_s), 1);
	KT_EXPECT_TRUE(r.dev->idle);
	KT_EXPECT_EQ(raw->head - base, 2u);
	const ir_raw_event &t = raw->fifo[(base + 1) % IR_RAW_FIFO_EVENTS];
	KT_EXPECT_EQ(t.duration, 20600000u);
	KT_EXPECT_EQ(t.flags, (u32)IR_RAW_TIMEOUT);
	/* While idle spaces are ignored; a pulse wakes it. */
	KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &s), 0);
	KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &p), 1);
	KT_EXPECT_FALSE(r.dev->idle);

	/* A full queue refuses the event. */
	unsigned stored = 0;
	int res = 0;
	while (!(res = ir_raw_event_store(r.dev, &p)))
		stored++;
	KT_EXPECT_EQ(res, -ENOMEM);
	KT_EXPECT_EQ(raw->head - raw->tail, IR_RAW_FIFO_EVENTS);
	KT_EXPECT_LE(stored, IR_RAW_FIFO_EVENTS);
	/* 8192 bytes of 13-byte records: a 12-byte event behind its length byte. */
	KT_EXPECT_EQ(raw->head - raw->tail, 630u);
}

namespace {

unsigned registered, unregistered, decoded;
int count_register(rc_dev *) { return ++registered, 0; }
int count_unregister(rc_dev *) { return ++unregistered, 0; }
int count_decode(rc_dev *, ir_raw_event) { return ++decoded, 0; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, ir_raw, a_decoder_registered_later_meets_the_receivers)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	rct::receiver r("rc-empty", RC_DRIVER_IR_RAW);
	KT_ASSERT_EQ(r.err, 0);
	static ir_raw_handler keyboard = {
		LIST_HEAD_INIT(keyboard.list), rc_bit(RC_TYPE_MCE_KBD), count_decode, count_register, count_unregister,
	};
	/* The image registers no decoder: a raw receiver has no protocol until one comes. */
	KT_EXPECT_STREQ(r.protocols(), "\n");
	KT_EXPECT_EQ(ir_raw_handler_register(&keyboard), 0);
	KT_EXPECT_EQ(registered, 1u);
	KT_EXPECT_STREQ(r.protocols(), "[mce_kbd]\n");
	ir_raw_event p = ir_pulse(1000);
	ir_raw_event_store(r.dev, &p);
	ir_raw_event_handle(r.dev);
	msleep(10);
	KT_EXPECT_EQ(decoded, 1u);
	ir_raw_handler_unregister(&keyboard);
	KT_EXPECT_EQ(unregistered, 1u);
	KT_EXPECT_STREQ(r.protocols(), "\n");
}

KTEST_AT(KT_STAGE_MOUNTS, ir_raw, a_receiver_going_away_decodes_nothing_more)
{
	inrec::attached a;
	rct::receiver r("rc-empty", RC_DRIVER_IR_RAW);
	KT_ASSERT_EQ(r.err, 0);
	static ir_raw_handler counter = {
		LIST_HEAD_INIT(counter.list), rc_bit(RC_TYPE_MCE_KBD), count_decode, nullptr, count_unregister,
	};
	KT_ASSERT_EQ(ir_raw_handler_register(&counter), 0);
	decoded = unregistered = 0;
	/* The thread asleep on an empty queue; then events queued without waking it, so the stop wakes it. */
	msleep(10);
	ir_raw_event p = ir_pulse(1000);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(ir_raw_event_store(r.dev, &p), 0);
	rc_unregister_device(r.dev);
	r.dev = nullptr;
	KT_EXPECT_EQ(decoded, 0u);
	KT_EXPECT_EQ(unregistered, 1u);
	ir_raw_handler_unregister(&counter);
}

/*
 * Event-device transfers that fault partway: what was copied before the
 * fault is the result, and nothing read is lost. Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include "sim/usermem.h"
#include "tests/drivers/input/evdev_fixture.h"

using namespace inputt;
using namespace evdevt;

namespace {

constexpr unsigned long UBASE = 0x10000000;
struct input_event backing[4];

struct window {
	explicit window(unsigned long fault) { usermem_map(UBASE, backing, sizeof(backing), fault); }
	~window() { usermem_reset(); }
};

} // namespace

KTEST(input_evdev_fault, a_read_that_faults_returns_what_it_copied_and_keeps_the_rest)
{
	chardevt::nodes t;
	test_device d(1ul << EV_KEY);
	__set_bit(KEY_A, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	client c(t, d.dev);
	d.event(EV_KEY, KEY_A, 1);
	d.sync();
	{
		window w(UBASE + 16);
		KT_EXPECT_EQ(c.read((void *)UBASE, 32), 16);
		KT_EXPECT_EQ(backing[0].code, KEY_A);
		KT_EXPECT_EQ(c.read((void *)(UBASE + 16), 16), -EFAULT);
	}
	struct input_event rest[2];
	KT_ASSERT_EQ(c.read(rest, sizeof(rest)), 16);
	KT_EXPECT_EQ(rest[0].type, EV_SYN);
	KT_EXPECT_EQ(rest[0].code, SYN_REPORT);
}

KTEST(input_evdev_fault, a_write_that_faults_counts_the_records_it_injected)
{
	chardevt::nodes t;
	test_device d(1ul << EV_KEY);
	__set_bit(KEY_A, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	client c(t, d.dev);
	backing[0] = { 0, 0, EV_KEY, KEY_A, 1 };
	window w(UBASE + 16);
	KT_EXPECT_EQ(c.write((void *)UBASE, 48), 16);
	KT_EXPECT_TRUE(test_bit(KEY_A, d.dev->key));
	KT_EXPECT_EQ(c.write((void *)(UBASE + 16), 16), -EFAULT);
}

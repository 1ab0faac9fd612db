/*
 * Mouse-device reads into user memory that faults partway: the bytes
 * copied before the fault are the result and the rest of the reply stays
 * to be read. Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include "sim/usermem.h"
#include "tests/drivers/input/evdev_fixture.h"

using namespace inputt;

namespace {

constexpr unsigned long UBASE = 0x10000000;
u8 backing[8];

} // namespace

KTEST(input_mousedev_fault, a_read_that_faults_keeps_the_reply_bytes_it_did_not_copy)
{
	chardevt::nodes t;
	test_device m(1ul << EV_KEY | 1ul << EV_REL);
	__set_bit(BTN_LEFT, m.dev->keybit);
	__set_bit(REL_X, m.dev->relbit);
	__set_bit(REL_Y, m.dev->relbit);
	KT_ASSERT_EQ(m.reg(), 0);
	evdevt::client c(t.open(INPUT_MAJOR, (unsigned)evdevt::mouse_minor(m.dev), O_RDWR | O_NONBLOCK));
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.write("\xe9", 1), 1); /* status: fa 60 03 c8 */
	{
		usermem_map(UBASE, backing, sizeof(backing), UBASE + 4);
		KT_EXPECT_EQ(c.read((void *)(UBASE + 4), 4), -EFAULT);
		KT_EXPECT_EQ(c.read((void *)(UBASE + 2), 4), 2); /* up to the fault */
		usermem_reset();
	}
	KT_EXPECT_EQ(backing[2], 0xfa);
	KT_EXPECT_EQ(backing[3], 0x60);
	u8 rest[4] = {};
	KT_ASSERT_EQ(c.read(rest, sizeof(rest)), 2);
	KT_EXPECT_EQ(rest[0], 0x03);
	KT_EXPECT_EQ(rest[1], 0xc8);
}

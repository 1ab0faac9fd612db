/*
 * The input path measured on the emulated processor: a key event and its
 * report written to /dev/uinput and read back whole from the device's
 * event device, through the VFS, in guest instructions per packet.
 */
#include <qarno/input.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/uinput.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/drivers/input/evdev_fixture.h"

KTEST(bench_guest, a_key_packet_from_a_uinput_write_to_an_event_device_read)
{
	constexpr u32 ROUNDS = 500, NS_PER_INSN = 8;
	chardevt::nodes t;
	evdevt::client u(t.open(10, UINPUT_MINOR, O_RDWR));
	KT_ASSERT_TRUE(u.ok());
	static uinput_user_dev desc;
	strlcpy(desc.name, "bench keyboard", sizeof(desc.name));
	KT_ASSERT_EQ(u.ioctl(UI_SET_EVBIT, EV_KEY), 0);
	KT_ASSERT_EQ(u.ioctl(UI_SET_KEYBIT, KEY_A), 0);
	KT_ASSERT_EQ(u.write(&desc, sizeof(desc)), (long)sizeof(desc));
	KT_ASSERT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), 0);
	input_dev *dev = *static_cast<input_dev **>(u.f->private_data);
	evdevt::client e(t, dev, O_RDONLY);
	KT_ASSERT_TRUE(e.ok());

	struct input_event ev[2] = { { 0, 0, EV_KEY, KEY_A, 0 }, { 0, 0, EV_SYN, SYN_REPORT, 0 } }, got[2];
	u32 whole = 0;
	u32 start = read_c0_count();
	for (u32 i = 0; i < ROUNDS; i++) {
		ev[0].value = !(i & 1);
		u.write(&ev[0], sizeof(ev[0]));
		u.write(&ev[1], sizeof(ev[1]));
		whole += e.read(got, sizeof(got)) == (long)sizeof(got);
	}
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(whole, ROUNDS);
	u64 ns = div_u64((u64)delta * 1000000000u, mips_hpt_frequency);
	printk(KERN_DEFAULT "bench: %u guest instructions per key packet from a uinput write to an event-device read\n",
	       (u32)div_u64(ns, NS_PER_INSN * ROUNDS));
}

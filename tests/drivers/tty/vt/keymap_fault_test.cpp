/*
 * The keymap-entry request with its allocation failing: only a missing
 * map needs memory, and a failure leaves the tables as they were.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "drivers/tty/vt/keymap.h"
#include "tests/drivers/tty/vt/kbd_fixture.h"
#include "tests/kernel/alloc_fault.h"

KTEST(kbd_ioctl_fault, only_a_missing_keymap_needs_memory)
{
	kbdt::kbd_console c;
	kbentry in_plain = { 0, 20, 0x0061 }, in_missing = { 3, 16, 0x0061 };
	allocfault::fail_at = 1;
	allocfault::fail_run = 1000;
	allocfault::allocations = 0;
	int plain = vt_do_kdsk_ioctl(KDSKBENT, &in_plain, 1, 0);
	int missing = vt_do_kdsk_ioctl(KDSKBENT, &in_missing, 1, 0);
	allocfault::fail_at = 0;
	allocfault::fail_run = 0;
	KT_EXPECT_EQ(plain, 0);
	KT_EXPECT_EQ(U(key_maps[0][20]), 0x0061);
	KT_EXPECT_EQ(missing, -ENOMEM);
	KT_EXPECT_NULL(key_maps[3]);
	KT_EXPECT_EQ(keymap_count, 7u);
	key_maps[0][20] = K(KT_LETTER, 't');
}

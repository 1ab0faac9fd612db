/*
 * The registry of display back-ends: slots, refusals, the "vtcon%i"
 * devices with their files, and binding consoles by take-over.
 */
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/vt_kern.h>
#include "drivers/tty/vt/vc_life.h"
#include "tests/drivers/tty/vt/sized_consw.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

char text[64];
const char *sys_text(const char *path)
{
	long n = sysfst::read_file(path, text, sizeof(text));
	if (n < 0)
		snprintf(text, sizeof(text), "error %ld", n);
	return text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, vt_con_driver, the_boot_back_end_holds_slot_0_and_serves_every_console)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0L);
	KT_EXPECT_EQ(registered_con_driver[0].con, &dummy_con);
	KT_EXPECT_EQ(registered_con_driver[0].flag, (unsigned)CON_DRIVER_FLAG_INIT | CON_DRIVER_FLAG_ATTR);
	KT_EXPECT_EQ(registered_con_driver[0].last, 62);
	KT_EXPECT_EQ(con_driver_map[62], &dummy_con);
	KT_EXPECT_STREQ(sys_text("/sys/class/vtconsole/vtcon0/name"), "(S) dummy device\n");
	KT_EXPECT_STREQ(sys_text("/sys/class/vtconsole/vtcon0/bind"), "1\n");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/vtconsole/vtcon0/bind"), 0644);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/vtconsole/vtcon0/name"), 0444);

	/* Boot-time and bound: neither may go. */
	KT_EXPECT_EQ(unregister_con_driver(&dummy_con), -ENODEV);
	console_lock();
	const consw *saved[MAX_NR_CONSOLES];
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		saved[i] = con_driver_map[i], con_driver_map[i] = nullptr;
	KT_EXPECT_FALSE(con_is_bound(&dummy_con));
	KT_EXPECT_EQ(do_unregister_con_driver(&dummy_con), -ENODEV);
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		con_driver_map[i] = saved[i];
	console_unlock();
	KT_EXPECT_EQ(registered_con_driver[0].con, &dummy_con);
}

KTEST_AT(KT_STAGE_MOUNTS, vt_con_driver, a_registered_back_end_shows_its_files_and_goes_when_unbound)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0L);
	static consw t;
	t = sizedt::make();
	KT_ASSERT_EQ(register_con_driver(&t, 0, 62), 0);
	KT_EXPECT_EQ(register_con_driver(&t, 0, 62), -EBUSY);
	KT_EXPECT_EQ(registered_con_driver[1].con, &t);
	KT_EXPECT_STREQ(sys_text("/sys/class/vtconsole/vtcon1/name"), "(M) test device\n");
	KT_EXPECT_STREQ(sys_text("/sys/class/vtconsole/vtcon1/bind"), "0\n");
	/* A write is taken whole and binds nothing. */
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/vtconsole/vtcon1/bind", "1"), 1L);
	KT_EXPECT_STREQ(sys_text("/sys/class/vtconsole/vtcon1/bind"), "0\n");
	KT_EXPECT_FALSE(con_is_bound(&t));

	KT_EXPECT_EQ(unregister_con_driver(&t), 0);
	KT_EXPECT_NULL(registered_con_driver[1].con);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/vtconsole/vtcon1"), -ENOENT);
	KT_EXPECT_EQ(unregister_con_driver(&t), -ENODEV);
}

KTEST_AT(KT_STAGE_MOUNTS, vt_con_driver, sixteen_slots_then_einval_and_a_startup_without_text_registers_nothing)
{
	static consw many[MAX_NR_CON_DRIVER];
	for (auto &c : many)
		c = sizedt::make();
	for (int i = 1; i < MAX_NR_CON_DRIVER; i++)
		KT_EXPECT_EQ(register_con_driver(&many[i], 0, 62), 0);
	KT_EXPECT_EQ(register_con_driver(&many[0], 0, 62), -EINVAL);
	for (int i = 1; i < MAX_NR_CON_DRIVER; i++)
		KT_EXPECT_EQ(unregister_con_driver(&many[i]), 0);

	static consw silent;
	silent = sizedt::make();
	silent.con_startup = [] () -> const char * { return nullptr; };
	KT_EXPECT_EQ(register_con_driver(&silent, 0, 62), 0);
	for (auto &slot : registered_con_driver)
		KT_EXPECT_NE(slot.con, &silent);
}

KTEST_AT(KT_STAGE_MOUNTS, vt_con_driver, take_over_rebinds_a_registered_back_end_and_says_so)
{
	static consw t;
	t = sizedt::make();
	/* A mono display: the cells' colour attributes are rewritten, their glyphs kept. */
	t.con_init = [](vc_record *vc, int init) {
		sizedt::init(vc, init);
		vc->can_do_color = 0;
	};
	console_lock();
	KT_ASSERT_EQ(vc_allocate(8), 0);
	vc_record *vc = vc_cons[8].d;
	vc->screenbuf[0] = 0x1f00 | 'Q';
	console_unlock();
	KT_ASSERT_EQ(register_con_driver(&t, 0, 62), 0);
	KT_ASSERT_EQ(*vc->uni_pagedir_loc, dflt);
	unsigned long refs = dflt->refcount;

	u64 mark = ring_mark();
	KT_EXPECT_EQ(take_over_console(&t, 8, 9, 0), 0);
	/* The map the new back-end does not keep is given back, not leaked. */
	KT_EXPECT_EQ(dflt->refcount, refs - 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Console: switching consoles 9-10 to mono test device 80x25\n"));
	KT_EXPECT_EQ(vc->screenbuf[0], (vc->erase_char & 0xff00) | 'Q');
	KT_EXPECT_NE(vc->erase_char & 0xff00, 0x1f00);
	KT_EXPECT_EQ(con_driver_map[8], &t);
	KT_EXPECT_EQ(con_driver_map[9], &t);
	KT_EXPECT_EQ(con_driver_map[10], &dummy_con);
	KT_EXPECT_EQ(vc_cons[8].d->sw, &t);
	KT_EXPECT_TRUE(con_is_bound(&t));
	KT_EXPECT_EQ(unregister_con_driver(&t), -ENODEV);

	/* No allocated console in the range: only the description. */
	mark = ring_mark();
	KT_EXPECT_EQ(take_over_console(&t, 20, 21, 0), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Console: switching consoles 21-22 to test device\n"));

	mark = ring_mark();
	KT_EXPECT_EQ(take_over_console(&dummy_con, 8, 21, 0), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Console: switching consoles 9-22 to colour dummy device 80x25\n"));
	KT_EXPECT_EQ(vc_cons[8].d->sw, &dummy_con);
	KT_EXPECT_EQ(unregister_con_driver(&t), 0);

	/* A range past the console table is cut to it, not bound beyond it. */
	KT_ASSERT_EQ(register_con_driver(&t, -5, 99), 0);
	KT_EXPECT_EQ(registered_con_driver[1].first, 0);
	KT_EXPECT_EQ(registered_con_driver[1].last, 62);
	mark = ring_mark();
	KT_EXPECT_EQ(take_over_console(&t, 50, 99, 0), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Console: switching consoles 51-63 to "));
	KT_EXPECT_EQ(con_driver_map[62], &t);
	KT_EXPECT_EQ(take_over_console(&dummy_con, 50, 62, 0), 0);
	KT_EXPECT_EQ(unregister_con_driver(&t), 0);
	console_lock();
	vc_deallocate(8);
	console_unlock();
}

/* A back-end in a module registers, takes consoles over, resizes them and gives them up. */
KTEST(vt_con_driver, the_back_end_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(register_con_driver),	 OFFERED(do_register_con_driver), OFFERED(unregister_con_driver),
		OFFERED(do_unregister_con_driver), OFFERED(give_up_console),	   OFFERED(take_over_console),
		OFFERED(do_take_over_console),	 OFFERED(con_is_bound),		  OFFERED(vc_resize),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

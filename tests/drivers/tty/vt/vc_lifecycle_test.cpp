/*
 * Consoles made by the first open of their tty, the console tty's
 * operations, allocation failures, and resizing with the cursor kept on
 * its text.
 */
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/namei.h>
#include <qarno/slab.h>
#include <qarno/termios.h>
#include <qarno/tty.h>
#include <qarno/tty_driver.h>
#include <qarno/vt_kern.h>
#include <qarno/completion.h>
#include <qarno/jiffies.h>
#include <qarno/kbd_kern.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include "drivers/tty/vt/vt_event.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/drivers/tty/vt/sized_consw.h"

namespace {

void dealloc(unsigned i)
{
	console_lock();
	vc_deallocate(i);
	console_unlock();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, vt_lifecycle, the_first_open_of_tty5_makes_console_4_and_the_console_outlives_its_tty)
{
	KT_ASSERT_FALSE(vc_cons_allocated(4));
	KT_ASSERT_NOT_NULL(dflt);
	unsigned long refs = dflt->refcount;
	chardevt::nodes n;
	file *f = n.open(4, 5, O_RDWR | O_NOCTTY);
	KT_ASSERT_FALSE(IS_ERR(f));
	vc_record *vc = vc_cons[4].d;
	KT_ASSERT_NOT_NULL(vc);
	tty_struct *tty = file_tty(f);
	KT_EXPECT_EQ(vc->num, 4);
	KT_EXPECT_EQ(vc->cols, 80u);
	KT_EXPECT_EQ(vc->rows, 25u);
	KT_EXPECT_EQ(vc->sw, &dummy_con);
	KT_EXPECT_NOT_NULL(dflt);
	KT_EXPECT_EQ(*vc->uni_pagedir_loc, dflt);
	KT_EXPECT_EQ(tty->index, 4);
	KT_EXPECT_EQ(tty->driver_data, (void *)vc);
	KT_EXPECT_EQ(vc->port.tty, tty);
	KT_EXPECT_EQ(tty->winsize.ws_row, 25);
	KT_EXPECT_EQ(tty->winsize.ws_col, 80);
	KT_EXPECT_EQ(tty->termios.c_iflag & IUTF8, (unsigned)IUTF8);

	/* Output lands on the console's screen. */
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "ab", 2, &pos), 2L);
	KT_EXPECT_EQ(tty->ops->put_char(tty, 'c'), 1);
	tty->ops->flush_chars(tty);
	KT_EXPECT_EQ(vc->screenbuf[0] & 0xff, 'a');
	KT_EXPECT_EQ(vc->screenbuf[2] & 0xff, 'c');
	KT_EXPECT_EQ(vc->x, 3u);
	KT_EXPECT_EQ(tty->ops->chars_in_buffer(tty), 0);

	/* Stopping output lights the console's scroll-lock LED; starting clears it. */
	tty->ops->stop(tty);
	KT_EXPECT_EQ((kbd_table[4].ledflagstate >> VC_SCROLLOCK) & 1, 1);
	tty->ops->start(tty);
	KT_EXPECT_EQ((kbd_table[4].ledflagstate >> VC_SCROLLOCK) & 1, 0);

	KT_EXPECT_EQ(tty->ops->write_room(tty), 32768);
	tty->stopped = 1;
	KT_EXPECT_EQ(tty->ops->write_room(tty), 0);
	tty->stopped = 0;

	/* A second tty for a console that has one is sent back to retry. */
	auto *other = (tty_struct *)kmalloc(sizeof(tty_struct), GFP_KERNEL | __GFP_ZERO);
	other->index = 4;
	KT_EXPECT_EQ(console_driver->ops->install(console_driver, other), -ERESTARTSYS);
	KT_EXPECT_EQ(vc->port.tty, tty);
	kfree(other);

	chardevt::close(f);
	KT_EXPECT_EQ(vc_cons[4].d, vc);
	KT_EXPECT_NULL(vc->port.tty);

	/* Out of UTF-8 mode the next tty is installed without IUTF8. */
	vc->utf = 0;
	f = n.open(4, 5, O_RDWR | O_NOCTTY);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(file_tty(f)->termios.c_iflag & IUTF8, 0u);
	chardevt::close(f);
	dealloc(4);
	KT_EXPECT_FALSE(vc_cons_allocated(4));
	/* The freed console gave its hold on the default map back. */
	KT_EXPECT_EQ(dflt->refcount, refs);
}

KTEST_AT(KT_STAGE_MOUNTS, vt_lifecycle, tty0_opens_the_shown_consoles_tty)
{
	chardevt::nodes n;
	file *f = n.open(4, 0, O_RDWR | O_NOCTTY);
	KT_ASSERT_FALSE(IS_ERR(f));
	tty_struct *tty = file_tty(f);
	KT_EXPECT_EQ(tty->driver, console_driver);
	KT_EXPECT_EQ(tty->index, fg_console);
	KT_EXPECT_EQ(tty->driver_data, (void *)vc_cons[fg_console].d);
	chardevt::close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, vt_lifecycle, allocation_failures_leave_no_console_behind)
{
	console_lock();
	KT_EXPECT_EQ(vc_allocate(MAX_NR_CONSOLES), -ENXIO);
	KT_EXPECT_FALSE(vc_cons_allocated(MAX_NR_CONSOLES));

	/* A back-end asking for a screen no allocation can give. */
	static consw huge;
	huge = sizedt::make();
	sizedt::cols = sizedt::rows = 30000;
	const consw *saved = con_driver_map[5];
	con_driver_map[5] = &huge;
	unsigned long refs = dflt->refcount;
	KT_EXPECT_EQ(vc_allocate(5), -ENOMEM);
	KT_EXPECT_NULL(vc_cons[5].d);
	KT_EXPECT_EQ(dflt->refcount, refs);
	con_driver_map[5] = saved;
	console_unlock();
	sizedt::cols = 40, sizedt::rows = 10;
}

namespace {

/* Console 6 with each row's cells holding the row number as glyph. */
vc_record *numbered(unsigned rows)
{
	vc_record *vc = vc_cons[6].d;
	vc_resize(vc, 80, rows);
	u16 *s = (u16 *)vc->origin;
	for (unsigned r = 0; r < vc->rows; r++)
		for (unsigned c = 0; c < vc->cols; c++)
			s[r * vc->cols + c] = (u16)(0x0700 | r);
	return vc;
}

u16 cell(vc_record *vc, unsigned row, unsigned col) { return ((u16 *)vc->origin)[row * vc->cols + col]; }

} // namespace

/* The fault guarded: the cursor stayed at its old row, clamped, while the text moved up. */
KTEST_AT(KT_STAGE_MOUNTS, vt_lifecycle, a_shrinking_resize_moves_the_cursor_with_its_text)
{
	console_lock();
	KT_ASSERT_EQ(vc_allocate(6), 0);
	struct {
		unsigned rows, y;   /* before */
		unsigned first, new_y; /* the old row now on top, and the cursor's new row */
	} cases[] = {
		{ 25, 24, 5, 19 }, { 25, 22, 5, 17 }, { 25, 20, 5, 15 }, { 25, 19, 0, 19 }, { 25, 3, 0, 3 },
		{ 50, 25, 15, 10 }, /* far from the bottom: the cursor's row goes to the middle */
	};
	for (auto &c : cases) {
		vc_record *vc = numbered(c.rows);
		gotoxy(vc, 7, (int)c.y);
		KT_EXPECT_EQ(vc_resize(vc, 0, 20), 0);
		KT_EXPECT_EQ(vc->rows, 20u);
		KT_EXPECT_EQ(vc->screenbuf_size, 20u * 160);
		KT_EXPECT_EQ(cell(vc, 0, 0), 0x0700 | c.first);
		KT_EXPECT_EQ(cell(vc, 19, 79), 0x0700 | (c.first + 19));
		KT_EXPECT_EQ(vc->y, c.new_y);
		KT_EXPECT_EQ(vc->x, 7u);
		KT_EXPECT_EQ(cell(vc, vc->y, vc->x), 0x0700 | c.y);
		KT_EXPECT_EQ(vc->pos, vc->origin + vc->y * 160 + 14);
		KT_EXPECT_EQ(vc->bottom, 20u);
	}
	vc_deallocate(6);
	console_unlock();
}

KTEST_AT(KT_STAGE_MOUNTS, vt_lifecycle, resizing_pads_keeps_a_same_size_screen_and_refuses_huge_sizes)
{
	console_lock();
	KT_ASSERT_EQ(vc_allocate(6), 0);
	vc_record *vc = numbered(10);
	u16 *before = vc->screenbuf;
	KT_EXPECT_EQ(vc_resize(vc, 80, 10), 0);
	KT_EXPECT_EQ(vc->screenbuf, before);
	KT_EXPECT_EQ(vc_resize(vc, 32768, 0), -EINVAL);
	KT_EXPECT_EQ(vc_resize(vc, 0, 32768), -EINVAL);
	KT_EXPECT_EQ(vc->cols, 80u);
	KT_EXPECT_EQ(vc_do_resize(nullptr, nullptr, 10, 10), -ENXIO);

	/* Growing both ways: old cells in place, erase_char everywhere else. */
	KT_EXPECT_EQ(vc_resize(vc, 100, 12), 0);
	KT_EXPECT_EQ(vc->row_bytes, 200u);
	KT_EXPECT_EQ(cell(vc, 9, 79), 0x0709);
	KT_EXPECT_EQ(cell(vc, 9, 80), vc->erase_char);
	KT_EXPECT_EQ(cell(vc, 11, 0), vc->erase_char);
	/* Narrower: each row cut. */
	KT_EXPECT_EQ(vc_resize(vc, 30, 0), 0);
	KT_EXPECT_EQ(cell(vc, 1, 29), 0x0701);
	KT_EXPECT_EQ(cell(vc, 2, 0), 0x0702);
	vc_deallocate(6);
	console_unlock();
}

KTEST_AT(KT_STAGE_MOUNTS, vt_lifecycle, a_resize_reaches_the_tty_and_the_tty_resize_reaches_the_console)
{
	chardevt::nodes n;
	file *f = n.open(4, 7, O_RDWR | O_NOCTTY);
	KT_ASSERT_FALSE(IS_ERR(f));
	tty_struct *tty = file_tty(f);
	vc_record *vc = vc_cons[6].d;
	console_lock();
	vc->scan_lines = 400;
	KT_EXPECT_EQ(vc_resize(vc, 90, 30), 0);
	console_unlock();
	KT_EXPECT_EQ(tty->winsize.ws_row, 30);
	KT_EXPECT_EQ(tty->winsize.ws_col, 90);
	KT_EXPECT_EQ(tty->winsize.ws_xpixel, 0);
	KT_EXPECT_EQ(tty->winsize.ws_ypixel, 400);

	/* Posted as a resize event of console 7 (counted from 1). */
	struct waiter {
		vt_event_wait vw;
		int result;
		completion done;
	} w = {};
	w.vw.event.event = VT_EVENT_RESIZE;
	init_completion(&w.done);
	auto wait = [](void *p) -> int {
		auto *w = static_cast<waiter *>(p);
		w->result = vt_event_wait_for(&w->vw);
		complete(&w->done);
		return 0;
	};
	task_struct *t = kthread_create(wait, &w, "vt_resize_wait");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	sleept::settle();

	winsize ws = { 20, 60, 0, 0 };
	KT_EXPECT_EQ(tty->ops->resize(tty, &ws), 0);
	KT_EXPECT_EQ(vc->rows, 20u);
	KT_EXPECT_EQ(vc->cols, 60u);
	unsigned long left = wait_for_completion_timeout(&w.done, HZ);
	if (!left) {
		/* Not posted: release the waiter before its record goes. */
		vt_event_post(VT_EVENT_RESIZE, 98, 98);
		wait_for_completion(&w.done);
	}
	KT_EXPECT_NE(left, 0ul);
	KT_EXPECT_EQ(w.result, 0);
	KT_EXPECT_EQ(w.vw.event.event, (u32)VT_EVENT_RESIZE);
	KT_EXPECT_EQ(w.vw.event.oldev, 7u);
	KT_EXPECT_EQ(w.vw.event.newev, 7u);
	chardevt::close(f);
	dealloc(6);
}

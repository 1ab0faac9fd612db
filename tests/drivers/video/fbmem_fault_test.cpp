/*
 * A mode change from user space whose mode-list entry cannot be allocated:
 * the new mode is in force, so the clients still hear of it and the error
 * reaches the caller. Hosted only: the wrapped allocator fails the entry.
 */
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/ktest.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/video/memfb.h"
#include "tests/kernel/alloc_fault.h"

using namespace fbt;

KTEST(fbmem_fault, a_mode_change_the_list_cannot_take_is_still_announced)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	recorder r;
	file *f = t.open(FB_MAJOR, (unsigned)s.m.info->node);
	KT_ASSERT_TRUE(!IS_ERR(f));
	fb_var_screeninfo var = s.m.info->var;
	var.yres = 48;
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	long ret = f->f_op->unlocked_ioctl(f, FBIOPUT_VSCREENINFO, (unsigned long)&var);
	allocfault::fail_at = 0;
	chardevt::close(f);
	KT_EXPECT_EQ(ret, -ENOMEM);
	KT_EXPECT_EQ(s.m.info->var.yres, 48u);
	KT_EXPECT_EQ(recorder::n, 1);
	KT_EXPECT_EQ(recorder::events[0], (unsigned long)FB_EVENT_MODE_CHANGE);
	KT_EXPECT_EQ(s.m.info->flags & FBINFO_MISC_USEREVENT, 0u);
}

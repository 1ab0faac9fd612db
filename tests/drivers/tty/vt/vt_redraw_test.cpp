/*
 * redraw_screen's calls on the display back-end, in order, for a redraw
 * in place and for a switch between two consoles.
 */
#include <qarno/console.h>
#include <qarno/ktest.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/tty/vt/recording_consw.h"

namespace {

/* The operations on vc as letters: C cursor erased, c drawn, O set_origin, S switch, P palette, U putcs, V save. */
const char *ops_of(const vc_record *vc)
{
	static char text[vtrec::MAX_OPS + 1];
	int n = 0;
	for (int i = 0; i < vtrec::log.count; i++) {
		const vtrec::op_record &r = vtrec::log.ops[i];
		if (r.vc != vc)
			continue;
		char c = '?';
		switch (r.op) {
		case vtrec::OP_CURSOR: c = r.a[0] == CM_ERASE ? 'C' : 'c'; break;
		case vtrec::OP_SET_ORIGIN: c = 'O'; break;
		case vtrec::OP_SWITCH: c = 'S'; break;
		case vtrec::OP_SET_PALETTE: c = 'P'; break;
		case vtrec::OP_PUTCS: c = 'U'; break;
		case vtrec::OP_SAVE_SCREEN: c = 'V'; break;
		default: break;
		}
		text[n++] = c;
	}
	text[n] = 0;
	return text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, vt_redraw, a_redraw_in_place_draws_every_row_only_when_the_back_end_asks)
{
	struct {
		int switch_result;
		u8 mode;
		const char *ops;
	} cases[] = {
		{ 1, KD_TEXT, "COSPUUUUUUUUc" }, /* one putcs per row of the 20x8 screen */
		{ 0, KD_TEXT, "COSPc" },
		{ 1, KD_GRAPHICS, "COS" },
	};
	for (auto &c : cases) {
		vtrec::cfg = {};
		vtrec::cfg.switch_result = c.switch_result;
		vtrec::rec_console rc(false);
		rc.vc->mode = c.mode;
		console_lock();
		redraw_screen(rc.vc, 0);
		console_unlock();
		KT_EXPECT_STREQ(ops_of(rc.vc), c.ops);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, vt_redraw, a_switch_puts_the_old_console_away_before_drawing_the_new_one)
{
	vtrec::rec_console rc;
	const int other = vtrec::NUM - 1;
	console_lock();
	const consw *saved_map = con_driver_map[other];
	con_driver_map[other] = &vtrec::recording_con;
	KT_ASSERT_EQ(vc_allocate(other), 0);
	vc_record *old = vc_cons[other].d;
	master_display_fg = old;
	fg_console = other;
	vtrec::clear_log();

	redraw_screen(rc.vc, 1);
	/* The old console is no longer shown: its screen is saved (set_origin leaves a hidden one alone). */
	KT_EXPECT_STREQ(ops_of(old), "CV");
	KT_EXPECT_STREQ(ops_of(rc.vc), "OSPUUUUUUUUc");
	KT_EXPECT_EQ(vtrec::log.ops[1].vc, old);
	KT_EXPECT_EQ(fg_console, vtrec::NUM);
	KT_EXPECT_TRUE(con_is_visible(rc.vc));

	/* Already shown: nothing at all. */
	vtrec::clear_log();
	redraw_screen(rc.vc, 1);
	KT_EXPECT_EQ(vtrec::log.count, 0);

	/* The display already held it though another console was current: only the cursor. */
	fg_console = other;
	vtrec::clear_log();
	redraw_screen(rc.vc, 1);
	KT_EXPECT_STREQ(ops_of(rc.vc), "c");
	KT_EXPECT_STREQ(ops_of(old), "CV");

	fg_console = 0;
	vc_deallocate(other);
	con_driver_map[other] = saved_map;
	console_unlock();
}

namespace {

struct posted {
	unsigned long event;
	vc_record *vc;
};
posted seen[8];
int nseen;

int record_event(notifier_block *, unsigned long event, void *data)
{
	if (nseen < 8)
		seen[nseen++] = { event, static_cast<vt_notifier_param *>(data)->vc };
	return NOTIFY_OK;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, vt_redraw, allocation_release_and_console_work_are_posted_to_the_chain)
{
	notifier_block nb = { record_event, nullptr, 0 };
	vtrec::rec_console rc;
	const int other = vtrec::NUM - 1;
	register_vt_notifier(&nb);
	nseen = 0;

	console_lock();
	const consw *saved_map = con_driver_map[other];
	con_driver_map[other] = &vtrec::recording_con;
	KT_ASSERT_EQ(vc_allocate(other), 0);
	vc_record *vc = vc_cons[other].d;
	vtrec::clear_log();
	vc_deallocate(other);
	con_driver_map[other] = saved_map;
	console_unlock();
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_DEINIT), 1);
	KT_EXPECT_NULL(vc_cons[other].d);

	/* console_work on the shown console: the view scrolled by the pending delta, then an update. */
	fg_console = vtrec::NUM;
	scrollback_delta = -3;
	schedule_console_callback();
	flush_work(&console_work);
	const vtrec::op_record *r = vtrec::nth(vtrec::OP_SCROLLDELTA);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->a[0], -3);
	KT_EXPECT_EQ(scrollback_delta, 0);
	fg_console = 0;
	unregister_vt_notifier(&nb);

	KT_ASSERT_EQ(nseen, 3);
	KT_EXPECT_EQ(seen[0].event, (unsigned long)VT_ALLOCATE);
	KT_EXPECT_EQ(seen[0].vc, vc);
	KT_EXPECT_EQ(seen[1].event, (unsigned long)VT_DEALLOCATE);
	KT_EXPECT_EQ(seen[1].vc, vc);
	KT_EXPECT_EQ(seen[2].event, (unsigned long)VT_UPDATE);
	KT_EXPECT_EQ(seen[2].vc, rc.vc);
}

/*
 * The controls framework: value validation by type, building errors,
 * queries and the NEXT_CTRL walk with the automatic class controls, old
 * private ids, clusters and auto clusters with their events, strings,
 * extended requests, notify, and the standard table's names, types,
 * ranges, flags and menus.
 */
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace vidqt;

namespace {

// A handler for the length of a test. Freeing it in the destructor also covers a test that stops
// early; the tests never free a control themselves.
struct handler {
	vidq2_ctrl_handler h;
	handler() { vidq2_ctrl_handler_init(&h, 8); }
	~handler() { vidq2_ctrl_handler_free(&h); }
};

// Sets one control with no file handle behind the request. The result is the value the call left
// in the request, which is the rounded one and not necessarily the one asked for.
int set(vidq2_ctrl_handler *h, u32 id, s32 value, s32 *result = nullptr)
{
	vidq2_control c = { id, value };
	int err = vidq2_s_ctrl(nullptr, h, &c);
	if (result)
		*result = c.value;
	return err;
}

// Any error comes back as -9999, so this is of use only for controls whose range does not include
// that number.
s32 get(vidq2_ctrl_handler *h, u32 id)
{
	vidq2_control c = { id, 0 };
	return vidq2_g_ctrl(h, &c) ? -9999 : c.value;
}

} // namespace

// With steps of 10 from 0 the highest value that can be reached is 250, not the maximum of 255:
// 300 is cut to 255, and rounding that up to 260 would leave the range. 15 lies halfway and goes
// up to 20. The two extreme values would overflow if half a step were added or the minimum taken
// off carelessly.
KTEST(vidq2_ctrls, integers_round_to_the_nearest_step_inside_the_range)
{
	handler t;
	vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_BRIGHTNESS, 0, 255, 10, 0);
	struct {
		s32 asked, got;
	} cases[] = { { 14, 10 }, { 15, 20 }, { 300, 250 }, { -5, 0 }, { 0x7fffffff, 250 }, { -0x7fffffff - 1, 0 } };
	for (auto &c : cases) {
		s32 got;
		KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_BRIGHTNESS, c.asked, &got), 0);
		KT_EXPECT_EQ(got, c.got);
		KT_EXPECT_EQ(get(&t.h, VIDQ2_CID_BRIGHTNESS), c.got);
	}
}

// One handler holds a boolean, a button and a menu side by side, so each value is seen to be
// judged by its control's type. Later a second menu is added whose maximum reaches past its list
// of names.
KTEST(vidq2_ctrls, booleans_buttons_menus_and_bitmasks_validate_by_type)
{
	handler t;
	static const char *const menu[] = { "Off", "Low", "", "High", nullptr };
	vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_HFLIP, 0, 1, 1, 0);
	vidq2_ctrl_config button = {};
	// Only the id is given; the type and the write-only flag checked below come from the standard
	// table.
	button.id = 0x9a0906; /* Pan, Reset */
	vidq2_ctrl *b = vidq2_ctrl_new_custom(&t.h, &button, nullptr);
	// The maximum is 3, the mask 1 << 1 leaves out entry 1, and the default is entry 0.
	vidq2_ctrl_new_std_menu_items(&t.h, nullptr, VIDQ2_CID_TEST_PATTERN, 3, 1 << 1, 0, menu);
	KT_ASSERT_EQ(t.h.error, 0);
	s32 got;
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_HFLIP, 7, &got), 0);
	// Any value other than 0 counts as true and is stored as 1.
	KT_EXPECT_EQ(got, 1);
	KT_EXPECT_EQ(b->type, VIDQ2_CTRL_TYPE_BUTTON);
	KT_EXPECT_EQ(b->flags, (unsigned long)VIDQ2_CTRL_FLAG_WRITE_ONLY);
	KT_EXPECT_EQ(set(&t.h, 0x9a0906, 5, &got), 0);
	// A button keeps no value: the 5 sent with the press comes back as 0, and reading the control
	// is refused.
	KT_EXPECT_EQ(got, 0);
	vidq2_control c = { 0x9a0906, 0 };
	KT_EXPECT_EQ(vidq2_g_ctrl(&t.h, &c), -EACCES);
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_TEST_PATTERN, 3), 0);
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_TEST_PATTERN, 1), -EINVAL); /* skipped */
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_TEST_PATTERN, 2), -EINVAL); /* empty name */
	// An index above the maximum is a range error, unlike the two entries inside the range that
	// cannot be chosen. None of the refused sets may disturb the 3 chosen before.
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_TEST_PATTERN, 4), -ERANGE);
	KT_EXPECT_EQ(get(&t.h, VIDQ2_CID_TEST_PATTERN), 3);
	vidq2_menu_item qm = {};
	qm.id = VIDQ2_CID_TEST_PATTERN;
	for (u32 i = 0; i < 5; i++) {
		qm.index = i;
		// The query must agree with what a set accepts: only entries 0 and 3 exist.
		int want = (i == 0 || i == 3) ? 0 : -EINVAL;
		KT_EXPECT_EQ(vidq2_querymenu(&t.h, &qm), want);
	}
	qm.index = 3;
	vidq2_querymenu(&t.h, &qm);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(qm.name), "High");
	/* A driver's menu shorter than its maximum: the missing name is refused like an empty one. */
	vidq2_ctrl_config longer = {};
	longer.id = VIDQ2_CTRL_CLASS_USER | 0x1000;
	longer.name = "Mode";
	longer.type = VIDQ2_CTRL_TYPE_MENU;
	// The list has its closing null at index 4, so a maximum of 4 makes that null a value inside
	// the range.
	longer.max = 4;
	longer.qmenu = menu;
	KT_ASSERT_NOT_NULL(vidq2_ctrl_new_custom(&t.h, &longer, nullptr));
	KT_EXPECT_EQ(set(&t.h, longer.id, 4), -EINVAL);
	KT_EXPECT_EQ(set(&t.h, longer.id, 3), 0);
	qm.id = longer.id;
	qm.index = 4;
	KT_EXPECT_EQ(vidq2_querymenu(&t.h, &qm), -EINVAL);
}

// Because the error stays, a driver can add all its controls and look at the handler's error once
// at the end, as other tests here do. Each further handler starts without an error, so it shows
// the code of one mistake on its own.
KTEST(vidq2_ctrls, the_first_building_error_stays_and_later_calls_do_nothing)
{
	handler t;
	KT_EXPECT_NULL(vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_BRIGHTNESS, 0, 10, 0, 0)); /* step 0 */
	KT_EXPECT_EQ(t.h.error, -ERANGE);
	// On a fresh handler this mistake gives -EINVAL, as the next handler shows; here the earlier
	// -ERANGE must not be replaced.
	KT_EXPECT_NULL(vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_POWER_LINE_FREQUENCY, 0, 3, 1, 0));
	KT_EXPECT_EQ(t.h.error, -ERANGE);
	// Nothing is wrong with this control. It is turned down only because the handler already has
	// an error.
	KT_EXPECT_NULL(vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_CONTRAST, 0, 10, 1, 0));
	handler u;
	KT_EXPECT_NULL(vidq2_ctrl_new_std(&u.h, nullptr, VIDQ2_CID_POWER_LINE_FREQUENCY, 0, 3, 1, 0)); /* a menu */
	KT_EXPECT_EQ(u.h.error, -EINVAL);
	handler v;
	KT_EXPECT_NULL(vidq2_ctrl_new_std_menu(&v.h, nullptr, VIDQ2_CID_TEST_PATTERN, 3, 0, 0)); /* no standard menu */
	KT_EXPECT_EQ(v.h.error, -ERANGE);
	handler w;
	// The mask 1 << 2 leaves out entry 2, which is also asked for as the default.
	KT_EXPECT_NULL(vidq2_ctrl_new_std_menu(&w.h, nullptr, VIDQ2_CID_POWER_LINE_FREQUENCY, 3, 1 << 2, 2));
	KT_EXPECT_EQ(w.h.error, -EINVAL); /* the default is skipped */
}

// The controls are added from the highest id to the lowest, so the ascending walk shows that the
// handler sorts them. Three additions give five answers, since the first control of each class
// brings in that class's own control, 0x980001 and 0x9a0001.
KTEST(vidq2_ctrls, queries_walk_in_id_order_through_the_class_controls)
{
	handler t;
	vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_EXPOSURE_ABSOLUTE, 1, 100, 1, 10);
	vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_CONTRAST, 0, 100, 1, 10);
	vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_BRIGHTNESS, 0, 100, 1, 10);
	KT_ASSERT_EQ(t.h.error, 0);
	static const u32 order[] = { 0x980001, VIDQ2_CID_BRIGHTNESS, VIDQ2_CID_CONTRAST, 0x9a0001,
				     VIDQ2_CID_EXPOSURE_ABSOLUTE };
	vidq2_query_control q = {};
	// The flag with id 0 asks for the first control of all.
	q.id = VIDQ2_CTRL_FLAG_NEXT_CTRL;
	for (u32 id : order) {
		KT_ASSERT_EQ(vidq2_queryctrl(&t.h, &q), 0);
		KT_EXPECT_EQ(q.id, id);
		// Each answer writes the plain id into the query, so the flag has to be added again before
		// the next step.
		q.id |= VIDQ2_CTRL_FLAG_NEXT_CTRL;
	}
	// The query still holds the last id with the flag; finding nothing after it is how a caller
	// learns that the walk is over.
	KT_EXPECT_EQ(vidq2_queryctrl(&t.h, &q), -EINVAL);
	q.id = 0x980001;
	KT_ASSERT_EQ(vidq2_queryctrl(&t.h, &q), 0);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(q.name), "User Controls");
	KT_EXPECT_EQ(q.type, VIDQ2_CTRL_TYPE_CTRL_CLASS);
	KT_EXPECT_EQ(q.flags, VIDQ2_CTRL_FLAG_READ_ONLY | VIDQ2_CTRL_FLAG_WRITE_ONLY);
	/* Listed by queries, refused by get and set. */
	KT_EXPECT_EQ(get(&t.h, 0x980001), -9999);
	KT_EXPECT_EQ(set(&t.h, 0x980001, 0), -EACCES);
}

// An old private id counts through the private controls of the user class that single requests can
// reach. Of the three made here the first is 64 bits wide and the third is of the camera class, so
// the base id finds "Level" and the base plus 1 finds nothing.
KTEST(vidq2_ctrls, old_private_ids_reach_the_private_user_controls)
{
	handler t;
	vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_BRIGHTNESS, 0, 10, 1, 0);
	vidq2_ctrl_config cfg = {};
	cfg.id = VIDQ2_CTRL_CLASS_USER | 0x1000;
	cfg.name = "Wide";
	cfg.type = VIDQ2_CTRL_TYPE_INTEGER64;
	vidq2_ctrl_new_custom(&t.h, &cfg, nullptr); /* not reachable by single requests: skipped */
	cfg.id++;
	cfg.name = "Level";
	cfg.type = VIDQ2_CTRL_TYPE_INTEGER;
	cfg.max = 15;
	cfg.step = 1;
	cfg.def = 3;
	vidq2_ctrl_new_custom(&t.h, &cfg, nullptr);
	cfg.id = VIDQ2_CTRL_CLASS_CAMERA | 0x1000; /* private, but not of the user class */
	vidq2_ctrl_new_custom(&t.h, &cfg, nullptr);
	KT_ASSERT_EQ(t.h.error, 0);
	vidq2_query_control q = {};
	q.id = VIDQ2_CID_PRIVATE_BASE;
	KT_ASSERT_EQ(vidq2_queryctrl(&t.h, &q), 0);
	// The answer keeps the id the caller used and does not reveal the control's real one, so a
	// program stepping through the old ids is not thrown off.
	KT_EXPECT_EQ(q.id, VIDQ2_CID_PRIVATE_BASE);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(q.name), "Level");
	// The old ids can be asked for one by one but are not a starting point for the walk.
	q.id = VIDQ2_CID_PRIVATE_BASE | VIDQ2_CTRL_FLAG_NEXT_CTRL;
	KT_EXPECT_EQ(vidq2_queryctrl(&t.h, &q), -EINVAL);
	KT_EXPECT_EQ(get(&t.h, VIDQ2_CID_PRIVATE_BASE), 3);
	q.id = VIDQ2_CID_PRIVATE_BASE + 1;
	KT_EXPECT_EQ(vidq2_queryctrl(&t.h, &q), -EINVAL);
}

KTEST(vidq2_ctrls, a_64_bit_control_starts_at_its_whole_default)
{
	handler t;
	vidq2_ctrl_config cfg = {};
	cfg.id = VIDQ2_CTRL_CLASS_USER | 0x1000;
	cfg.name = "Offset";
	cfg.type = VIDQ2_CTRL_TYPE_INTEGER64;
	cfg.min = -100;
	cfg.max = 100;
	cfg.step = 1;
	// A negative default shows whether the upper half is filled in as well: with only the low 32
	// bits stored, -5 would read as 4294967291.
	cfg.def = -5;
	vidq2_ctrl *c = vidq2_ctrl_new_custom(&t.h, &cfg, nullptr);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(vidq2_ctrl_g_ctrl_int64(c), (s64)-5);
	static vidq2_ext_control e;
	static vidq2_ext_controls cs;
	cs = { VIDQ2_CTRL_CLASS_USER, 1, 0, {}, &e };
	e = { cfg.id, 0, {}, {} };
	KT_EXPECT_EQ(vidq2_g_ext_ctrls(&t.h, &cs), 0);
	KT_EXPECT_EQ(e.value64, (s64)-5);
}

namespace {
// An open handle subscribed to one control's events. It must go before the node it belongs to, so
// the tests declare it after the model_node. The destructor undoes the steps in reverse, taking
// the handle off the device before its state is freed.
struct subscriber {
	vidq2_fh fh = {};
	subscriber(video_device *vdev, u32 id, u32 flags = 0)
	{
		vidq2_fh_init(&fh, vdev);
		vidq2_fh_add(&fh);
		vidq2_event_subscription s = { VIDQ2_EVENT_CTRL, id, flags, {} };
		vidq2_ctrl_subscribe_event(&fh, &s);
	}
	~subscriber()
	{
		vidq2_fh_del(&fh);
		vidq2_fh_exit(&fh);
	}
	// Takes one event off the queue and returns its change bits, or 0 if none waits. Each call
	// uses up an event, so a second call tells whether another one followed.
	u32 changes()
	{
		vidq2_event ev;
		return __vidq2_event_dequeue(&fh, &ev) ? 0 : ev.u.ctrl.changes;
	}
};
} // namespace

// Gain follows autogain: while that is on, gain is inactive and its value is fetched from the
// hardware. Switching it off changes flags and value of a control the caller never named, so even
// the caller's own handle must hear of it.
KTEST(vidq2_ctrls, leaving_automatic_mode_makes_the_manual_controls_active_and_says_so_to_all)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	capture_model *m = n.m;
	KT_EXPECT_EQ(m->gain->flags & (VIDQ2_CTRL_FLAG_INACTIVE | VIDQ2_CTRL_FLAG_VOLATILE),
		     (unsigned long)(VIDQ2_CTRL_FLAG_INACTIVE | VIDQ2_CTRL_FLAG_VOLATILE));
	/* While automatic, the gain reads from the hardware. */
	KT_EXPECT_EQ(get(&m->hdl, VIDQ2_CID_GAIN), 77);
	// Two handles watch the same control, one of which makes the changes. Comparing them shows
	// which events are held back from the one that caused them.
	subscriber setter(&m->vdev, VIDQ2_CID_GAIN), other(&m->vdev, VIDQ2_CID_GAIN);
	subscriber auto_watch(&m->vdev, VIDQ2_CID_AUTOGAIN);
	vidq2_control c = { VIDQ2_CID_AUTOGAIN, 0 };
	KT_ASSERT_EQ(vidq2_s_ctrl(&setter.fh, &m->hdl, &c), 0);
	KT_EXPECT_EQ(m->gain->flags & (VIDQ2_CTRL_FLAG_INACTIVE | VIDQ2_CTRL_FLAG_VOLATILE), 0ul);
	/* The value read last becomes the manual one. */
	KT_EXPECT_EQ(m->gain->cur.val, 77);
	// The setter changed autogain, not gain, so it is told about gain like everyone else.
	KT_EXPECT_EQ(setter.changes(), VIDQ2_EVENT_CTRL_CH_FLAGS | VIDQ2_EVENT_CTRL_CH_VALUE);
	KT_EXPECT_EQ(other.changes(), VIDQ2_EVENT_CTRL_CH_FLAGS | VIDQ2_EVENT_CTRL_CH_VALUE);
	KT_EXPECT_EQ(auto_watch.changes(), VIDQ2_EVENT_CTRL_CH_VALUE);
	/* A value change is not echoed to the handle that made it. */
	c = { VIDQ2_CID_GAIN, 5 };
	KT_ASSERT_EQ(vidq2_s_ctrl(&setter.fh, &m->hdl, &c), 0);
	// This time the setter wrote gain itself and knows the value, so only the other handle gets an
	// event.
	KT_EXPECT_EQ(setter.changes(), 0u);
	KT_EXPECT_EQ(other.changes(), VIDQ2_EVENT_CTRL_CH_VALUE);
	c = { VIDQ2_CID_AUTOGAIN, 1 };
	KT_ASSERT_EQ(vidq2_s_ctrl(nullptr, &m->hdl, &c), 0);
	KT_EXPECT_TRUE(m->gain->flags & VIDQ2_CTRL_FLAG_INACTIVE);
}

// Two changes happen before anything is read from the queue. The later event takes the place of
// the waiting one but must carry its change bits along, or the reader would miss that the value
// changed.
KTEST(vidq2_ctrls, a_one_slot_event_queue_keeps_every_change_bit)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	subscriber s(&n.m->vdev, VIDQ2_CID_BRIGHTNESS);
	KT_ASSERT_EQ(set(&n.m->hdl, VIDQ2_CID_BRIGHTNESS, 10), 0);
	vidq2_ctrl_modify_range(n.m->brightness, 0, 100, 1, 50);
	// One event, not two, is waiting after the set and the range change.
	KT_EXPECT_EQ(vidq2_event_pending(&s.fh), 1u);
	vidq2_event ev;
	KT_ASSERT_EQ(__vidq2_event_dequeue(&s.fh, &ev), 0);
	KT_EXPECT_EQ(ev.u.ctrl.changes, VIDQ2_EVENT_CTRL_CH_VALUE | VIDQ2_EVENT_CTRL_CH_RANGE);
	KT_EXPECT_EQ(ev.u.ctrl.maximum, 100);
	// The event tells the state after the last change, and 10 is still inside the new range.
	KT_EXPECT_EQ(ev.u.ctrl.value, 10);
	/* Shrinking the range below the value clamps it; a menu value outside the new range takes the default. */
	vidq2_ctrl_modify_range(n.m->brightness, 0, 5, 1, 2);
	KT_EXPECT_EQ(n.m->brightness->cur.val, 5);
	KT_EXPECT_EQ(set(&n.m->hdl, VIDQ2_CID_POWER_LINE_FREQUENCY, 2), 0);
	// Entry 2 is chosen and the new maximum is 1. For a menu the nearest entry would mean
	// something unrelated, so the value goes to the default, 0.
	KT_EXPECT_EQ(vidq2_ctrl_modify_range(n.m->power_line, 0, 1, 0, 0), 0);
	KT_EXPECT_EQ(n.m->power_line->cur.val, 0);
}

KTEST(vidq2_ctrls, the_initial_event_of_a_subscription)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	// The flag asks for an event at once, so a program learns the present state without a separate
	// read. Nothing has been changed here, yet the flags and value bits are both set.
	subscriber s(&n.m->vdev, VIDQ2_CID_CONTRAST, VIDQ2_EVENT_SUB_FL_SEND_INITIAL);
	vidq2_event ev;
	KT_ASSERT_EQ(__vidq2_event_dequeue(&s.fh, &ev), 0);
	KT_EXPECT_EQ(ev.type, VIDQ2_EVENT_CTRL);
	KT_EXPECT_EQ(ev.id, VIDQ2_CID_CONTRAST);
	KT_EXPECT_EQ(ev.u.ctrl.changes, VIDQ2_EVENT_CTRL_CH_FLAGS | VIDQ2_EVENT_CTRL_CH_VALUE);
	KT_EXPECT_EQ(ev.u.ctrl.value64, 120);
	KT_EXPECT_EQ(ev.u.ctrl.step, 10);
	KT_EXPECT_EQ(ev.u.ctrl.type, VIDQ2_CTRL_TYPE_INTEGER);
}

// The maximum counts characters without the closing null, while the buffer size counts it too:
// "HELLO" is 5 characters and needs 6 bytes.
KTEST(vidq2_ctrls, strings_refuse_long_values_and_short_buffers)
{
	handler t;
	vidq2_ctrl_config cfg = {};
	cfg.id = 0x9b0905; /* RDS PS Name */
	cfg.min = 0;
	cfg.max = 8;
	cfg.step = 1;
	vidq2_ctrl_config named = cfg;
	named.name = "PS";
	named.type = VIDQ2_CTRL_TYPE_STRING;
	vidq2_ctrl *s = vidq2_ctrl_new_custom(&t.h, &named, nullptr);
	KT_ASSERT_NOT_NULL(s);
	static char text[16];
	static vidq2_ext_control c;
	static vidq2_ext_controls cs;
	unsigned long old_limit = get_addr_limit();
	// The text lies in kernel memory but is passed as a user pointer, which the copy routines
	// would refuse under the normal limit. The old limit is put back once the string requests are
	// done.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	cs = { VIDQ2_CTRL_CLASS_FM_TX, 1, 0, {}, &c };
	c = { 0x9b0905, sizeof(text), {}, {} };
	c.string = (u32)(unsigned long)text;
	// Twelve characters fit the 16-byte buffer but not the control's maximum of 8.
	strlcpy(text, "TWELVECHARSX", sizeof(text));
	KT_EXPECT_EQ(vidq2_s_ext_ctrls(nullptr, &t.h, &cs), -ERANGE);
	strlcpy(text, "HELLO", sizeof(text));
	KT_EXPECT_EQ(vidq2_s_ext_ctrls(nullptr, &t.h, &cs), 0);
	KT_EXPECT_STREQ(s->cur.string, "HELLO");
	c.size = 4;
	// With too small a buffer the call writes the size it needs into the request, so the caller
	// can try again with 6.
	KT_EXPECT_EQ(vidq2_g_ext_ctrls(&t.h, &cs), -ENOSPC);
	KT_EXPECT_EQ(c.size, 6u);
	c.size = 6;
	memset(text, 0, sizeof(text));
	KT_EXPECT_EQ(vidq2_g_ext_ctrls(&t.h, &cs), 0);
	KT_EXPECT_STREQ(text, "HELLO");
	set_addr_limit(old_limit);
	// A single request has room for a number only, so a string control cannot be read with it.
	vidq2_control single = { 0x9b0905, 0 };
	KT_EXPECT_EQ(vidq2_g_ctrl(&t.h, &single), -EINVAL);
	/* Two buffers of the largest maximum are more than memory holds, on a 32-bit size too. */
	handler big;
	named.max = 0x7fffffff;
	KT_EXPECT_NULL(vidq2_ctrl_new_custom(&big.h, &named, nullptr));
	KT_EXPECT_EQ(big.h.error, -ENOMEM);
}

// A set of several controls has two stages: all of them are checked, and only then is anything
// applied. The first part shows the result of a good set, the second that a refused one leaves no
// trace, and the third how the class field limits a request.
KTEST(vidq2_ctrls, extended_requests_of_more_than_four_with_clusters)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	capture_model *m = n.m;
	static vidq2_ext_control c[5];
	static vidq2_ext_controls cs;
	// Class 0 lets the request mix controls of any class.
	cs = { 0, 5, 0, {}, c };
	const u32 ids[5] = { VIDQ2_CID_SATURATION, VIDQ2_CID_BRIGHTNESS, VIDQ2_CID_HUE, VIDQ2_CID_HFLIP,
			     VIDQ2_CID_CONTRAST };
	const s32 values[5] = { 60, 1, -10, 1, 44 };
	for (int i = 0; i < 5; i++) {
		c[i] = { ids[i], 0, {}, {} };
		c[i].value = values[i];
	}
	m->s_ctrl_calls = 0;
	KT_ASSERT_EQ(vidq2_s_ext_ctrls(nullptr, &m->hdl, &cs), 0);
	// Contrast moves in steps of 10, so 44 is rounded, and the rounded value is written back into
	// the caller's array.
	KT_EXPECT_EQ(c[4].value, 40);
	/* Hue and saturation are one cluster: one call for both, through the master. */
	KT_EXPECT_EQ(m->s_ctrl_calls, 4);
	KT_EXPECT_EQ(m->hue->cur.val, -10);
	KT_EXPECT_EQ(m->saturation->cur.val, 60);
	/* One read-only control fails the set before anything is set. */
	c[2].id = VIDQ2_CID_MIN_BUFFERS_FOR_CAPTURE;
	c[0].value = 70;
	KT_EXPECT_EQ(vidq2_s_ext_ctrls(nullptr, &m->hdl, &cs), -EACCES);
	// A refused set reports the count, 5, as the index, meaning that nothing was applied. The try
	// below finds the same error and reports its true position, 2.
	KT_EXPECT_EQ(cs.error_idx, 5u);
	KT_EXPECT_EQ(vidq2_try_ext_ctrls(&m->hdl, &cs), -EACCES);
	KT_EXPECT_EQ(cs.error_idx, 2u);
	KT_EXPECT_EQ(m->saturation->cur.val, 60);
	/* A class filter refuses ids of other classes, at their position. */
	cs = { VIDQ2_CTRL_CLASS_FLASH, 1, 0, {}, c };
	c[0].id = VIDQ2_CID_BRIGHTNESS;
	KT_EXPECT_EQ(vidq2_g_ext_ctrls(&m->hdl, &cs), -EINVAL);
	KT_EXPECT_EQ(cs.error_idx, 0u);
	// With a count of 0 the call only answers whether the handler has any control of that class.
	cs.count = 0;
	KT_EXPECT_EQ(vidq2_g_ext_ctrls(&m->hdl, &cs), -EINVAL); /* the model has no flash class */
	cs.ctrl_class = VIDQ2_CTRL_CLASS_USER;
	KT_EXPECT_EQ(vidq2_g_ext_ctrls(&m->hdl, &cs), 0);
}

namespace {
int notified;
// Adds the number behind the private pointer, so the total shows both how often the callback ran
// and that it was given the right pointer.
void on_change(vidq2_ctrl *, void *priv) { notified += *static_cast<int *>(priv); }
void other_callback(vidq2_ctrl *, void *) {}
} // namespace

KTEST(vidq2_ctrls, notify_callbacks_and_the_warning_for_a_second_one)
{
	// Announced at the start because the second callback further down warns on purpose.
	kt_expect_warning("drivers/media/vidq2-core/vidq2-ctrls");
	handler t;
	vidq2_ctrl *b = vidq2_ctrl_new_std(&t.h, nullptr, VIDQ2_CID_BRIGHTNESS, 0, 10, 1, 0);
	static int weight = 5;
	vidq2_ctrl_notify(b, on_change, &weight);
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_BRIGHTNESS, 3), 0);
	KT_EXPECT_EQ(set(&t.h, VIDQ2_CID_BRIGHTNESS, 3), 0); /* unchanged: no call */
	// Two calls would have made this 10.
	KT_EXPECT_EQ(notified, 5);
	u64 mark = ring_mark();
	// A callback is already in place, so this one is refused with a warning and the first stays.
	vidq2_ctrl_notify(b, other_callback, nullptr);
	KT_EXPECT_TRUE(ring_logged_since(mark, "drivers/media/vidq2-core/vidq2-ctrls:2773"));
	KT_EXPECT_EQ(t.h.notify, on_change);
}

KTEST(vidq2_ctrls, log_status_lists_readable_controls_with_their_state)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	// Only what is logged after this mark is searched, so text from earlier tests cannot satisfy a
	// check.
	u64 mark = ring_mark();
	vidq2_ctrl_handler_log_status(&n.m->hdl, "cam");
	KT_EXPECT_TRUE(ring_logged_since(mark, "cam: Brightness: 128\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "cam: Horizontal Flip: false\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "cam: Power Line Frequency: 50 Hz\n"));
	// The log prints the stored 100. A read of the same control goes to the hardware and gives 77,
	// as the autogain test shows.
	KT_EXPECT_TRUE(ring_logged_since(mark, "cam: Gain: 100 inactive volatile\n"));
	// Controls that cannot be read, such as buttons and class controls, have no value to print and
	// are left out.
	KT_EXPECT_FALSE(ring_logged_since(mark, "Restart Pattern"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "User Controls"));
}

/* Names, types, ranges and flags of the standard table, a row per rule. */
KTEST(vidq2_ctrls, standard_controls_by_the_table)
{
	// Adding an id to the standard table, or taking one out, means changing this number as well.
	KT_EXPECT_EQ(vidq2_std_ctrl_count(), 222u);
	struct {
		u32 id;
		const char *name;
		u32 type;
		s32 min, max;
		u32 step;
		s32 def;
		u32 flags;
	} rows[] = {
		{ 0x980900, "Brightness", 1, -3, 3, 2, 1, VIDQ2_CTRL_FLAG_SLIDER },
		{ 0x980904, nullptr, 1, -3, 3, 2, 1, 0 },
		{ 0x980909, "Mute", 2, 0, 1, 1, 1, 0 },
		{ 0x980923, "Background Color", 1, 0, 0xffffff, 1, 1, 0 },
		{ 0x980927, "Min Number of Capture Buffers", 1, -3, 3, 2, 1, VIDQ2_CTRL_FLAG_READ_ONLY },
		{ 0x990001, "MPEG Encoder Controls", 6, 0, 0, 0, 0,
		  VIDQ2_CTRL_FLAG_READ_ONLY | VIDQ2_CTRL_FLAG_WRITE_ONLY },
		{ 0x990900, "Stream Type", 3, -3, 3, 2, 1, VIDQ2_CTRL_FLAG_UPDATE },
		{ 0x9909df, "Video Decoder PTS", 5, 0, 0, 0, 0, VIDQ2_CTRL_FLAG_READ_ONLY | VIDQ2_CTRL_FLAG_VOLATILE },
		{ 0x9f0902, "Pixel Rate", 5, 0, 0, 0, 0, VIDQ2_CTRL_FLAG_READ_ONLY },
		{ 0x9a0904, "Pan, Relative", 1, -3, 3, 2, 1, VIDQ2_CTRL_FLAG_WRITE_ONLY },
		{ 0x9a091c, "Auto Focus, Start", 4, 0, 0, 0, 0, VIDQ2_CTRL_FLAG_WRITE_ONLY },
		{ 0x9a091e, "Auto Focus, Status", 8, -3, 3, 2, 1, VIDQ2_CTRL_FLAG_READ_ONLY },
		{ 0x9a0917, "ISO Sensitivity", 9, -3, 3, 2, 1, 0 },
		{ 0x9b0906, "RDS Radio Text", 7, -3, 3, 2, 1, 0 },
		{ 0x9b0941, "Audio Limiter Release Time", 1, -3, 3, 2, 1, VIDQ2_CTRL_FLAG_SLIDER },
		{ 0xa00965, "Rx RGB Quantization Range", 3, -3, 3, 2, 1, 0 },
	};
	for (auto &r : rows) {
		const char *name;
		u32 type, flags, step = 2;
		// Every row starts with the limits -3 to 3, step 2 and default 1. Where a row expects
		// these back, the table leaves the limits to the driver; where it expects others, such as
		// 0 to 1 by 1 for a boolean, the table sets them. An id without a name still comes out as
		// a plain integer with no flags.
		s32 min = -3, max = 3, def = 1;
		vidq2_ctrl_fill(r.id, &name, &type, &min, &max, &step, &def, &flags);
		if (r.name)
			KT_EXPECT_STREQ(name, r.name);
		else
			KT_EXPECT_NULL(name);
		KT_EXPECT_EQ(type, r.type);
		KT_EXPECT_EQ(min, r.min);
		KT_EXPECT_EQ(max, r.max);
		KT_EXPECT_EQ(step, r.step);
		KT_EXPECT_EQ(def, r.def);
		KT_EXPECT_EQ(flags, r.flags);
	}
	/* Menus shared by two controls, and a menu control whose names come from its driver. */
	KT_EXPECT_EQ(vidq2_ctrl_get_menu(0x990970), vidq2_ctrl_get_menu(0x990971));
	KT_EXPECT_EQ(vidq2_ctrl_get_menu(0xa00905), vidq2_ctrl_get_menu(0xa00965));
	KT_EXPECT_NULL(vidq2_ctrl_get_menu(0x9f0903));
	KT_EXPECT_STREQ(vidq2_ctrl_get_menu(0x98091f)[15], "Set Cb/Cr");
	// The null after the last name is what ends a menu, so it is checked along with that name.
	KT_EXPECT_NULL(vidq2_ctrl_get_menu(0x98091f)[16]);
	KT_EXPECT_STREQ(vidq2_ctrl_get_menu(0x990a96)[4], "Advanced Coding Efficency");
	KT_EXPECT_STREQ(vidq2_ctrl_get_name(0x9e0903), "Analogue Gain");
	KT_EXPECT_NULL(vidq2_ctrl_get_name(0xa10001));
	/* Every id is named, and every class control is of the class type. */
	for (unsigned i = 0; i < vidq2_std_ctrl_count(); i++) {
		u32 id = vidq2_std_ctrl_id(i);
		KT_EXPECT_NOT_NULL(vidq2_ctrl_get_name(id));
		// Ids ending in 0001 are the class controls.
		if ((id & 0xffff) == 1) {
			const char *name;
			u32 type, flags, step = 0;
			s32 min = 0, max = 0, def = 0;
			vidq2_ctrl_fill(id, &name, &type, &min, &max, &step, &def, &flags);
			KT_EXPECT_EQ(type, VIDQ2_CTRL_TYPE_CTRL_CLASS);
		}
	}
}

/* A driver that answers the control requests itself describes its controls from the table. */
KTEST(vidq2_ctrls, the_standard_table_is_exported_for_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(vidq2_ctrl_get_name),
		OFFERED(vidq2_ctrl_get_menu),
		OFFERED(vidq2_ctrl_fill),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

// The device's handler takes over the chip's controls through a filter. Of the three, volume
// passes, brightness is turned down by the radio filter, and the one marked private is never
// offered to another handler.
KTEST(vidq2_ctrls, sub_device_controls_merge_into_the_device_handler_without_private_ones)
{
	handler dev, chip;
	vidq2_ctrl_new_std(&chip.h, nullptr, VIDQ2_CID_VOLUME, 0, 100, 1, 50);
	vidq2_ctrl_config cfg = {};
	cfg.id = CAPTURE_PRIVATE_ID;
	cfg.name = "Chip Secret";
	cfg.type = VIDQ2_CTRL_TYPE_INTEGER;
	cfg.max = 3;
	cfg.step = 1;
	cfg.is_private = 1;
	vidq2_ctrl_new_custom(&chip.h, &cfg, nullptr);
	vidq2_ctrl_new_std(&chip.h, nullptr, VIDQ2_CID_BRIGHTNESS, 0, 100, 1, 50);
	KT_ASSERT_EQ(vidq2_ctrl_add_handler(&dev.h, &chip.h, vidq2_ctrl_radio_filter), 0);
	KT_EXPECT_NOT_NULL(vidq2_ctrl_find(&dev.h, VIDQ2_CID_VOLUME));
	KT_EXPECT_NULL(vidq2_ctrl_find(&dev.h, VIDQ2_CID_BRIGHTNESS)); /* filtered */
	KT_EXPECT_NULL(vidq2_ctrl_find(&dev.h, CAPTURE_PRIVATE_ID));
	KT_EXPECT_NOT_NULL(vidq2_ctrl_find(&dev.h, 0x980001)); /* the class control made here */
	// Set through one handler and read through the other: the control is shared by both and not
	// copied.
	KT_EXPECT_EQ(set(&dev.h, VIDQ2_CID_VOLUME, 70), 0);
	KT_EXPECT_EQ(vidq2_ctrl_g_ctrl(vidq2_ctrl_find(&chip.h, VIDQ2_CID_VOLUME)), 70);
}

// Follows one control through being grabbed, released, set and deactivated. Each real change of a
// flag makes an event, while repeating the same state makes none.
KTEST(vidq2_ctrls, grabbed_controls_refuse_sets_and_flag_changes_are_events)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	subscriber s(&n.m->vdev, VIDQ2_CID_HFLIP);
	// Grabbing is the driver's own way to lock a control, for instance while streaming; it shows
	// to programs as a flag.
	vidq2_ctrl_grab(n.m->hflip, true);
	KT_EXPECT_EQ(s.changes(), VIDQ2_EVENT_CTRL_CH_FLAGS);
	KT_EXPECT_EQ(set(&n.m->hdl, VIDQ2_CID_HFLIP, 1), -EBUSY);
	static vidq2_ext_control c;
	c = { VIDQ2_CID_HFLIP, 0, {}, {} };
	c.value = 1;
	vidq2_ext_controls cs = { 0, 1, 0, {}, &c };
	KT_EXPECT_EQ(vidq2_try_ext_ctrls(&n.m->hdl, &cs), 0); /* a try is not a set */
	KT_EXPECT_EQ(vidq2_s_ext_ctrls(nullptr, &n.m->hdl, &cs), -EBUSY);
	vidq2_ctrl_grab(n.m->hflip, true); /* no change, no event */
	KT_EXPECT_EQ(s.changes(), 0u);
	vidq2_ctrl_grab(n.m->hflip, false);
	KT_EXPECT_EQ(s.changes(), VIDQ2_EVENT_CTRL_CH_FLAGS);
	KT_EXPECT_EQ(set(&n.m->hdl, VIDQ2_CID_HFLIP, 1), 0);
	vidq2_ctrl_activate(n.m->hflip, false);
	// The second call finds the control inactive already and adds nothing to the queue.
	vidq2_ctrl_activate(n.m->hflip, false);
	KT_EXPECT_TRUE(n.m->hflip->flags & VIDQ2_CTRL_FLAG_INACTIVE);
	/* The set and one flags change, folded into the one slot of the subscription. */
	KT_EXPECT_EQ(s.changes(), VIDQ2_EVENT_CTRL_CH_VALUE | VIDQ2_EVENT_CTRL_CH_FLAGS);
	KT_EXPECT_EQ(s.changes(), 0u);
}

// Setup writes the stored values to the hardware. A cluster is written with one call however many
// controls it has, and a button must not be pressed by it.
KTEST(vidq2_ctrls, setup_applies_every_cluster_once_but_no_buttons_or_read_only_controls)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	// Cleared so that calls made while the model was being built are not counted.
	n.m->s_ctrl_calls = 0;
	KT_EXPECT_EQ(vidq2_ctrl_handler_setup(&n.m->hdl), 0);
	/* brightness, contrast, the hue cluster, horizontal flip, the gain cluster, power line, test level */
	KT_EXPECT_EQ(n.m->s_ctrl_calls, 7);
	KT_EXPECT_EQ(n.m->button_presses, 0);
}

namespace {
mutex *master_lock;
int sets_under_master_lock;
// Stands in for the hardware write and notes whether the master's lock is held at that moment; the
// test compares the total with the number of sets.
int count_master_lock(vidq2_ctrl *)
{
	sets_under_master_lock += mutex_is_locked(master_lock);
	return 0;
}
} // namespace

KTEST(vidq2_ctrls, a_cluster_spread_over_two_handlers_is_set_under_its_masters_lock)
{
	static const vidq2_ctrl_ops ops = { nullptr, nullptr, count_master_lock };
	handler a, b;
	static vidq2_ctrl *cluster[2];
	// The first entry is the cluster's master, so its handler's lock guards the whole cluster,
	// even when a set arrives through the other handler.
	cluster[0] = vidq2_ctrl_new_std(&a.h, &ops, VIDQ2_CID_BRIGHTNESS, 0, 10, 1, 0);
	cluster[1] = vidq2_ctrl_new_std(&b.h, &ops, VIDQ2_CID_CONTRAST, 0, 10, 1, 0);
	KT_ASSERT_NOT_NULL(cluster[1]);
	vidq2_ctrl_cluster(2, cluster);
	master_lock = a.h.lock;
	sets_under_master_lock = 0;
	// The second control is set once by the driver's call and once by a request through its own
	// handler. The values 4 and 5 both differ from what was stored, so each set reaches the
	// operation and the total must be 2.
	KT_EXPECT_EQ(vidq2_ctrl_s_ctrl(cluster[1], 4), 0);
	KT_EXPECT_EQ(set(&b.h, VIDQ2_CID_CONTRAST, 5), 0);
	KT_EXPECT_EQ(sets_under_master_lock, 2);
	KT_EXPECT_EQ(cluster[1]->cur.val, 5);
}

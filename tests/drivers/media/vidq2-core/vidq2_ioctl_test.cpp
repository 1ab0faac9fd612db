/*
 * Video ioctl dispatch: the command table, the valid commands computed at
 * registration, the argument copier (clear offsets, arrays, what goes
 * back on error), the priority check, the default slot, and the traces.
 */
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/ktest/log_text.h"

using namespace vidqt;

/* The table by its numbers: a few full entries and the empty slots. */
KTEST(vidq2_ioctl, table_entries_match_their_commands)
{
	// These 19 gaps and the 83 filled entries counted below make 102 numbers.
	static const unsigned empty[] = { 1, 3, 6, 7, 12, 13, 20, 31, 32, 35, 40, 41, 42, 43, 44, 45, 51, 52, 53 };
	unsigned filled = 0;
	for (unsigned i = 0; i < VIDQ_IOCTL_SLOTS; i++) {
		if (!vidq2_ioctls[i].ioctl)
			continue;
		filled++;
		// A command is looked up by using its number as the index, so an entry in the wrong place
		// would run another command's handler.
		KT_EXPECT_EQ(vidq_ioc_nr(vidq2_ioctls[i].ioctl), i);
		KT_EXPECT_EQ(vidq_ioc_type(vidq2_ioctls[i].ioctl), (unsigned)'V');
	}
	KT_EXPECT_EQ(filled, 83u);
	for (unsigned n : empty)
		KT_EXPECT_EQ(vidq2_ioctls[n].ioctl, 0u);
	// A command packs direction, size, type and number: 0xc0405602 is read and write, 0x40 bytes,
	// 'V' (0x56), number 2. The upper half of the flags holds the clear offset, so 8 << 16 keeps
	// the first 8 bytes of the argument.
	struct {
		unsigned nr;
		u32 ioctl;
		u32 flags;
		const char *name;
	} rows[] = {
		{ 2, 0xc0405602, IOCTL_FL_FUNC | 8 << 16, "VIDIOC_ENUM_FMT" },
		{ 8, 0xc0145608, IOCTL_FL_PRIO | IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_REQBUFS" },
		{ 28, 0xc008561c, IOCTL_FL_PRIO | IOCTL_FL_CTRL | IOCTL_FL_FUNC, "VIDIOC_S_CTRL" },
		{ 69, 0xc0745645, IOCTL_FL_FUNC | 104 << 16, "VIDIOC_G_SLICED_VBI_CAP" },
		{ 75, 0xc034564b, IOCTL_FL_STD | 16 << 16, "VIDIOC_ENUM_FRAMEINTERVALS" },
		{ 101, 0xc0405665, IOCTL_FL_FUNC, "VIDIOC_ENUM_FREQ_BANDS" },
	};
	for (auto &r : rows) {
		KT_EXPECT_EQ(vidq2_ioctls[r.nr].ioctl, r.ioctl);
		KT_EXPECT_EQ(vidq2_ioctls[r.nr].flags, r.flags);
		KT_EXPECT_STREQ(vidq2_ioctls[r.nr].name, r.name);
	}
	KT_EXPECT_TRUE(vidq2_is_known_ioctl(VIDIOC_QUERYCAP));
	KT_EXPECT_FALSE(vidq2_is_known_ioctl(0x40645600)); /* number 0 with another size */
	// Number 0x28 is 40, one of the empty slots.
	KT_EXPECT_FALSE(vidq2_is_known_ioctl(0xc0245628));
}

KTEST(vidq2_ioctl, valid_commands_follow_node_type_direction_and_slots)
{
	bare_node radio;
	radio.ops.vidioc_reqbufs = record_slot;
	radio.ops.vidioc_g_tuner = record_slot;
	radio.ops.vidioc_g_modulator = record_slot;
	radio.ops.vidioc_g_fmt_vid_cap = record_slot;
	KT_ASSERT_EQ(radio.register_node(VIDQ_NODE_RADIO, VIDQ_DIR_RX), 0);
	// A filled slot is not enough by itself: the node's type and direction decide as well.
	KT_EXPECT_FALSE(radio.valid(VIDIOC_REQBUFS));
	KT_EXPECT_TRUE(radio.valid(VIDIOC_G_TUNER));
	KT_EXPECT_FALSE(radio.valid(VIDIOC_G_MODULATOR)); /* a receiver */
	// No band slot is set; the tuner slot is enough, since a band can be derived from it.
	KT_EXPECT_TRUE(radio.valid(VIDIOC_ENUM_FREQ_BANDS));
	KT_EXPECT_FALSE(radio.valid(VIDIOC_G_FMT));

	bare_node out;
	out.ops.vidioc_g_fmt_vid_cap = record_slot;
	out.ops.vidioc_s_std = record_slot;
	out.ops.vidioc_enum_output = record_slot;
	out.ops.vidioc_enum_input = record_slot;
	out.ops.vidioc_g_ext_ctrls = record_slot;
	KT_ASSERT_EQ(out.register_node(VIDQ_NODE_VIDEO, VIDQ_DIR_TX), 0);
	KT_EXPECT_FALSE(out.valid(VIDIOC_G_FMT)); /* a capture slot on a transmitter */
	// Enumeration needs no slot of its own here: s_std makes it valid.
	KT_EXPECT_TRUE(out.valid(VIDIOC_ENUMSTD));
	KT_EXPECT_TRUE(out.valid(VIDIOC_ENUMOUTPUT));
	KT_EXPECT_FALSE(out.valid(VIDIOC_ENUMINPUT));
	// The single read works through g_ext_ctrls. Its counterpart s_ext_ctrls is not set, so the
	// single write stays off.
	KT_EXPECT_TRUE(out.valid(VIDIOC_G_CTRL));
	KT_EXPECT_FALSE(out.valid(VIDIOC_S_CTRL));
	KT_EXPECT_FALSE(out.valid(VIDIOC_DBG_G_REGISTER));

	/* What the driver disables before registering stays off. */
	bare_node cap;
	cap.ops.vidioc_querycap = record_slot;
	cap.ops.vidioc_g_fmt_vid_cap = record_slot;
	// Before registration a set bit in this map turns a command off, the reverse of what the name
	// suggests. Set after registration, it would not have this effect.
	__set_bit(vidq_ioc_nr(VIDIOC_G_FMT), cap.vdev.valid_ioctls);
	KT_ASSERT_EQ(cap.register_node(), 0);
	KT_EXPECT_FALSE(cap.valid(VIDIOC_G_FMT));
	KT_EXPECT_TRUE(cap.valid(VIDIOC_QUERYCAP));
	file *f = cap.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static vidq2_format fmt = { 1, {} };
	// The slot is present, so -ENOTTY and the count of 0 show that the command is stopped before
	// any handler looks at the format.
	KT_EXPECT_EQ(ioctl(f, VIDIOC_G_FMT, &fmt), -ENOTTY);
	KT_EXPECT_EQ(slot_calls.count, 0);
	chardevt::close(f);
}

KTEST(vidq2_ioctl, clear_offsets_copy_in_only_the_leading_fields)
{
	bare_node n;
	n.ops.vidioc_enum_fmt_vid_cap = record_slot;
	KT_ASSERT_EQ(n.register_node(), 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static u8 arg[64];
	// A non-zero filler, so that every byte the core clears can be told from what the caller
	// passed.
	memset(arg, 0xa5, sizeof(arg));
	arg[0] = 3;                            /* index */
	// The type is written byte by byte, low byte first, and must be 1 to reach the capture slot.
	arg[4] = 1, arg[5] = arg[6] = arg[7] = 0; /* type */
	KT_EXPECT_EQ(ioctl(f, VIDIOC_ENUM_FMT, arg), 0);
	KT_ASSERT_EQ(slot_calls.count, 1);
	static const u8 zeros[56] = {};
	KT_EXPECT_EQ(slot_calls.seen[0], 3);
	// ENUM_FMT has clear offset 8: bytes 0 to 7 are copied in, and bytes 8 to 63 reach the slot as
	// zeros, 56 in all.
	KT_EXPECT_MEMEQ(slot_calls.seen + 8, zeros, sizeof(zeros));
	KT_EXPECT_MEMEQ(arg + 8, zeros, sizeof(zeros)); /* and back to the caller */
	chardevt::close(f);
}

namespace {
long default_cmd;
// The result reveals valid_prio: true gives 1 and false gives -ENOIOCTLCMD. The errors expected in
// the test below therefore also show that the flag arrives as false.
long default_slot(file *, void *, bool valid_prio, unsigned cmd, void *)
{
	default_cmd = cmd;
	return valid_prio ? 1 : -ENOIOCTLCMD;
}
} // namespace

KTEST(vidq2_ioctl, commands_outside_the_table_reach_the_default_slot)
{
	bare_node n;
	n.ops.vidioc_default = default_slot;
	n.ops.vidioc_querycap = record_slot;
	KT_ASSERT_EQ(n.register_node(), 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static u8 arg[104];
	/* QUERYCAP's number with another size is not QUERYCAP; -ENOIOCTLCMD reaches the caller as -ENOTTY (the trace shows it as it came). */
	KT_EXPECT_EQ(ioctl(f, 0x40645600, arg), -ENOTTY);
	KT_EXPECT_EQ(default_cmd, 0x40645600);
	KT_EXPECT_EQ(slot_calls.count, 0);
	n.vdev.debug = 1;
	// The mark is taken just before the call, so text logged earlier cannot satisfy the check.
	u64 mark = ring_mark();
	ioctl(f, 0x40645600, arg);
	char want[64];
	// The trace takes the name from the command's number alone, so this one is printed as QUERYCAP
	// although it is not dispatched as such. -515 is -ENOIOCTLCMD before it is turned into
	// -ENOTTY.
	snprintf(want, sizeof(want), "video%u: VIDIOC_QUERYCAP: error -515\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	mark = ring_mark();
	// Type 0x64 is 'd' and number 0x20 is 32. With a foreign type there is no table name to print,
	// so the parts of the command are written out.
	ioctl(f, 0xc0086420, arg);
	snprintf(want, sizeof(want), "video%u: vidq2_int ioctl 'd', dir=rw, #32 (0xc0086420): error -515\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	// Cleared after registration, and it still takes effect: the slot is read at each call. Number
	// 0x70 is 112, past the last table entry.
	n.ops.vidioc_default = nullptr;
	KT_EXPECT_EQ(ioctl(f, 0x80045670, arg), -ENOTTY);
	chardevt::close(f);
}

KTEST(vidq2_ioctl, trace_levels_name_then_argument)
{
	bare_node n;
	n.ops.vidioc_querycap = [](file *, void *, void *arg) {
		strlcpy(reinterpret_cast<char *>(static_cast<vidq2_capability *>(arg)->driver), "drv", 16);
		return 0;
	};
	n.ops.vidioc_s_tuner = [](file *, void *, void *) { return -EINVAL; };
	n.ops.vidioc_g_tuner = record_slot;
	KT_ASSERT_EQ(n.register_node(), 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static vidq2_capability cap;
	char want[200];
	n.vdev.debug = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ioctl(f, VIDIOC_QUERYCAP, &cap), 0);
	snprintf(want, sizeof(want), "video%u: VIDIOC_QUERYCAP\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	// Level 1 gives the name alone; level 2 adds the argument, printed after the call for a
	// command that reads, so the driver's text shows.
	n.vdev.debug = 2;
	mark = ring_mark();
	KT_EXPECT_EQ(ioctl(f, VIDIOC_QUERYCAP, &cap), 0);
	snprintf(want, sizeof(want),
		 "video%u: VIDIOC_QUERYCAP: driver=drv, card=, bus=, version=0x00030906, capabilities=0x00000000, "
		 "device_caps=0x00000000\n",
		 n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	/* A write-only command prints its argument before the call, then only an error. */
	static vidq2_tuner t;
	t.index = 1;
	t.audmode = 3;
	// One mark serves both checks, since the argument line and the error line come from the same
	// call.
	mark = ring_mark();
	KT_EXPECT_EQ(ioctl(f, VIDIOC_S_TUNER, &t), -EINVAL);
	snprintf(want, sizeof(want), "video%u: VIDIOC_S_TUNER: index=1, audmode=3\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	snprintf(want, sizeof(want), "video%u: error -22\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	/* A write-only command the node refuses was never printed: its error line names it. */
	static u64 norm = 0x1000;
	mark = ring_mark();
	KT_EXPECT_EQ(ioctl(f, VIDIOC_S_STD, &norm), -ENOTTY);
	snprintf(want, sizeof(want), "video%u: VIDIOC_S_STD: error -25\n", n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	// This text cannot match inside the longer line above, where the command's name stands between
	// the node and the error.
	snprintf(want, sizeof(want), "video%u: error -25\n", n.vdev.number);
	KT_EXPECT_FALSE(ring_logged_since(mark, want));
	mark = ring_mark();
	// t still holds audmode 3 from before, but only the leading index survives the copy in, so
	// audmode prints as 0. The core supplies type 2 for a video node, and 0x400 in the capability.
	KT_EXPECT_EQ(ioctl(f, VIDIOC_G_TUNER, &t), 0);
	snprintf(want, sizeof(want),
		 "video%u: VIDIOC_G_TUNER: index=1, name=, type=2, capability=0x400, rangelow=0, rangehigh=0, signal=0, "
		 "afc=0, rxsubchans=0x0, audmode=0\n",
		 n.vdev.number);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	chardevt::close(f);
}

KTEST(vidq2_ioctl, what_goes_back_to_the_caller_when_a_command_fails)
{
	bare_node n;
	n.ops.vidioc_query_dv_timings = [](file *, void *, void *arg) {
		static_cast<u32 *>(arg)[1] = 1920;
		return -ENOLINK;
	};
	n.ops.vidioc_g_tuner = [](file *, void *, void *arg) {
		static_cast<vidq2_tuner *>(arg)->rangehigh = 99;
		return -EINVAL;
	};
	KT_ASSERT_EQ(n.register_node(), 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static u32 timings[33];
	// This command returns its argument even on failure, so the caller sees the 1920 the slot
	// wrote along with the error.
	KT_EXPECT_EQ(ioctl(f, VIDIOC_QUERY_DV_TIMINGS, timings), -ENOLINK);
	KT_EXPECT_EQ(timings[1], 1920u);
	static vidq2_tuner t;
	KT_EXPECT_EQ(ioctl(f, VIDIOC_G_TUNER, &t), -EINVAL);
	// For an ordinary command a failure copies nothing back: the 99 written by the slot stays in
	// the kernel's copy.
	KT_EXPECT_EQ(t.rangehigh, 0u);
	chardevt::close(f);
}

KTEST(vidq2_ioctl, extended_control_arrays_are_bounded_and_return_the_error_index)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static vidq2_ext_control c[3];
	static vidq2_ext_controls cs;
	cs.ctrl_class = VIDQ2_CTRL_CLASS_USER;
	cs.controls = c;
	cs.count = 1025;
	// The count is refused before the array is used; c has only three elements, so reading 1025
	// would run far past it. No control reaches the driver.
	KT_EXPECT_EQ(ioctl(f, VIDIOC_S_EXT_CTRLS, &cs), -EINVAL);
	KT_EXPECT_EQ(n.m->s_ctrl_calls, 0);
	/* Count 0 copies no array: a bad pointer does not matter. */
	cs.count = 0;
	cs.controls = reinterpret_cast<vidq2_ext_control *>(4);
	KT_EXPECT_EQ(ioctl(f, VIDIOC_G_EXT_CTRLS, &cs), 0);
	cs.controls = c;
	cs.count = 3;
	c[0] = { VIDQ2_CID_BRIGHTNESS, 0, {}, {} };
	c[0].value = 10;
	c[1] = { VIDQ2_CID_MIN_BUFFERS_FOR_CAPTURE, 0, {}, {} };
	c[1].value = 4;
	c[2] = { VIDQ2_CID_HFLIP, 0, {}, {} };
	c[2].value = 1;
	// Element 1 is the control that cannot be written, and a try reports exactly that index.
	KT_EXPECT_EQ(ioctl(f, VIDIOC_TRY_EXT_CTRLS, &cs), -EACCES);
	KT_EXPECT_EQ(cs.error_idx, 1u);
	KT_EXPECT_EQ(ioctl(f, VIDIOC_S_EXT_CTRLS, &cs), -EACCES);
	KT_EXPECT_EQ(cs.error_idx, 3u); /* a set blames no element: nothing was set */
	// Element 0 asked for 10 and is valid by itself, but all elements are checked before the first
	// is applied, so the default 128 remains.
	KT_EXPECT_EQ(n.m->brightness->cur.val, 128);
	chardevt::close(f);
}

KTEST(vidq2_ioctl, a_higher_priority_handle_locks_out_changes_of_the_others)
{
	model_node n;
	KT_ASSERT_EQ(n.err, 0);
	file *a = n.open_node(), *b = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(a));
	KT_ASSERT_FALSE(IS_ERR(b));
	static u32 prio = 3;
	KT_EXPECT_EQ(ioctl(a, VIDIOC_S_PRIORITY, &prio), 0);
	static u32 got;
	// The priority read through b is the highest held on the node, not b's own, which was never
	// changed.
	KT_EXPECT_EQ(ioctl(b, VIDIOC_G_PRIORITY, &got), 0);
	KT_EXPECT_EQ(got, 3u);
	static vidq2_control c = { VIDQ2_CID_BRIGHTNESS, 10 };
	KT_EXPECT_EQ(ioctl(b, VIDIOC_S_CTRL, &c), -EBUSY);
	// Reading is still allowed. It overwrites c.value with 128, which is why the value is set
	// again before the next write.
	KT_EXPECT_EQ(ioctl(b, VIDIOC_G_CTRL, &c), 0);
	KT_EXPECT_EQ(c.value, 128);
	c.value = 10;
	KT_EXPECT_EQ(ioctl(a, VIDIOC_S_CTRL, &c), 0);
	// Closing the handle gives up its priority, and the same write that failed for b now succeeds.
	chardevt::close(a);
	c.value = 20;
	KT_EXPECT_EQ(ioctl(b, VIDIOC_S_CTRL, &c), 0);
	chardevt::close(b);
}

KTEST(vidq2_ioctl, control_commands_are_valid_through_a_handle_with_its_own_handler)
{
	bare_node n;
	KT_ASSERT_EQ(n.register_node(), 0);
	// The node has neither control slots nor a handler of its own, so the command is off for the
	// node as a whole.
	KT_EXPECT_FALSE(n.valid(VIDIOC_G_CTRL));
	file *f = n.open_node();
	KT_ASSERT_FALSE(IS_ERR(f));
	static vidq2_control c = { VIDQ2_CID_VOLUME, 0 };
	KT_EXPECT_EQ(ioctl(f, VIDIOC_G_CTRL, &c), -ENOTTY);
	static vidq2_ctrl_handler h;
	vidq2_ctrl_handler_init(&h, 1);
	// The range is 0 to 100 in steps of 1 with default 42, so reading 42 shows that the value came
	// from this handler and not from the zero in c.
	vidq2_ctrl_new_std(&h, nullptr, VIDQ2_CID_VOLUME, 0, 100, 1, 42);
	// Validity is checked again for the handle at each call: the ioctl that just failed on this
	// file now works, with the node's own map unchanged.
	static_cast<vidq2_fh *>(f->private_data)->ctrl_handler = &h;
	KT_EXPECT_EQ(ioctl(f, VIDIOC_G_CTRL, &c), 0);
	KT_EXPECT_EQ(c.value, 42);
	// The handle still points to the handler, so the file is closed before the handler is freed.
	chardevt::close(f);
	vidq2_ctrl_handler_free(&h);
}

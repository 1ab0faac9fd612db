/*
 * The core's standard ioctl handlers: buffer types against the node,
 * format zeroing, standards and their enumeration, stream parameters
 * from the standard, tuners and frequency bands, cropping through
 * selection, and single and extended controls through driver slots.
 */
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/ktest/exported.h"

using namespace vidqt;

namespace {

/* A bare node opened as a file, for one test. */
struct open_bare : bare_node {
	file *f = nullptr;
	// Slots have to be filled in before this call, since registration works out the valid commands
	// from them. If registration fails, f stays null and the destructor has nothing to close.
	bool open_it(int type = VIDQ_NODE_VIDEO, int dir = VIDQ_DIR_RX)
	{
		if (register_node(type, dir))
			return false;
		f = open_node();
		return !IS_ERR(f);
	}
	~open_bare()
	{
		// f can be null or an error pointer when opening failed. The derived destructor runs
		// before that of bare_node, so the file is closed while the node still exists.
		if (f && !IS_ERR(f))
			chardevt::close(f);
	}
};

// Calls a core handler straight from the command table, past the valid-command check and the
// argument copy of a real ioctl. The command must be one whose entry holds a function in u.func;
// other entries have no handler to call this way.
int handler_call(file *f, unsigned cmd, void *arg)
{
	const vidq2_ioctl_info &i = vidq2_ioctls[vidq_ioc_nr(cmd)];
	return i.u.func(video_devdata(f)->ioctl_ops, f, f->private_data, arg);
}

} // namespace

KTEST(vidq2_handlers, format_slots_by_buffer_type_and_node)
{
	open_bare radio;
	radio.ops.vidioc_s_fmt_vbi_cap = record_slot;
	radio.ops.vidioc_qbuf = record_slot;
	// With handler_call the buffer-type checks inside the handlers are tested on their own,
	// whatever commands a radio node accepts through ioctl.
	KT_ASSERT_TRUE(radio.open_it(VIDQ_NODE_RADIO));
	static vidq2_format fmt;
	fmt.type = VIDQ_BUF_VBI_CAPTURE;
	/* The format commands ask only for a node other than video; the buffer check asks for vbi. */
	KT_EXPECT_EQ(handler_call(radio.f, VIDIOC_S_FMT, &fmt), 0);
	KT_EXPECT_EQ(slot_calls.count, 1);
	static vidq2_buffer buf;
	buf.type = VIDQ_BUF_VBI_CAPTURE;
	KT_EXPECT_EQ(handler_call(radio.f, VIDIOC_QBUF, &buf), -EINVAL);
	// The count covers every slot set to record_slot, so an unchanged 1 shows that the qbuf slot
	// was not reached.
	KT_EXPECT_EQ(slot_calls.count, 1);

	open_bare cap;
	cap.ops.vidioc_try_fmt_vid_cap = record_slot;
	cap.ops.vidioc_g_fmt_vid_cap = record_slot;
	KT_ASSERT_TRUE(cap.open_it());
	// The filler makes cleared bytes visible: a zero in what the slot saw can only come from the
	// core. The type is set afterwards because the fill overwrites it.
	memset(&fmt, 0xee, sizeof(fmt));
	fmt.type = VIDQ_BUF_VIDEO_CAPTURE;
	KT_EXPECT_EQ(ioctl(cap.f, VIDIOC_TRY_FMT, &fmt), 0);
	static const u8 zeros[168] = {};
	// Bytes 36 to 203 must arrive as zeros, while byte 35, the last one before them, still holds
	// the caller's 0xee.
	KT_EXPECT_MEMEQ(slot_calls.seen + 36, zeros, sizeof(zeros));
	KT_EXPECT_EQ(slot_calls.seen[35], 0xee);
	fmt.type = VIDQ_BUF_VIDEO_OUTPUT;
	KT_EXPECT_EQ(ioctl(cap.f, VIDIOC_TRY_FMT, &fmt), -EINVAL); /* a receiver */
	fmt.type = 11;
	KT_EXPECT_EQ(ioctl(cap.f, VIDIOC_G_FMT, &fmt), -EINVAL);
}

KTEST(vidq2_handlers, standards_set_enumerate_and_give_the_frame_period)
{
	open_bare n;
	// Static, so that the lambda can use it without a capture; a lambda with captures would not
	// convert to the plain function pointer a slot holds.
	static u64 driver_norm;
	n.ops.vidioc_s_std = [](file *, void *, void *arg) {
		driver_norm = *static_cast<u64 *>(arg);
		return 0;
	};
	n.ops.vidioc_g_fmt_vid_cap = record_slot;
	KT_ASSERT_TRUE(n.open_it());
	static u64 norm = 0x1;
	n.vdev.supported_norms = 0xb000;
	// 0x1 shares no bit with the supported 0xb000, so nothing is left to set and the call is
	// refused. 0x3000 lies wholly inside it and reaches the driver unchanged.
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_S_STD, &norm), -EINVAL);
	norm = 0x3000;
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_S_STD, &norm), 0);
	KT_EXPECT_EQ(driver_norm, 0x3000ull);
	KT_EXPECT_EQ(n.vdev.current_norm, 0x3000ull);
	n.vdev.supported_norms = 0;
	// An empty supported set is not a refusal: the request is masked to 0, passed to the driver
	// and stored as the current norm.
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_S_STD, &norm), 0);
	KT_EXPECT_EQ(driver_norm, 0ull);
	KT_EXPECT_EQ(n.vdev.current_norm, 0ull);

	static vidq2_standard s;
	// A node without any standard gives -ENODATA at index 0, which differs from the -EINVAL for an
	// index past the end of a real list.
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_ENUMSTD, &s), -ENODATA);
	struct {
		u64 norms;
		const char *names[6];
	} cases[] = {
		{ 0xb000, { "NTSC", "NTSC-M", "NTSC-M-JP", "NTSC-M-KR", nullptr } },
		{ 0xff, { "PAL", "PAL-BG", "PAL-H", "PAL-I", "PAL-DK", nullptr } },
	};
	// The index counts only standards that fit in the supported set, with a group listed before
	// its parts: 0xb000 gives NTSC at 0 and its three variants at 1 to 3. The null in each row
	// ends the loop.
	for (auto &c : cases) {
		n.vdev.supported_norms = c.norms;
		u32 i = 0;
		for (; c.names[i]; i++) {
			memset(&s, 0, sizeof(s));
			s.index = i;
			KT_ASSERT_EQ(ioctl(n.f, VIDIOC_ENUMSTD, &s), 0);
			KT_EXPECT_STREQ(reinterpret_cast<char *>(s.name), c.names[i]);
			KT_EXPECT_EQ(s.index, i);
		}
		// i is now one past the last name, 4 for the first row and 5 for the second.
		s.index = i;
		KT_EXPECT_EQ(ioctl(n.f, VIDIOC_ENUMSTD, &s), -EINVAL);
	}
	n.vdev.supported_norms = 0xb000;
	s.index = 1;
	ioctl(n.f, VIDIOC_ENUMSTD, &s);
	// Index 1 of 0xb000 is NTSC-M, the single bit 0x1000, with a frame lasting 1001/30000 of a
	// second.
	KT_EXPECT_EQ(s.id_lo, 0x1000u);
	KT_EXPECT_EQ(s.frameperiod.numerator, 1001u);
	KT_EXPECT_EQ(s.frameperiod.denominator, 30000u);
	KT_EXPECT_EQ(s.framelines, 525u);

	/* Without a g_parm slot the capture parameters come from the standard. */
	static vidq2_streamparm p;
	struct {
		u64 norm;
		u32 num, den;
	} periods[] = { { 0x1000, 1001, 30000 }, { 0x7, 1, 25 } };
	for (auto &c : periods) {
		// Writing the field directly skips S_STD and its mask, so the period must be worked out
		// from current_norm at the time of the call.
		n.vdev.current_norm = c.norm;
		memset(&p, 0, sizeof(p));
		p.type = VIDQ_BUF_VIDEO_CAPTURE;
		KT_ASSERT_EQ(handler_call(n.f, VIDIOC_G_PARM, &p), 0);
		KT_EXPECT_EQ(p.parm.capture.timeperframe.numerator, c.num);
		KT_EXPECT_EQ(p.parm.capture.timeperframe.denominator, c.den);
		// The structure was zeroed before the call, so the 2 is filled in by the core.
		KT_EXPECT_EQ(p.parm.capture.readbuffers, 2u);
	}
	KT_EXPECT_STREQ(vidq2_norm_to_name(0x320000), "SECAM-DK");
	// A name needs an exact match of the whole bit set. 0x3 matches no named set and gives a fixed
	// text, not a null pointer.
	KT_EXPECT_STREQ(vidq2_norm_to_name(0x3), "Unknown");
	static const offered_symbol calls[] = {
		OFFERED(vidq2_video_std_frame_period), OFFERED(vidq2_video_std_construct), OFFERED(vidq2_norm_to_name),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(vidq2_handlers, tuners_and_frequency_bands)
{
	open_bare radio;
	// There is no slot for frequency bands, so the core builds a single band from what this one
	// reports.
	radio.ops.vidioc_g_tuner = [](file *, void *, void *arg) {
		auto *t = static_cast<vidq2_tuner *>(arg);
		t->capability = 0x10;
		t->rangelow = 1400;
		t->rangehigh = 1700;
		return 0;
	};
	radio.ops.vidioc_s_frequency = record_slot;
	KT_ASSERT_TRUE(radio.open_it(VIDQ_NODE_RADIO));
	static vidq2_frequency_band b;
	b.type = 2;
	KT_EXPECT_EQ(ioctl(radio.f, VIDIOC_ENUM_FREQ_BANDS, &b), -EINVAL);
	b.type = 1;
	b.index = 1;
	// The band made from the tuner is the only one, so index 1 is already past the end.
	KT_EXPECT_EQ(ioctl(radio.f, VIDIOC_ENUM_FREQ_BANDS, &b), -EINVAL);
	b.index = 0;
	KT_ASSERT_EQ(ioctl(radio.f, VIDIOC_ENUM_FREQ_BANDS, &b), 0);
	// The driver's 0x10 comes back with 0x400 added by the core: 0x10 | 0x400 = 0x410. The two
	// range limits pass through as they are.
	KT_EXPECT_EQ(b.capability, 0x410u);
	KT_EXPECT_EQ(b.rangelow, 1400u);
	KT_EXPECT_EQ(b.rangehigh, 1700u);
	KT_EXPECT_EQ(b.modulation, 4u);
	static vidq2_tuner t;
	t.type = 2;
	KT_ASSERT_EQ(ioctl(radio.f, VIDIOC_G_TUNER, &t), 0);
	// Reading a tuner overwrites the caller's type with the one for the node, whereas setting a
	// frequency with the wrong type is refused below.
	KT_EXPECT_EQ(t.type, 1u);
	KT_EXPECT_EQ(t.capability, 0x410u);
	static vidq2_frequency fr;
	fr.type = 2;
	KT_EXPECT_EQ(ioctl(radio.f, VIDIOC_S_FREQUENCY, &fr), -EINVAL);
	fr.type = 1;
	KT_EXPECT_EQ(ioctl(radio.f, VIDIOC_S_FREQUENCY, &fr), 0);
}

KTEST(vidq2_handlers, cropping_through_selection_targets)
{
	open_bare n;
	static u32 targets[4];
	static unsigned ntargets;
	// The width carries the target, so a result tells which rectangle it came from: target 0x100
	// gives 100 + 256 = 356.
	n.ops.vidioc_g_selection = [](file *, void *, void *arg) {
		auto *s = static_cast<vidq2_selection *>(arg);
		// The remainder keeps the index inside the four entries; resetting ntargets makes
		// targets[0] the first request of the next command.
		targets[ntargets++ % 4] = s->target;
		s->r = { 1, 2, (u32)(100 + s->target), 50 };
		return 0;
	};
	n.ops.vidioc_g_fmt_vid_cap = record_slot;
	KT_ASSERT_TRUE(n.open_it(VIDQ_NODE_VIDEO, VIDQ_DIR_BOTH));
	static vidq2_crop c;
	struct {
		u32 type, target;
	} cases[] = { { 1, 0 }, { 2, 0x100 }, { 3, 0x100 } };
	for (auto &k : cases) {
		ntargets = 0;
		c = {};
		c.type = k.type;
		KT_ASSERT_EQ(ioctl(n.f, VIDIOC_G_CROP, &c), 0);
		KT_EXPECT_EQ(targets[0], k.target);
		KT_EXPECT_EQ(c.c.width, 100 + k.target);
	}
	static vidq2_cropcap cc;
	ntargets = 0;
	cc = {};
	cc.type = 1;
	KT_ASSERT_EQ(ioctl(n.f, VIDIOC_CROPCAP, &cc), 0);
	// One CROPCAP makes two selection requests: target 2 first for the bounds, width 102, then
	// target 1 for the default rectangle, width 101.
	KT_EXPECT_EQ(targets[0], 2u);
	KT_EXPECT_EQ(targets[1], 1u);
	KT_EXPECT_EQ(cc.bounds.width, 102u);
	KT_EXPECT_EQ(cc.defrect.width, 101u);
	// cc was cleared and no slot supplies an aspect, so the core itself fills in 1/1.
	KT_EXPECT_EQ(cc.pixelaspect.numerator, 1u);
	KT_EXPECT_EQ(cc.pixelaspect.denominator, 1u);
}

KTEST(vidq2_handlers, controls_through_driver_slots)
{
	open_bare n;
	static u32 seen_class;
	n.ops.vidioc_s_ext_ctrls = record_slot;
	n.ops.vidioc_g_ext_ctrls = [](file *, void *, void *arg) {
		auto *cs = static_cast<vidq2_ext_controls *>(arg);
		seen_class = cs->ctrl_class;
		cs->controls[0].value = 33;
		return 0;
	};
	KT_ASSERT_TRUE(n.open_it());
	static vidq2_ext_control c[1];
	static vidq2_ext_controls cs;
	cs = { VIDQ2_CTRL_CLASS_USER, 1, 0, {}, c };
	// This id belongs to another class than the request names. The request is refused before the
	// driver slot runs, and error_idx 0 points at the element.
	c[0] = { VIDQ2_CID_EXPOSURE_AUTO, 0, {}, {} };
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_S_EXT_CTRLS, &cs), -EINVAL);
	KT_EXPECT_EQ(cs.error_idx, 0u);
	KT_EXPECT_EQ(slot_calls.count, 0);
	/* Old private ids are refused in extended requests but taken from single ones. */
	cs = { VIDQ2_CID_PRIVATE_BASE, 1, 0, {}, c };
	c[0].id = VIDQ2_CID_PRIVATE_BASE;
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_S_EXT_CTRLS, &cs), -EINVAL);
	// Here error_idx equals the count, so the request as a whole is refused and no element is
	// blamed.
	KT_EXPECT_EQ(cs.error_idx, 1u);
	static vidq2_control single = { VIDQ2_CID_PRIVATE_BASE + 1, 0 };
	// A single control is served by the extended slot, wrapped in an array of one. The class
	// handed over is derived from the id: base + 1 gives the base.
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_G_CTRL, &single), 0);
	KT_EXPECT_EQ(single.value, 33);
	KT_EXPECT_EQ(seen_class, VIDQ2_CID_PRIVATE_BASE);
	static vidq2_query_control qc;
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_QUERYCTRL, &qc), -ENOTTY); /* not valid: no handler or slot */
}

KTEST(vidq2_handlers, identification_inputs_and_register_access)
{
	open_bare n;
	n.ops.vidioc_querycap = record_slot;
	// Neither this slot nor the next is called in the test; their presence alone makes the core
	// report the capability bits 4 and 2 for an input.
	n.ops.vidioc_s_std = record_slot;
	n.ops.vidioc_s_dv_timings = record_slot;
	n.ops.vidioc_enum_input = record_slot;
	KT_ASSERT_TRUE(n.open_it());
	static vidq2_capability cap;
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_QUERYCAP, &cap), 0);
	// record_slot supplies no version, so the number comes from the core.
	KT_EXPECT_EQ(cap.version, 0x030906u);
	static vidq2_input in;
	in.capabilities = 0x10;
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_ENUMINPUT, &in), 0);
	KT_EXPECT_EQ(in.capabilities, 4u | 2); /* the caller's bits are past the clear offset */
	static u8 reg[56];
	KT_EXPECT_EQ(ioctl(n.f, VIDIOC_DBG_G_REGISTER, reg), -ENOTTY);
}

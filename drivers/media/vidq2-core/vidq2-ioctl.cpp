/*
 * Ioctl dispatch of the video nodes and the core's standard handlers:
 * the 102-slot command table, the argument copier with its array
 * arguments, the validity of each command for a node, the priority
 * check and the trace, and the handlers that check arguments against
 * the node before the driver's slots see them.
 */
#include <qarno/bitmap.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>
#include "vidq2-print.h"

using core_fn = int (*)(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg);

// Copies a driver's function pointer out of the ops table by byte offset, so a command that needs
// no checking can name its slot in the table instead of having a handler. The offset must come
// from offsetof on vidq2_ioctl_ops, as the std_slot entries do. __video_do_ioctl calls the result
// without a null test, because vidq2_valid_commands sets the bit of such a command only when this
// same slot is filled.
static vidq2_slot slot_at(const vidq2_ioctl_ops *ops, unsigned offset)
{
	vidq2_slot s;
	memcpy(&s, reinterpret_cast<const char *>(ops) + offset, sizeof(s));
	return s;
}

/* The handle of a file on a node that keeps per-file handles, else null. */
static vidq2_fh *fh_of(file *f, void *fh)
{
	// Without the flag, private_data need not be a vidq2_fh, so the cast must not be made. Callers
	// therefore treat null as "no per-file priority and no per-file controls".
	return test_bit(VIDQ_FL_USES_FH, &video_devdata(f)->flags) ? static_cast<vidq2_fh *>(fh) : nullptr;
}

// A direction other than RX or TX passes both tests, so a node working both ways is offered the
// commands of both sides.
static bool receives(const video_device *vdev) { return vdev->direction != VIDQ_DIR_TX; }
static bool transmits(const video_device *vdev) { return vdev->direction != VIDQ_DIR_RX; }
// The tuner type follows from the node alone: 1 for a radio node, 2 for any other. The tuner and
// frequency handlers either write this value over the caller's type or refuse a type that differs
// from it.
static u32 tuner_type_of(const video_device *vdev) { return vdev->node_type == VIDQ_NODE_RADIO ? 1 : 2; }

/* 0 when a buffer of this type fits the node and the driver can get its format. */
static int check_fmt(file *f, u32 type)
{
	video_device *vdev = video_devdata(f);
	const vidq2_ioctl_ops *ops = vdev->ioctl_ops;
	if (!ops)
		return -EINVAL;
	bool video = vdev->node_type == VIDQ_NODE_VIDEO, vbi = vdev->node_type == VIDQ_NODE_VBI;
	bool rx = receives(vdev), tx = transmits(vdev);
	bool ok = false;
	// Each case needs the right node type, the right direction and a get-format slot in the
	// driver. The single-planar types 1 and 2 also accept a driver with just the multiplanar slot,
	// while 9 and 10 accept nothing else. For example, type 4 on a video node fails at vbi and
	// gives -EINVAL whatever slots the driver has.
	switch (type) {
	case 1: ok = video && rx && (ops->vidioc_g_fmt_vid_cap || ops->vidioc_g_fmt_vid_cap_mplane); break;
	case 2: ok = video && tx && (ops->vidioc_g_fmt_vid_out || ops->vidioc_g_fmt_vid_out_mplane); break;
	case 3: ok = video && rx && ops->vidioc_g_fmt_vid_overlay; break;
	case 4: ok = vbi && rx && ops->vidioc_g_fmt_vbi_cap; break;
	case 5: ok = vbi && tx && ops->vidioc_g_fmt_vbi_out; break;
	case 6: ok = vbi && rx && ops->vidioc_g_fmt_sliced_vbi_cap; break;
	case 7: ok = vbi && tx && ops->vidioc_g_fmt_sliced_vbi_out; break;
	case 8: ok = video && tx && ops->vidioc_g_fmt_vid_out_overlay; break;
	case 9: ok = video && rx && ops->vidioc_g_fmt_vid_cap_mplane; break;
	case 10: ok = video && tx && ops->vidioc_g_fmt_vid_out_mplane; break;
	default: break;
	}
	return ok ? 0 : -EINVAL;
}

static int vidq_querycap(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *cap = static_cast<vidq2_capability *>(arg);
	// Written before the driver's call, so the driver receives the structure with the version
	// already in place.
	cap->version = 0x030906;
	return ops->vidioc_querycap(f, fh, cap);
}

// A driver's own slot wins. Otherwise the answer is the highest priority now held on the parent
// device, which is why a node without a vidq2_dev can only return -ENOTTY.
static int vidq_g_priority(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	if (ops->vidioc_g_priority)
		return ops->vidioc_g_priority(f, fh, arg);
	video_device *vdev = video_devdata(f);
	if (!vdev->vidq2_dev)
		return -ENOTTY;
	*static_cast<u32 *>(arg) = vidq2_prio_max(&vdev->vidq2_dev->prio);
	return 0;
}

static int vidq_s_priority(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	u32 p = *static_cast<u32 *>(arg);
	if (ops->vidioc_s_priority)
		return ops->vidioc_s_priority(f, fh, p);
	video_device *vdev = video_devdata(f);
	if (!vdev->vidq2_dev)
		return -ENOTTY;
	// The handle's prio is passed by address because the change is recorded in the handle too:
	// __video_do_ioctl later compares vfh->prio with the device state for every command flagged
	// IOCTL_FL_PRIO.
	return vidq2_prio_change(&vdev->vidq2_dev->prio, &static_cast<vidq2_fh *>(fh)->prio, p);
}

static int vidq_enum_fmt(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	video_device *vdev = video_devdata(f);
	bool rx = receives(vdev), tx = transmits(vdev);
	vidq2_slot s = nullptr;
	// No node type is tested because vidq2_valid_commands offers this command on video nodes only.
	// Its bit needs just one filled slot, however, so the slot for the requested type can still be
	// null. That case, a wrong direction and the types 4 to 8 all end in -EINVAL.
	switch (static_cast<vidq2_fmtdesc *>(arg)->type) {
	case 1: s = rx ? ops->vidioc_enum_fmt_vid_cap : nullptr; break;
	case 2: s = tx ? ops->vidioc_enum_fmt_vid_out : nullptr; break;
	case 3: s = rx ? ops->vidioc_enum_fmt_vid_overlay : nullptr; break;
	case 9: s = rx ? ops->vidioc_enum_fmt_vid_cap_mplane : nullptr; break;
	case 10: s = tx ? ops->vidioc_enum_fmt_vid_out_mplane : nullptr; break;
	default: break;
	}
	return s ? s(f, fh, arg) : -EINVAL;
}

/* The per-type slot of one format group (its 10 slots in buffer-type order) and where the used part ends. */
struct fmt_rule {
	bool video; /* node type 0, else any other node type */
	bool rx;    /* receiving, else transmitting */
	// Index into a group of ten consecutive slots in vidq2_ioctl_ops. It does not run in step with
	// the type number: type 2 uses slot 2, type 3 slot 1 and type 8 slot 3. Moving a member of a
	// group in the ops structure breaks this table and the indexing in vidq2_valid_commands.
	unsigned slot;
	// Byte offset in vidq2_format, counted from its start and so including the type word. For type
	// 1 the bytes from 36 to the end are cleared.
	unsigned zero_from;
};
// Indexed directly by buffer type. Types start at 1, so entry 0 is a filler that fmt_call never
// reads.
static const fmt_rule fmt_rules[11] = {
	{}, { true, true, 0, 36 }, { true, false, 2, 36 }, { true, true, 1, 44 }, { false, true, 4, 48 },
	{ false, false, 5, 48 }, { false, true, 6, 116 }, { false, false, 7, 116 }, { true, false, 3, 44 },
	{ true, true, 8, 196 }, { true, false, 9, 196 },
};

/* group: the first slot of the group (vidioc_g_fmt_vid_cap and its kin). */
static int fmt_call(const vidq2_ioctl_ops *ops, file *f, void *fh, vidq2_format *p, const vidq2_slot *group, bool zero)
{
	video_device *vdev = video_devdata(f);
	// The range test must come before the lookup, since the type comes from the caller and
	// fmt_rules has just the entries 0 to 10.
	if (p->type < 1 || p->type > 10)
		return -EINVAL;
	const fmt_rule &r = fmt_rules[p->type];
	// A rule that is not for video matches every other node type, but the format commands get a
	// valid bit only on video and VBI nodes, so in practice it means VBI. Type 6 on a receiving
	// VBI node passes and picks slot 6; on a video node it fails here.
	if (r.video != (vdev->node_type == VIDQ_NODE_VIDEO) || !(r.rx ? receives(vdev) : transmits(vdev)))
		return -EINVAL;
	vidq2_slot s = group[r.slot];
	if (!s)
		return -EINVAL;
	// Clears what lies behind the part this type uses, so the driver does not see leftover caller
	// bytes in the rest of the structure. It must follow the range test, because zero_from comes
	// from the rule.
	if (zero)
		memset(reinterpret_cast<u8 *>(p) + r.zero_from, 0, sizeof(*p) - r.zero_from);
	(void)ops;
	return s(f, fh, p);
}

static int vidq_g_fmt(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	// Needs no clearing: the table entry has clear_at(4), so video_usercopy took only the type
	// word from the caller and zeroed the rest.
	return fmt_call(ops, f, fh, static_cast<vidq2_format *>(arg), &ops->vidioc_g_fmt_vid_cap, false);
}

static int vidq_s_fmt(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	// The whole structure comes from the caller here, hence the clearing. Passing the address of
	// the group's first slot lets fmt_call serve get, set and try with one rule table.
	return fmt_call(ops, f, fh, static_cast<vidq2_format *>(arg), &ops->vidioc_s_fmt_vid_cap, true);
}

static int vidq_try_fmt(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	return fmt_call(ops, f, fh, static_cast<vidq2_format *>(arg), &ops->vidioc_try_fmt_vid_cap, true);
}

static int vidq_reqbufs(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_requestbuffers *>(arg);
	if (check_fmt(f, p->type))
		return -EINVAL;
	p->reserved[0] = p->reserved[1] = 0;
	return ops->vidioc_reqbufs(f, fh, p);
}

// Shared path of the four commands that carry a vidq2_buffer. The type is checked against the node
// first, so a driver is not asked about a queue this node cannot have. The slot is not tested for
// null, since the command's valid bit depends on it.
static int buffer_call(vidq2_slot s, file *f, void *fh, void *arg)
{
	return check_fmt(f, static_cast<vidq2_buffer *>(arg)->type) ? -EINVAL : s(f, fh, arg);
}

static int vidq_querybuf(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return buffer_call(ops->vidioc_querybuf, f, fh, arg); }
static int vidq_qbuf(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return buffer_call(ops->vidioc_qbuf, f, fh, arg); }
static int vidq_dqbuf(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return buffer_call(ops->vidioc_dqbuf, f, fh, arg); }
static int vidq_prepare_buf(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	return buffer_call(ops->vidioc_prepare_buf, f, fh, arg);
}

static int vidq_create_bufs(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	u32 type;
	// The buffer type is the word at byte 12 of this argument, where the embedded format begins.
	// It is copied out so that the same check_fmt test applies as for the other buffer commands.
	memcpy(&type, static_cast<u8 *>(arg) + 12, sizeof(type));
	return check_fmt(f, type) ? -EINVAL : ops->vidioc_create_bufs(f, fh, arg);
}

// For commands whose argument is a single u32. The driver's slot takes the number itself, so these
// handlers unpack it from the kernel copy.
static u32 value_of(void *arg) { return *static_cast<u32 *>(arg); }

static int vidq_overlay(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return ops->vidioc_overlay(f, fh, value_of(arg)); }
static int vidq_streamon(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return ops->vidioc_streamon(f, fh, value_of(arg)); }
static int vidq_streamoff(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return ops->vidioc_streamoff(f, fh, value_of(arg)); }
static int vidq_s_input(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return ops->vidioc_s_input(f, fh, value_of(arg)); }
static int vidq_s_output(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg) { return ops->vidioc_s_output(f, fh, value_of(arg)); }

// The mask covers the bits of PAL-M (0x100), PAL-60 (0x800) and the NTSC family (0x1000 to
// 0x8000). Any of them gives 1001/30000 s, about 29.97 frames per second; all else, 0 included,
// gives 1/25 s. A mixed set such as 0x10ff counts as the faster rate, because one matching bit is
// enough.
static void std_frame_period(u32 id, vidq2_fract *period)
{
	if (id & 0xf900)
		*period = { 1001, 30000 };
	else
		*period = { 1, 25 };
}

void vidq2_video_std_frame_period(int id, vidq2_fract *period) { std_frame_period((u32)id, period); }

static int vidq_g_parm(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_streamparm *>(arg);
	if (check_fmt(f, p->type))
		return -EINVAL;
	// The driver's slot takes precedence. What follows is a fallback that can describe capture
	// only, from the video standard, so the other types get -EINVAL.
	if (ops->vidioc_g_parm)
		return ops->vidioc_g_parm(f, fh, p);
	if (p->type != VIDQ_BUF_VIDEO_CAPTURE && p->type != VIDQ_BUF_VIDEO_CAPTURE_MPLANE)
		return -EINVAL;
	video_device *vdev = video_devdata(f);
	p->parm.capture.readbuffers = 2;
	// Starts from the norm last set through the core; a driver with a vidioc_g_std slot overwrites
	// it. With a norm of 0xb000 the reported time per frame is 1001/30000.
	u64 norm = vdev->current_norm;
	if (ops->vidioc_g_std) {
		int ret = ops->vidioc_g_std(f, fh, &norm);
		if (ret)
			return ret;
	}
	std_frame_period((u32)norm, &p->parm.capture.timeperframe);
	return 0;
}

static int vidq_s_parm(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	return check_fmt(f, static_cast<vidq2_streamparm *>(arg)->type) ? -EINVAL : ops->vidioc_s_parm(f, fh, arg);
}

static int vidq_g_std(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	if (ops->vidioc_g_std)
		return ops->vidioc_g_std(f, fh, arg);
	// Without a driver slot the answer is the norm remembered by vidq_s_std or preset on the node.
	// Zero means there is none, and the command then looks unsupported rather than returning an
	// empty set.
	video_device *vdev = video_devdata(f);
	if (!vdev->current_norm)
		return -ENOTTY;
	*static_cast<u64 *>(arg) = vdev->current_norm;
	return 0;
}

static int vidq_s_std(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	video_device *vdev = video_devdata(f);
	// Bits the node does not support are dropped, and the request fails only when none are left.
	// With supported norms 0xb000, a request for 0xf000 becomes 0xb000, while 0xff becomes 0 and
	// gives -EINVAL.
	u64 norm = *static_cast<u64 *>(arg) & vdev->supported_norms;
	if (vdev->supported_norms && !norm)
		return -EINVAL;
	// The driver gets the address of the local copy and may narrow it. Only after success is the
	// result stored in current_norm, so a failed call leaves the values that vidq_g_std and
	// vidq_g_parm fall back on as they were.
	int ret = ops->vidioc_s_std(f, fh, &norm);
	if (ret >= 0)
		vdev->current_norm = norm;
	return ret;
}

// The argument is preset to all norms of the node before the call, so the driver can start from
// the full set and take away what it does not detect.
static int vidq_querystd(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	*static_cast<u64 *>(arg) = video_devdata(f)->supported_norms;
	return ops->vidioc_querystd(f, fh, arg);
}

// One named standard or group of standards, as a bit set in the low 32 bits of an id.
struct std_desc {
	u32 norm;
	const char *name;
};
// Order matters to vidq_enumstd, which walks the list once from the top: a group has to come
// before its members, as NTSC (0xb000) comes before NTSC-M (0x1000). The entry with norm 0 must
// stay last, because both loops over this table stop at it.
static const std_desc standards[] = {
	{ 0xb000, "NTSC" }, { 0x1000, "NTSC-M" }, { 0x2000, "NTSC-M-JP" }, { 0x8000, "NTSC-M-KR" },
	{ 0x4000, "NTSC-443" }, { 0xff, "PAL" }, { 0x7, "PAL-BG" }, { 0x1, "PAL-B" }, { 0x2, "PAL-B1" },
	{ 0x4, "PAL-G" }, { 0x8, "PAL-H" }, { 0x10, "PAL-I" }, { 0xe0, "PAL-DK" }, { 0x20, "PAL-D" },
	{ 0x40, "PAL-D1" }, { 0x80, "PAL-K" }, { 0x100, "PAL-M" }, { 0x200, "PAL-N" }, { 0x400, "PAL-Nc" },
	{ 0x800, "PAL-60" }, { 0xff0000, "SECAM" }, { 0x10000, "SECAM-B" }, { 0x40000, "SECAM-G" },
	{ 0x80000, "SECAM-H" }, { 0x320000, "SECAM-DK" }, { 0x20000, "SECAM-D" }, { 0x100000, "SECAM-K" },
	{ 0x200000, "SECAM-K1" }, { 0x400000, "SECAM-L" }, { 0x800000, "SECAM-Lc" }, { 0, "Unknown" },
};

// Looks for an exact match of the low 32 bits, not for a subset: 0x7 gives "PAL-BG", while 0x3
// matches no entry and gives "Unknown". The result points to a static string that the caller must
// not free.
const char *vidq2_norm_to_name(u64 id)
{
	u32 myid = (u32)id;
	size_t i = 0;
	while (standards[i].norm && standards[i].norm != myid)
		i++;
	return standards[i].name;
}

int vidq2_video_std_construct(vidq2_standard *vs, int id, const char *name)
{
	// The id is widened with its sign and then split into two words. Every entry of the standards
	// table lies below 0x80000000, so for those id_hi is 0.
	u64 set = (u64)(s64)id;
	vs->id_lo = (u32)set;
	vs->id_hi = (u32)(set >> 32);
	std_frame_period((u32)id, &vs->frameperiod);
	// Uses the same mask as std_frame_period, so the line count and the frame period always agree:
	// 525 lines go with 1001/30000 and 625 with 1/25.
	vs->framelines = ((u32)id & 0xf900) ? 525 : 625;
	strlcpy(reinterpret_cast<char *>(vs->name), name, sizeof(vs->name));
	return 0;
}

// Finds the entry by replaying the enumeration from index 0 on each call, as no position is kept
// between calls. With supported norms 0xb000, index 0 is NTSC, 1 is NTSC-M, 2 is NTSC-M-JP and 3
// is NTSC-M-KR. That last step empties id, so index 4 leaves the loop with i equal to 4 and gets
// -EINVAL. A node without norms gets -ENODATA.
static int vidq_enumstd(const vidq2_ioctl_ops *, file *f, void *, void *arg)
{
	auto *p = static_cast<vidq2_standard *>(arg);
	u64 id = video_devdata(f)->supported_norms;
	if (!id)
		return -ENODATA;
	u32 index = p->index, i;
	size_t j = 0;
	const std_desc *curr = nullptr;
	// Even a huge index ends quickly, because the loop stops when every bit has been reported or
	// the terminator is reached. Since id is non-zero at the start, at least one pass runs and
	// curr is set.
	for (i = 0; i <= index && id; i++) {
		/* Skip standards not wholly within the node's set; the terminator always is. */
		while ((id & standards[j].norm) != standards[j].norm)
			j++;
		curr = &standards[j++];
		if (!curr->norm)
			break;
		// Single standards and small groups use up their bits, so PAL-B is not listed again after
		// PAL-BG. The three large groups PAL, SECAM and NTSC keep theirs; otherwise none of their
		// members would be listed after them.
		if (curr->norm != 0xff && curr->norm != 0xff0000 && curr->norm != 0xb000)
			id &= ~(u64)curr->norm;
	}
	// The loop ended before it reached the requested index, so the list has no such entry. A
	// complete run leaves i at index + 1.
	if (i <= index)
		return -EINVAL;
	vidq2_video_std_construct(p, (int)curr->norm, curr->name);
	return 0;
}

// Derives input and output capability bits from the set slots the driver provides. A driver with
// vidioc_s_std and vidioc_s_dv_timings gets 4 | 2 = 6.
static int io_caps(const vidq2_ioctl_ops *ops)
{
	return (ops->vidioc_s_std ? 4 : 0) | (ops->vidioc_s_dv_preset ? 1 : 0) | (ops->vidioc_s_dv_timings ? 2 : 0);
}

static int vidq_enuminput(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	// The table's clear_at(4) has zeroed everything behind the index, so the OR starts from 0. It
	// runs before the driver's call, which lets the driver add bits or replace the value for one
	// input.
	static_cast<vidq2_input *>(arg)->capabilities |= (u32)io_caps(ops);
	return ops->vidioc_enum_input(f, fh, arg);
}

static int vidq_enumoutput(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	// Works as for inputs: the field starts at 0, and the driver has the last word.
	static_cast<vidq2_output *>(arg)->capabilities |= (u32)io_caps(ops);
	return ops->vidioc_enum_output(f, fh, arg);
}

// The core sets this bit itself because it can answer VIDIOC_ENUM_FREQ_BANDS for any node with a
// vidioc_g_tuner or vidioc_g_modulator slot, even if the driver has no band list.
constexpr u32 TUNER_CAP_FREQ_BANDS = 0x400;

static int vidq_g_tuner(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_tuner *>(arg);
	// The type is filled in and not checked, because clear_at(4) lets only the index through from
	// the caller.
	p->type = tuner_type_of(video_devdata(f));
	int ret = ops->vidioc_g_tuner(f, fh, p);
	if (!ret)
		p->capability |= TUNER_CAP_FREQ_BANDS;
	return ret;
}

static int vidq_s_tuner(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	// The caller's type is overwritten, so a wrong one is corrected silently; vidq_s_frequency and
	// vidq_s_hw_freq_seek refuse it instead.
	static_cast<vidq2_tuner *>(arg)->type = tuner_type_of(video_devdata(f));
	return ops->vidioc_s_tuner(f, fh, arg);
}

static int vidq_g_modulator(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_modulator *>(arg);
	int ret = ops->vidioc_g_modulator(f, fh, p);
	if (!ret)
		p->capability |= TUNER_CAP_FREQ_BANDS;
	return ret;
}

static int vidq_g_frequency(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	static_cast<vidq2_frequency *>(arg)->type = tuner_type_of(video_devdata(f));
	return ops->vidioc_g_frequency(f, fh, arg);
}

static int vidq_s_frequency(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	// A mismatch means the caller has the wrong kind of node in mind, for example type 2 on a
	// radio node, so the call is refused before the driver acts on the frequency.
	if (static_cast<vidq2_frequency *>(arg)->type != tuner_type_of(video_devdata(f)))
		return -EINVAL;
	return ops->vidioc_s_frequency(f, fh, arg);
}

static int vidq_s_hw_freq_seek(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	if (static_cast<vidq2_hw_freq_seek *>(arg)->type != tuner_type_of(video_devdata(f)))
		return -EINVAL;
	return ops->vidioc_s_hw_freq_seek(f, fh, arg);
}

// Uses the driver's band list if there is one, else describes the whole range of the tuner or
// modulator as a single band. In the fallbacks only index 0 exists, so -EINVAL for index 1 ends a
// caller's enumeration. The tuner is tried before the modulator.
static int vidq_enum_freq_bands(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_frequency_band *>(arg);
	u32 type = tuner_type_of(video_devdata(f));
	if (p->type != type)
		return -EINVAL;
	if (ops->vidioc_enum_freq_bands)
		return ops->vidioc_enum_freq_bands(f, fh, p);
	if (ops->vidioc_g_tuner) {
		// A local tuner is queried so that the driver fills a zeroed structure. Only its
		// capability and range are copied over, and only on success.
		vidq2_tuner t = {};
		t.index = p->tuner;
		t.type = type;
		if (p->index)
			return -EINVAL;
		int ret = ops->vidioc_g_tuner(f, fh, &t);
		if (ret)
			return ret;
		p->capability = t.capability | TUNER_CAP_FREQ_BANDS;
		p->rangelow = t.rangelow;
		p->rangehigh = t.rangehigh;
		p->modulation = type == 1 ? 4 : 2;
		return 0;
	}
	if (ops->vidioc_g_modulator) {
		vidq2_modulator m = {};
		// The modulator fallback serves radio nodes alone; other types are refused before the
		// driver is asked.
		if (type != 1 || p->index)
			return -EINVAL;
		m.index = p->tuner;
		int ret = ops->vidioc_g_modulator(f, fh, &m);
		if (ret)
			return ret;
		p->capability = m.capability | TUNER_CAP_FREQ_BANDS;
		p->rangelow = m.rangelow;
		p->rangehigh = m.rangehigh;
		p->modulation = 4;
		return 0;
	}
	return -ENOTTY;
}

/* The output side crops through the composing targets. */
static bool output_side(u32 type) { return type == 2 || type == 3 || type == 5 || type == 7 || type == 8 || type == 10; }

// Without a crop slot, the request is turned into a selection query. An output type such as 2 uses
// target 0x100 and a capture type such as 1 uses 0. vidioc_g_selection needs no null test, since
// the command is valid only if one of the two slots exists.
static int vidq_g_crop(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_crop *>(arg);
	if (ops->vidioc_g_crop)
		return ops->vidioc_g_crop(f, fh, p);
	vidq2_selection s = {};
	s.type = p->type;
	s.target = output_side(p->type) ? 0x100 : 0;
	int ret = ops->vidioc_g_selection(f, fh, &s);
	if (!ret)
		p->c = s.r;
	return ret;
}

static int vidq_s_crop(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_crop *>(arg);
	if (ops->vidioc_s_crop)
		return ops->vidioc_s_crop(f, fh, p);
	// The caller's rectangle travels in a local selection, so any adjustment the driver makes to
	// it is not reported through this command.
	vidq2_selection s = {};
	s.type = p->type;
	s.r = p->c;
	s.target = output_side(p->type) ? 0x100 : 0;
	return ops->vidioc_s_selection(f, fh, &s);
}

static int vidq_cropcap(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_cropcap *>(arg);
	if (ops->vidioc_cropcap)
		return ops->vidioc_cropcap(f, fh, p);
	// Two selection queries replace the missing slot: target 0x102 or 2 fills the bounds, then
	// 0x101 or 1 fills the default rectangle. If the second fails, the bounds already written do
	// not reach the caller, because video_usercopy skips the copy back for this command on error.
	vidq2_selection s = {};
	s.type = p->type;
	s.target = output_side(p->type) ? 0x102 : 2;
	int ret = ops->vidioc_g_selection(f, fh, &s);
	if (ret)
		return ret;
	p->bounds = s.r;
	s.target = output_side(p->type) ? 0x101 : 1;
	ret = ops->vidioc_g_selection(f, fh, &s);
	if (ret)
		return ret;
	p->defrect = s.r;
	// The selection queries supply rectangles only, so the pixel aspect is given as 1:1.
	p->pixelaspect = { 1, 1 };
	return 0;
}

/* The control handler of the request: the handle's, then the node's; fh is set for the handle's. */
static vidq2_ctrl_handler *ctrl_handler_of(file *f, void *fh, vidq2_fh **owner)
{
	vidq2_fh *vfh = fh_of(f, fh);
	*owner = nullptr;
	// The handle's own controls hide those of the node. This is also why __video_do_ioctl lets
	// control commands through for such a handle when the node's valid bit is clear.
	if (vfh && vfh->ctrl_handler) {
		*owner = vfh;
		return vfh->ctrl_handler;
	}
	return video_devdata(f)->ctrl_handler;
}

static int vidq_queryctrl(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	vidq2_fh *owner;
	// With a control handler present, the core answers and the driver's slot is not used even if
	// it is filled. The remaining control handlers keep the same order.
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_queryctrl(h, static_cast<vidq2_query_control *>(arg));
	return ops->vidioc_queryctrl ? ops->vidioc_queryctrl(f, fh, arg) : -ENOTTY;
}

static int vidq_querymenu(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	vidq2_fh *owner;
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_querymenu(h, static_cast<vidq2_menu_item *>(arg));
	return ops->vidioc_querymenu ? ops->vidioc_querymenu(f, fh, arg) : -ENOTTY;
}

// Prepares and checks an extended request before it goes to a driver's slot. Each control must
// belong to the class named in the request; the first that does not is reported in error_idx. With
// count 0 the loops do nothing, and only the private class can be refused. controls must already
// point to kernel memory, which video_usercopy arranges.
static bool check_ext_ctrls(vidq2_ext_controls *c, bool allow_priv)
{
	c->reserved[0] = c->reserved[1] = 0;
	for (u32 i = 0; i < c->count; i++)
		c->controls[i].reserved2[0] = 0;
	if (!allow_priv && c->ctrl_class == VIDQ2_CID_PRIVATE_BASE)
		return false;
	for (u32 i = 0; i < c->count; i++) {
		if (vidq2_ctrl_id2class(c->controls[i].id) != c->ctrl_class) {
			c->error_idx = i;
			return false;
		}
	}
	return true;
}

/* A single control as a one-element extended request to the driver's slot. */
static int ctrl_through_ext(vidq2_slot s, file *f, void *fh, vidq2_control *p, bool copy_back)
{
	// Both structures live on this stack frame, so the driver may use them only during the call.
	// The class is taken from the id itself, so the class comparison in check_ext_ctrls holds by
	// construction, and allow_priv is true so that a control of the private class can pass.
	vidq2_ext_control ctrl = {};
	vidq2_ext_controls ctrls = {};
	ctrls.ctrl_class = vidq2_ctrl_id2class(p->id);
	ctrls.count = 1;
	ctrls.controls = &ctrl;
	ctrl.id = p->id;
	ctrl.value = p->value;
	if (!check_ext_ctrls(&ctrls, true))
		return -EINVAL;
	int ret = s(f, fh, &ctrls);
	if (!ret && copy_back)
		p->value = ctrl.value;
	return ret;
}

static int vidq_g_ctrl(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_control *>(arg);
	vidq2_fh *owner;
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_g_ctrl(h, p);
	if (ops->vidioc_g_ctrl)
		return ops->vidioc_g_ctrl(f, fh, p);
	// Last resort for drivers that have only the extended interface: the value read is copied back
	// into the caller's single control.
	if (ops->vidioc_g_ext_ctrls)
		return ctrl_through_ext(ops->vidioc_g_ext_ctrls, f, fh, p, true);
	return -ENOTTY;
}

static int vidq_s_ctrl(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_control *>(arg);
	vidq2_fh *owner;
	// owner is null when the node's handler is used. It tells the control code which file handle
	// makes the change.
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_s_ctrl(owner, h, p);
	if (ops->vidioc_s_ctrl)
		return ops->vidioc_s_ctrl(f, fh, p);
	// The copy-back flag is false here, so p->value keeps what the caller asked for.
	if (ops->vidioc_s_ext_ctrls)
		return ctrl_through_ext(ops->vidioc_s_ext_ctrls, f, fh, p, false);
	return -ENOTTY;
}

static int ext_ctrls_call(vidq2_slot s, file *f, void *fh, vidq2_ext_controls *p)
{
	if (!s)
		return -ENOTTY;
	return check_ext_ctrls(p, false) ? s(f, fh, p) : -EINVAL;
}

static int vidq_g_ext_ctrls(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_ext_controls *>(arg);
	// The count is an index no element has, so it stands for a failure not tied to one control.
	// With three controls the valid indices are 0 to 2 and error_idx starts at 3. check_ext_ctrls
	// replaces it when it finds a control of another class.
	p->error_idx = p->count;
	vidq2_fh *owner;
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_g_ext_ctrls(h, p);
	return ext_ctrls_call(ops->vidioc_g_ext_ctrls, f, fh, p);
}

static int vidq_s_ext_ctrls(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_ext_controls *>(arg);
	p->error_idx = p->count;
	vidq2_fh *owner;
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_s_ext_ctrls(owner, h, p);
	return ext_ctrls_call(ops->vidioc_s_ext_ctrls, f, fh, p);
}

static int vidq_try_ext_ctrls(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_ext_controls *>(arg);
	p->error_idx = p->count;
	vidq2_fh *owner;
	if (vidq2_ctrl_handler *h = ctrl_handler_of(f, fh, &owner))
		return vidq2_try_ext_ctrls(h, p);
	return ext_ctrls_call(ops->vidioc_try_ext_ctrls, f, fh, p);
}

static int vidq_g_sliced_vbi_cap(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_sliced_vbi_cap *>(arg);
	if (check_fmt(f, p->type))
		return -EINVAL;
	// Clears everything in front of the type; clear_at(104) in the table already dealt with what
	// follows it. The type must survive, because the driver needs it to choose what to report.
	memset(p, 0, __builtin_offsetof(vidq2_sliced_vbi_cap, type));
	return ops->vidioc_g_sliced_vbi_cap(f, fh, p);
}

// Frames the driver's status output with two marker lines so that it can be found in the log. Both
// depend on vidq2_dev, whose name they carry; the driver is called either way and its result is
// returned.
static int vidq_log_status(const vidq2_ioctl_ops *ops, file *f, void *fh, void *)
{
	video_device *vdev = video_devdata(f);
	if (vdev->vidq2_dev)
		printk(KERN_INFO "%s: =================  START STATUS  =================\n", vdev->vidq2_dev->name);
	int ret = ops->vidioc_log_status(f, fh, nullptr);
	if (vdev->vidq2_dev)
		printk(KERN_INFO "%s: ==================  END STATUS  ==================\n", vdev->vidq2_dev->name);
	return ret;
}

static int vidq_dbg_g_chip_ident(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg)
{
	auto *p = static_cast<vidq2_dbg_chip_ident *>(arg);
	// Both results are zeroed first, so a driver that fills in neither reports 0 and not what the
	// caller passed.
	p->ident = 0;
	p->revision = 0;
	return ops->vidioc_g_chip_ident(f, fh, p);
}

/* A driver's registers are never open to user space through the core: both always refuse. */
static int vidq_dbg_g_register(const vidq2_ioctl_ops *, file *, void *, void *) { return -ENOTTY; }
static int vidq_dbg_s_register(const vidq2_ioctl_ops *, file *, void *, void *) { return -ENOTTY; }

static int vidq_dqevent(const vidq2_ioctl_ops *, file *f, void *fh, void *arg)
{
	// No driver slot is involved: events come from the handle's own queue. O_NONBLOCK on the open
	// file decides whether an empty queue may make the caller wait.
	return vidq2_event_dequeue(static_cast<vidq2_fh *>(fh), static_cast<vidq2_event *>(arg), f->f_flags & O_NONBLOCK);
}

static int vidq_subscribe_event(const vidq2_ioctl_ops *ops, file *, void *fh, void *arg)
{
	return ops->vidioc_subscribe_event(static_cast<vidq2_fh *>(fh), static_cast<vidq2_event_subscription *>(arg));
}

static int vidq_unsubscribe_event(const vidq2_ioctl_ops *ops, file *, void *fh, void *arg)
{
	return ops->vidioc_unsubscribe_event(static_cast<vidq2_fh *>(fh), static_cast<vidq2_event_subscription *>(arg));
}

// Packs a byte count into the upper half of the flags, so clear_at(4) is 0x40000. video_usercopy
// reads it back through vidq2_ioctl_clear and copies only that many bytes from the caller. The
// count must cover every field the handler reads as input, and 0 means the whole argument is
// copied.
static constexpr u32 clear_at(unsigned offset) { return offset << 16; }

struct slot_ref {
	unsigned offset;
};
// Goes with IOCTL_FL_STD. The flag and the union member must agree, because __video_do_ioctl
// decides by the flag alone whether it reads u.offset or u.func.
static constexpr vidq2_ioctl_info entry(u32 ioctl, u32 flags, const char *name, slot_ref s,
					void (*debug)(const void *, bool))
{
	vidq2_ioctl_info i = { ioctl, flags, name, {}, debug };
	i.u.offset = s.offset;
	return i;
}
// Goes with IOCTL_FL_FUNC and stores the address of one of the handlers above.
static constexpr vidq2_ioctl_info entry(u32 ioctl, u32 flags, const char *name, core_fn fn,
					void (*debug)(const void *, bool))
{
	vidq2_ioctl_info i = { ioctl, flags, name, {}, debug };
	i.u.func = fn;
	return i;
}
#define std_slot(off) slot_ref{ (unsigned)(off) }
#define func_slot(fn) fn

// An entry's position must equal its command number, since every lookup indexes by vidq_ioc_nr;
// empty slots keep the later entries in place. IOCTL_FL_STD goes straight to a driver slot and
// IOCTL_FL_FUNC to a handler above. IOCTL_FL_PRIO asks for the priority check, and IOCTL_FL_CTRL
// allows the command through a handle with its own controls. VIDIOC_QUERYBUF clears only from byte
// 60, so the words at 52 and 56 that array_argument needs still arrive.
const vidq2_ioctl_info vidq2_ioctls[VIDQ_IOCTL_SLOTS] = {
	entry(VIDIOC_QUERYCAP, IOCTL_FL_FUNC, "VIDIOC_QUERYCAP", func_slot(vidq_querycap), vidq_print_querycap),
	{}, /* 1 */
	entry(VIDIOC_ENUM_FMT, IOCTL_FL_FUNC | clear_at(8), "VIDIOC_ENUM_FMT", func_slot(vidq_enum_fmt), vidq_print_fmtdesc),
	{}, /* 3 */
	entry(VIDIOC_G_FMT, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_FMT", func_slot(vidq_g_fmt), vidq_print_format),
	entry(VIDIOC_S_FMT, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_FMT", func_slot(vidq_s_fmt), vidq_print_format),
	{}, /* 6 */
	{}, /* 7 */
	entry(VIDIOC_REQBUFS, IOCTL_FL_PRIO | IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_REQBUFS", func_slot(vidq_reqbufs), vidq_print_requestbuffers),
	entry(VIDIOC_QUERYBUF, IOCTL_FL_FUNC | IOCTL_FL_QUEUE | clear_at(60), "VIDIOC_QUERYBUF", func_slot(vidq_querybuf), vidq_print_buffer),
	entry(VIDIOC_G_FBUF, IOCTL_FL_STD, "VIDIOC_G_FBUF", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_fbuf)), vidq_print_framebuffer),
	entry(VIDIOC_S_FBUF, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_FBUF", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_fbuf)), vidq_print_framebuffer),
	{}, /* 12 */
	{}, /* 13 */
	entry(VIDIOC_OVERLAY, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_OVERLAY", func_slot(vidq_overlay), vidq_print_u32),
	entry(VIDIOC_QBUF, IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_QBUF", func_slot(vidq_qbuf), vidq_print_buffer),
	entry(VIDIOC_EXPBUF, IOCTL_FL_STD | IOCTL_FL_QUEUE | clear_at(16), "VIDIOC_EXPBUF", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_expbuf)), vidq_print_exportbuffer),
	entry(VIDIOC_DQBUF, IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_DQBUF", func_slot(vidq_dqbuf), vidq_print_buffer),
	entry(VIDIOC_STREAMON, IOCTL_FL_PRIO | IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_STREAMON", func_slot(vidq_streamon), vidq_print_buftype),
	entry(VIDIOC_STREAMOFF, IOCTL_FL_PRIO | IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_STREAMOFF", func_slot(vidq_streamoff), vidq_print_buftype),
	{}, /* 20 */
	entry(VIDIOC_G_PARM, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_PARM", func_slot(vidq_g_parm), vidq_print_streamparm),
	entry(VIDIOC_S_PARM, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_PARM", func_slot(vidq_s_parm), vidq_print_streamparm),
	entry(VIDIOC_G_STD, IOCTL_FL_FUNC, "VIDIOC_G_STD", func_slot(vidq_g_std), vidq_print_std),
	entry(VIDIOC_S_STD, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_STD", func_slot(vidq_s_std), vidq_print_std),
	entry(VIDIOC_ENUMSTD, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_ENUMSTD", func_slot(vidq_enumstd), vidq_print_standard),
	entry(VIDIOC_ENUMINPUT, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_ENUMINPUT", func_slot(vidq_enuminput), vidq_print_enuminput),
	entry(VIDIOC_G_CTRL, IOCTL_FL_CTRL | IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_CTRL", func_slot(vidq_g_ctrl), vidq_print_control),
	entry(VIDIOC_S_CTRL, IOCTL_FL_PRIO | IOCTL_FL_CTRL | IOCTL_FL_FUNC, "VIDIOC_S_CTRL", func_slot(vidq_s_ctrl), vidq_print_control),
	entry(VIDIOC_G_TUNER, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_TUNER", func_slot(vidq_g_tuner), vidq_print_tuner),
	entry(VIDIOC_S_TUNER, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_TUNER", func_slot(vidq_s_tuner), vidq_print_tuner),
	{}, /* 31 */
	{}, /* 32 */
	entry(VIDIOC_G_AUDIO, IOCTL_FL_STD, "VIDIOC_G_AUDIO", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_audio)), vidq_print_audio),
	entry(VIDIOC_S_AUDIO, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_AUDIO", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_audio)), vidq_print_audio),
	{}, /* 35 */
	entry(VIDIOC_QUERYCTRL, IOCTL_FL_CTRL | IOCTL_FL_FUNC | clear_at(4), "VIDIOC_QUERYCTRL", func_slot(vidq_queryctrl), vidq_print_queryctrl),
	entry(VIDIOC_QUERYMENU, IOCTL_FL_CTRL | IOCTL_FL_FUNC | clear_at(8), "VIDIOC_QUERYMENU", func_slot(vidq_querymenu), vidq_print_querymenu),
	entry(VIDIOC_G_INPUT, IOCTL_FL_STD, "VIDIOC_G_INPUT", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_input)), vidq_print_u32),
	entry(VIDIOC_S_INPUT, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_INPUT", func_slot(vidq_s_input), vidq_print_u32),
	{}, /* 40 */
	{}, /* 41 */
	{}, /* 42 */
	{}, /* 43 */
	{}, /* 44 */
	{}, /* 45 */
	entry(VIDIOC_G_OUTPUT, IOCTL_FL_STD, "VIDIOC_G_OUTPUT", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_output)), vidq_print_u32),
	entry(VIDIOC_S_OUTPUT, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_OUTPUT", func_slot(vidq_s_output), vidq_print_u32),
	entry(VIDIOC_ENUMOUTPUT, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_ENUMOUTPUT", func_slot(vidq_enumoutput), vidq_print_enumoutput),
	entry(VIDIOC_G_AUDOUT, IOCTL_FL_STD, "VIDIOC_G_AUDOUT", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_audout)), vidq_print_audioout),
	entry(VIDIOC_S_AUDOUT, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_AUDOUT", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_audout)), vidq_print_audioout),
	{}, /* 51 */
	{}, /* 52 */
	{}, /* 53 */
	entry(VIDIOC_G_MODULATOR, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_MODULATOR", func_slot(vidq_g_modulator), vidq_print_modulator),
	entry(VIDIOC_S_MODULATOR, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_MODULATOR", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_modulator)), vidq_print_modulator),
	entry(VIDIOC_G_FREQUENCY, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_FREQUENCY", func_slot(vidq_g_frequency), vidq_print_frequency),
	entry(VIDIOC_S_FREQUENCY, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_FREQUENCY", func_slot(vidq_s_frequency), vidq_print_frequency),
	entry(VIDIOC_CROPCAP, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_CROPCAP", func_slot(vidq_cropcap), vidq_print_cropcap),
	entry(VIDIOC_G_CROP, IOCTL_FL_FUNC | clear_at(4), "VIDIOC_G_CROP", func_slot(vidq_g_crop), vidq_print_crop),
	entry(VIDIOC_S_CROP, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_CROP", func_slot(vidq_s_crop), vidq_print_crop),
	entry(VIDIOC_G_JPEGCOMP, IOCTL_FL_STD, "VIDIOC_G_JPEGCOMP", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_jpegcomp)), vidq_print_jpegcompression),
	entry(VIDIOC_S_JPEGCOMP, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_JPEGCOMP", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_jpegcomp)), vidq_print_jpegcompression),
	entry(VIDIOC_QUERYSTD, IOCTL_FL_FUNC, "VIDIOC_QUERYSTD", func_slot(vidq_querystd), vidq_print_std),
	entry(VIDIOC_TRY_FMT, IOCTL_FL_FUNC, "VIDIOC_TRY_FMT", func_slot(vidq_try_fmt), vidq_print_format),
	entry(VIDIOC_ENUMAUDIO, IOCTL_FL_STD | clear_at(4), "VIDIOC_ENUMAUDIO", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_enumaudio)), vidq_print_audio),
	entry(VIDIOC_ENUMAUDOUT, IOCTL_FL_STD | clear_at(4), "VIDIOC_ENUMAUDOUT", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_enumaudout)), vidq_print_audioout),
	entry(VIDIOC_G_PRIORITY, IOCTL_FL_FUNC, "VIDIOC_G_PRIORITY", func_slot(vidq_g_priority), vidq_print_u32),
	entry(VIDIOC_S_PRIORITY, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_PRIORITY", func_slot(vidq_s_priority), vidq_print_u32),
	entry(VIDIOC_G_SLICED_VBI_CAP, IOCTL_FL_FUNC | clear_at(104), "VIDIOC_G_SLICED_VBI_CAP", func_slot(vidq_g_sliced_vbi_cap), vidq_print_sliced_vbi_cap),
	entry(VIDIOC_LOG_STATUS, IOCTL_FL_FUNC, "VIDIOC_LOG_STATUS", func_slot(vidq_log_status), vidq_print_newline),
	entry(VIDIOC_G_EXT_CTRLS, IOCTL_FL_CTRL | IOCTL_FL_FUNC, "VIDIOC_G_EXT_CTRLS", func_slot(vidq_g_ext_ctrls), vidq_print_ext_controls),
	entry(VIDIOC_S_EXT_CTRLS, IOCTL_FL_PRIO | IOCTL_FL_CTRL | IOCTL_FL_FUNC, "VIDIOC_S_EXT_CTRLS", func_slot(vidq_s_ext_ctrls), vidq_print_ext_controls),
	entry(VIDIOC_TRY_EXT_CTRLS, IOCTL_FL_CTRL | IOCTL_FL_FUNC, "VIDIOC_TRY_EXT_CTRLS", func_slot(vidq_try_ext_ctrls), vidq_print_ext_controls),
	entry(VIDIOC_ENUM_FRAMESIZES, IOCTL_FL_STD | clear_at(8), "VIDIOC_ENUM_FRAMESIZES", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_enum_framesizes)), vidq_print_frmsizeenum),
	entry(VIDIOC_ENUM_FRAMEINTERVALS, IOCTL_FL_STD | clear_at(16), "VIDIOC_ENUM_FRAMEINTERVALS", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_enum_frameintervals)), vidq_print_frmivalenum),
	entry(VIDIOC_G_ENC_INDEX, IOCTL_FL_STD, "VIDIOC_G_ENC_INDEX", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_enc_index)), vidq_print_enc_idx),
	entry(VIDIOC_ENCODER_CMD, IOCTL_FL_PRIO | IOCTL_FL_STD | clear_at(8), "VIDIOC_ENCODER_CMD", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_encoder_cmd)), vidq_print_encoder_cmd),
	entry(VIDIOC_TRY_ENCODER_CMD, IOCTL_FL_STD | clear_at(8), "VIDIOC_TRY_ENCODER_CMD", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_try_encoder_cmd)), vidq_print_encoder_cmd),
	entry(VIDIOC_DBG_S_REGISTER, IOCTL_FL_FUNC, "VIDIOC_DBG_S_REGISTER", func_slot(vidq_dbg_s_register), vidq_print_dbg_register),
	entry(VIDIOC_DBG_G_REGISTER, IOCTL_FL_FUNC, "VIDIOC_DBG_G_REGISTER", func_slot(vidq_dbg_g_register), vidq_print_dbg_register),
	entry(VIDIOC_DBG_G_CHIP_IDENT, IOCTL_FL_FUNC, "VIDIOC_DBG_G_CHIP_IDENT", func_slot(vidq_dbg_g_chip_ident), vidq_print_dbg_chip_ident),
	entry(VIDIOC_S_HW_FREQ_SEEK, IOCTL_FL_PRIO | IOCTL_FL_FUNC, "VIDIOC_S_HW_FREQ_SEEK", func_slot(vidq_s_hw_freq_seek), vidq_print_hw_freq_seek),
	entry(VIDIOC_ENUM_DV_PRESETS, IOCTL_FL_STD, "VIDIOC_ENUM_DV_PRESETS", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_enum_dv_presets)), vidq_print_dv_enum_presets),
	entry(VIDIOC_S_DV_PRESET, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_DV_PRESET", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_dv_preset)), vidq_print_dv_preset),
	entry(VIDIOC_G_DV_PRESET, IOCTL_FL_STD, "VIDIOC_G_DV_PRESET", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_dv_preset)), vidq_print_dv_preset),
	entry(VIDIOC_QUERY_DV_PRESET, IOCTL_FL_STD, "VIDIOC_QUERY_DV_PRESET", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_query_dv_preset)), vidq_print_dv_preset),
	entry(VIDIOC_S_DV_TIMINGS, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_DV_TIMINGS", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_dv_timings)), vidq_print_dv_timings),
	entry(VIDIOC_G_DV_TIMINGS, IOCTL_FL_STD, "VIDIOC_G_DV_TIMINGS", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_dv_timings)), vidq_print_dv_timings),
	entry(VIDIOC_DQEVENT, IOCTL_FL_FUNC, "VIDIOC_DQEVENT", func_slot(vidq_dqevent), vidq_print_event),
	entry(VIDIOC_SUBSCRIBE_EVENT, IOCTL_FL_FUNC, "VIDIOC_SUBSCRIBE_EVENT", func_slot(vidq_subscribe_event), vidq_print_event_subscription),
	entry(VIDIOC_UNSUBSCRIBE_EVENT, IOCTL_FL_FUNC, "VIDIOC_UNSUBSCRIBE_EVENT", func_slot(vidq_unsubscribe_event), vidq_print_event_subscription),
	entry(VIDIOC_CREATE_BUFS, IOCTL_FL_PRIO | IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_CREATE_BUFS", func_slot(vidq_create_bufs), vidq_print_create_buffers),
	entry(VIDIOC_PREPARE_BUF, IOCTL_FL_FUNC | IOCTL_FL_QUEUE, "VIDIOC_PREPARE_BUF", func_slot(vidq_prepare_buf), vidq_print_buffer),
	entry(VIDIOC_G_SELECTION, IOCTL_FL_STD, "VIDIOC_G_SELECTION", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_g_selection)), vidq_print_selection),
	entry(VIDIOC_S_SELECTION, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_S_SELECTION", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_s_selection)), vidq_print_selection),
	entry(VIDIOC_DECODER_CMD, IOCTL_FL_PRIO | IOCTL_FL_STD, "VIDIOC_DECODER_CMD", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_decoder_cmd)), vidq_print_decoder_cmd),
	entry(VIDIOC_TRY_DECODER_CMD, IOCTL_FL_STD, "VIDIOC_TRY_DECODER_CMD", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_try_decoder_cmd)), vidq_print_decoder_cmd),
	entry(VIDIOC_ENUM_DV_TIMINGS, IOCTL_FL_STD, "VIDIOC_ENUM_DV_TIMINGS", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_enum_dv_timings)), vidq_print_enum_dv_timings),
	entry(VIDIOC_QUERY_DV_TIMINGS, IOCTL_FL_STD, "VIDIOC_QUERY_DV_TIMINGS", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_query_dv_timings)), vidq_print_dv_timings),
	entry(VIDIOC_DV_TIMINGS_CAP, IOCTL_FL_STD | clear_at(4), "VIDIOC_DV_TIMINGS_CAP", std_slot(__builtin_offsetof(vidq2_ioctl_ops, vidioc_dv_timings_cap)), vidq_print_dv_timings_cap),
	entry(VIDIOC_ENUM_FREQ_BANDS, IOCTL_FL_FUNC, "VIDIOC_ENUM_FREQ_BANDS", func_slot(vidq_enum_freq_bands), vidq_print_freq_band),
};

// Compares the whole command, so one with a known number but another size or direction is unknown.
// Such a command gets no clearing and goes to the driver's vidioc_default. The range test must
// come first, as it guards the table index.
bool vidq2_is_known_ioctl(unsigned cmd)
{
	unsigned nr = vidq_ioc_nr(cmd);
	return nr < VIDQ_IOCTL_SLOTS && vidq2_ioctls[nr].ioctl == cmd;
}

struct valid_set {
	unsigned long *bits;
	// Only ever turns bits on, so the bitmap must be zeroed first. A driver slot passed as cond
	// counts as true when it is not null.
	void set(unsigned cmd, bool cond)
	{
		if (cond)
			__set_bit(vidq_ioc_nr(cmd), bits);
	}
};

// Works out once which commands a node answers, from its type, its direction and the filled slots
// of its driver. __video_do_ioctl relies on the result: most handlers call their slot without a
// null test, so a bit set here without a slot or fallback behind it would end in a call through
// null. vdev->ioctl_ops must not be null, and valid must hold VIDQ_IOCTLS bits. The two debug
// register commands get no bit at all.
void vidq2_valid_commands(video_device *vdev, unsigned long *valid)
{
	const vidq2_ioctl_ops *ops = vdev->ioctl_ops;
	bool video = vdev->node_type == VIDQ_NODE_VIDEO, vbi = vdev->node_type == VIDQ_NODE_VBI;
	bool not_radio = vdev->node_type != VIDQ_NODE_RADIO;
	bool rx = receives(vdev), tx = transmits(vdev);
	bool hdl = vdev->ctrl_handler != nullptr;
	valid_set v = { valid };
	bitmap_zero(valid, VIDQ_IOCTLS);

	v.set(VIDIOC_QUERYCAP, ops->vidioc_querycap);
	v.set(VIDIOC_STREAMON, ops->vidioc_streamon);
	v.set(VIDIOC_STREAMOFF, ops->vidioc_streamoff);
	v.set(VIDIOC_G_FREQUENCY, ops->vidioc_g_frequency);
	v.set(VIDIOC_S_FREQUENCY, ops->vidioc_s_frequency);
	v.set(VIDIOC_LOG_STATUS, ops->vidioc_log_status);
	v.set(VIDIOC_DBG_G_CHIP_IDENT, ops->vidioc_g_chip_ident);
	v.set(VIDIOC_UNSUBSCRIBE_EVENT, ops->vidioc_unsubscribe_event);
	// Dequeuing has no slot of its own. It is offered when the driver supports subscribing, since
	// events arrive only for subscriptions.
	v.set(VIDIOC_DQEVENT, ops->vidioc_subscribe_event);
	v.set(VIDIOC_SUBSCRIBE_EVENT, ops->vidioc_subscribe_event);
	bool fh_prio = test_bit(VIDQ_FL_USE_FH_PRIO, &vdev->flags);
	// With this flag the core keeps priorities per file handle and can answer both priority
	// commands without driver slots.
	v.set(VIDIOC_G_PRIORITY, ops->vidioc_g_priority || fh_prio);
	v.set(VIDIOC_S_PRIORITY, ops->vidioc_s_priority || fh_prio);
	v.set(VIDIOC_QUERYCTRL, hdl || ops->vidioc_queryctrl);
	v.set(VIDIOC_QUERYMENU, hdl || ops->vidioc_querymenu);
	v.set(VIDIOC_G_EXT_CTRLS, hdl || ops->vidioc_g_ext_ctrls);
	v.set(VIDIOC_S_EXT_CTRLS, hdl || ops->vidioc_s_ext_ctrls);
	v.set(VIDIOC_TRY_EXT_CTRLS, hdl || ops->vidioc_try_ext_ctrls);
	// The extended slot is enough here, because vidq_g_ctrl and vidq_s_ctrl can wrap a single
	// control in an extended request.
	v.set(VIDIOC_G_CTRL, hdl || ops->vidioc_g_ctrl || ops->vidioc_g_ext_ctrls);
	v.set(VIDIOC_S_CTRL, hdl || ops->vidioc_s_ctrl || ops->vidioc_s_ext_ctrls);
	// Mirrors the three sources vidq_enum_freq_bands tries in turn. Keep the two in step.
	v.set(VIDIOC_ENUM_FREQ_BANDS, ops->vidioc_enum_freq_bands || ops->vidioc_g_tuner || ops->vidioc_g_modulator);
	v.set(VIDIOC_G_TUNER, rx && ops->vidioc_g_tuner);
	v.set(VIDIOC_S_TUNER, rx && ops->vidioc_s_tuner);
	v.set(VIDIOC_S_HW_FREQ_SEEK, rx && ops->vidioc_s_hw_freq_seek);
	v.set(VIDIOC_G_MODULATOR, tx && ops->vidioc_g_modulator);
	v.set(VIDIOC_S_MODULATOR, tx && ops->vidioc_s_modulator);

	if (video) {
		v.set(VIDIOC_ENUM_FMT, (rx && (ops->vidioc_enum_fmt_vid_cap || ops->vidioc_enum_fmt_vid_overlay ||
					       ops->vidioc_enum_fmt_vid_cap_mplane)) ||
					       (tx && (ops->vidioc_enum_fmt_vid_out || ops->vidioc_enum_fmt_vid_out_mplane)));
		// Taking the address of a group's first member and indexing from it depends on the ten
		// slots lying next to each other in vidq2_ioctl_ops, just as fmt_call does.
		const vidq2_slot *groups[3] = { &ops->vidioc_g_fmt_vid_cap, &ops->vidioc_s_fmt_vid_cap,
						&ops->vidioc_try_fmt_vid_cap };
		const unsigned cmds[3] = { VIDIOC_G_FMT, VIDIOC_S_FMT, VIDIOC_TRY_FMT };
		/* Each group's slots in order: cap, overlay, out, out-overlay, vbi..., cap-mplane, out-mplane. */
		for (int g = 0; g < 3; g++) {
			const vidq2_slot *s = groups[g];
			// The indices are those of fmt_rules: 0, 1 and 8 belong to the receiving types 1, 3
			// and 9, and 2, 3 and 9 to the transmitting types 2, 8 and 10. One usable slot is
			// enough; fmt_call refuses the types that have none.
			v.set(cmds[g], (rx && (s[0] || s[1] || s[8])) || (tx && (s[2] || s[3] || s[9])));
		}
		v.set(VIDIOC_OVERLAY, ops->vidioc_overlay);
		v.set(VIDIOC_G_FBUF, ops->vidioc_g_fbuf);
		v.set(VIDIOC_S_FBUF, ops->vidioc_s_fbuf);
		v.set(VIDIOC_G_JPEGCOMP, ops->vidioc_g_jpegcomp);
		v.set(VIDIOC_S_JPEGCOMP, ops->vidioc_s_jpegcomp);
		v.set(VIDIOC_G_ENC_INDEX, ops->vidioc_g_enc_index);
		v.set(VIDIOC_ENCODER_CMD, ops->vidioc_encoder_cmd);
		v.set(VIDIOC_TRY_ENCODER_CMD, ops->vidioc_try_encoder_cmd);
		v.set(VIDIOC_DECODER_CMD, ops->vidioc_decoder_cmd);
		v.set(VIDIOC_TRY_DECODER_CMD, ops->vidioc_try_decoder_cmd);
		v.set(VIDIOC_ENUM_FRAMESIZES, ops->vidioc_enum_framesizes);
		v.set(VIDIOC_ENUM_FRAMEINTERVALS, ops->vidioc_enum_frameintervals);
	} else if (vbi) {
		const vidq2_slot *groups[3] = { &ops->vidioc_g_fmt_vid_cap, &ops->vidioc_s_fmt_vid_cap,
						&ops->vidioc_try_fmt_vid_cap };
		const unsigned cmds[3] = { VIDIOC_G_FMT, VIDIOC_S_FMT, VIDIOC_TRY_FMT };
		for (int g = 0; g < 3; g++) {
			const vidq2_slot *s = groups[g];
			// The VBI slots of the same groups: 4 and 6 receive, 5 and 7 transmit, raw before
			// sliced.
			v.set(cmds[g], (rx && (s[4] || s[6])) || (tx && (s[5] || s[7])));
		}
		v.set(VIDIOC_G_SLICED_VBI_CAP, ops->vidioc_g_sliced_vbi_cap);
	}
	// Buffers, standards, cropping and inputs or outputs are not offered on radio nodes, even if
	// the driver shares one ops table among its nodes and has these slots filled.
	if (not_radio) {
		v.set(VIDIOC_REQBUFS, ops->vidioc_reqbufs);
		v.set(VIDIOC_QUERYBUF, ops->vidioc_querybuf);
		v.set(VIDIOC_QBUF, ops->vidioc_qbuf);
		v.set(VIDIOC_EXPBUF, ops->vidioc_expbuf);
		v.set(VIDIOC_DQBUF, ops->vidioc_dqbuf);
		v.set(VIDIOC_CREATE_BUFS, ops->vidioc_create_bufs);
		v.set(VIDIOC_PREPARE_BUF, ops->vidioc_prepare_buf);
		v.set(VIDIOC_S_STD, ops->vidioc_s_std);
		v.set(VIDIOC_G_SELECTION, ops->vidioc_g_selection);
		v.set(VIDIOC_S_SELECTION, ops->vidioc_s_selection);
		v.set(VIDIOC_S_PARM, ops->vidioc_s_parm);
		v.set(VIDIOC_ENUM_DV_PRESETS, ops->vidioc_enum_dv_presets);
		v.set(VIDIOC_S_DV_PRESET, ops->vidioc_s_dv_preset);
		v.set(VIDIOC_G_DV_PRESET, ops->vidioc_g_dv_preset);
		v.set(VIDIOC_S_DV_TIMINGS, ops->vidioc_s_dv_timings);
		v.set(VIDIOC_G_DV_TIMINGS, ops->vidioc_g_dv_timings);
		v.set(VIDIOC_ENUM_DV_TIMINGS, ops->vidioc_enum_dv_timings);
		v.set(VIDIOC_DV_TIMINGS_CAP, ops->vidioc_dv_timings_cap);
		// Listing standards needs no slot, as vidq_enumstd works from supported_norms. It is tied
		// to vidioc_s_std, because a list is of use where a standard can be chosen.
		v.set(VIDIOC_ENUMSTD, ops->vidioc_s_std);
		v.set(VIDIOC_G_STD, ops->vidioc_g_std || vdev->current_norm);
		// The fallback of vidq_g_parm handles capture types only, and check_fmt accepts those on
		// video nodes only, hence the extra test of video.
		v.set(VIDIOC_G_PARM, ops->vidioc_g_parm || (video && (ops->vidioc_g_std || vdev->current_norm)));
		// Cropping is offered if either interface exists, since the crop handlers translate to
		// selections when the older slot is missing.
		v.set(VIDIOC_G_CROP, ops->vidioc_g_crop || ops->vidioc_g_selection);
		v.set(VIDIOC_S_CROP, ops->vidioc_s_crop || ops->vidioc_s_selection);
		v.set(VIDIOC_CROPCAP, ops->vidioc_cropcap || ops->vidioc_g_selection);
		if (rx) {
			v.set(VIDIOC_QUERYSTD, ops->vidioc_querystd);
			v.set(VIDIOC_ENUMINPUT, ops->vidioc_enum_input);
			v.set(VIDIOC_G_INPUT, ops->vidioc_g_input);
			v.set(VIDIOC_S_INPUT, ops->vidioc_s_input);
			v.set(VIDIOC_ENUMAUDIO, ops->vidioc_enumaudio);
			v.set(VIDIOC_G_AUDIO, ops->vidioc_g_audio);
			v.set(VIDIOC_S_AUDIO, ops->vidioc_s_audio);
			v.set(VIDIOC_QUERY_DV_PRESET, ops->vidioc_query_dv_preset);
			v.set(VIDIOC_QUERY_DV_TIMINGS, ops->vidioc_query_dv_timings);
		}
		if (tx) {
			v.set(VIDIOC_ENUMOUTPUT, ops->vidioc_enum_output);
			v.set(VIDIOC_G_OUTPUT, ops->vidioc_g_output);
			v.set(VIDIOC_S_OUTPUT, ops->vidioc_s_output);
			v.set(VIDIOC_ENUMAUDOUT, ops->vidioc_enumaudout);
			v.set(VIDIOC_G_AUDOUT, ops->vidioc_g_audout);
			v.set(VIDIOC_S_AUDOUT, ops->vidioc_s_audout);
		}
	}
}

// Indexed by the direction field of a command. 2 prints as read, 4 as write, and 6, which is 2 |
// 4, as both; 0 and the odd values above 1 print as errors. Eight entries cover every three-bit
// value.
static const char *const dir_names[8] = { "*ERR*", "--", "r-", "*ERR*", "-w", "*ERR*", "rw", "*ERR*" };

// Writes the start of a log line without ending it, so callers must continue with KERN_CONT and
// supply the newline. With a null prefix no line is opened, and the text continues whatever the
// caller has begun.
void vidq_printk_ioctl(const char *prefix, unsigned cmd)
{
	if (prefix)
		printk(KERN_DEBUG "%s: ", prefix);
	unsigned type = vidq_ioc_type(cmd), nr = vidq_ioc_nr(cmd);
	// The number is tested before it is used as an index. Commands of another type or beyond the
	// table are spelled out field by field.
	if (type == 'V' && nr < VIDQ_IOCTL_SLOTS) {
		printk(KERN_CONT "%s", vidq2_ioctls[nr].name);
		return;
	}
	const char *type_name = type == 'V' ? "vidq2" : type == 'd' ? "vidq2_int" : "unknown";
	printk(KERN_CONT "%s ioctl '%c', dir=%s, #%d (0x%08x)", type_name, (int)type, dir_names[vidq_ioc_dir(cmd)],
	       (int)nr, cmd);
}

// Stands in for commands not in the table. Its flags are 0, so neither the slot nor the handler
// branch is taken and the command reaches vidioc_default; its print function keeps the trace from
// calling through null.
static const vidq2_ioctl_info default_info = { 0, 0, "default", {}, vidq_print_default };

// Runs one command whose argument is already in kernel memory. It looks the command up, refuses it
// if the node or the caller's priority does not allow it, calls the slot or handler, and traces
// the result. Refusals jump to done so that they are traced too.
long __video_do_ioctl(file *f, unsigned cmd, void *arg)
{
	video_device *vdev = video_devdata(f);
	const vidq2_ioctl_ops *ops = vdev->ioctl_ops;
	if (!ops) {
		printk(KERN_WARNING "%s: has no ioctl_ops.\n", vidq2_node_name(vdev));
		return -ENOTTY;
	}
	void *fh = f->private_data;
	vidq2_fh *vfh = fh_of(f, fh);
	bool use_fh_prio = vfh && test_bit(VIDQ_FL_USE_FH_PRIO, &vdev->flags);
	bool write_only = vidq_ioc_dir(cmd) == VIDQ_IOC_WRITE;
	// Read once, so a change of the debug level during the call cannot give a half-written trace.
	int debug = vdev->debug;
	const vidq2_ioctl_info *info = &default_info;
	long ret = -ENOTTY;
	/* A refused command never had its argument printed: its trace names it. */
	bool printed = false;

	if (vidq2_is_known_ioctl(cmd)) {
		info = &vidq2_ioctls[vidq_ioc_nr(cmd)];
		// The valid bits belong to the node, but a handle can have controls the node lacks.
		// Control commands therefore pass for such a handle even when their bit is clear. A
		// refusal leaves ret at -ENOTTY.
		if (!test_bit(vidq_ioc_nr(cmd), vdev->valid_ioctls) &&
		    !((info->flags & IOCTL_FL_CTRL) && vfh && vfh->ctrl_handler))
			goto done;
		// Checked before the handler runs, so a handle of too low priority changes nothing. Files
		// without a vidq2_fh, or nodes without the flag, skip the check.
		if (use_fh_prio && (info->flags & IOCTL_FL_PRIO)) {
			ret = vidq2_prio_check(vdev->prio, vfh->prio);
			if (ret)
				goto done;
		}
	}
	// A write-only argument holds input alone, so it is printed before the handler can alter it.
	// Arguments of other commands are printed afterwards, when they hold the result.
	if (write_only && debug > 1) {
		vidq_printk_ioctl(vidq2_node_name(vdev), cmd);
		printk(KERN_CONT ": ");
		info->debug(arg, write_only);
		printed = true;
	}
	// Table commands carry exactly one of the two flags. An unknown command goes to
	// vidioc_default, which is told whether the caller's priority would suffice and has to decide
	// for itself; without per-handle priorities it is told false.
	if (info->flags & IOCTL_FL_STD)
		ret = slot_at(ops, info->u.offset)(f, fh, arg);
	else if (info->flags & IOCTL_FL_FUNC)
		ret = info->u.func(ops, f, fh, arg);
	else if (!ops->vidioc_default)
		ret = -ENOTTY;
	else
		ret = ops->vidioc_default(f, fh, use_fh_prio ? vidq2_prio_check(vdev->prio, vfh->prio) >= 0 : false,
					   cmd, arg);
done:
	if (debug) {
		// Name and argument are already in the log, so only a failure adds a line.
		if (printed) {
			if (ret < 0)
				printk(KERN_DEBUG "%s: error %ld\n", vidq2_node_name(vdev), ret);
			return ret;
		}
		vidq_printk_ioctl(vidq2_node_name(vdev), cmd);
		if (ret < 0) {
			// Arguments are left out after an error, since the handler may not have filled them.
			// Level 1 logs just the name, and higher levels add the argument.
			printk(KERN_CONT ": error %ld\n", ret);
		} else if (debug == 1) {
			printk(KERN_CONT "\n");
		} else {
			if (vidq_ioc_dir(cmd) != VIDQ_IOC_NONE)
				printk(KERN_CONT ": ");
			info->debug(arg, write_only);
		}
	}
	return ret;
}

/* The array argument of a command: where its pointer sits, how many elements and of what size. */
struct array_arg {
	// Byte offset of the pointer inside the command's argument, where it is stored as a 32-bit
	// word.
	unsigned ptr_offset;
	u32 count;
	unsigned elem_size;
};

// Reads a field by its byte offset, so array_argument can inspect different argument types without
// casting to each.
static u32 word_at(const void *arg, unsigned offset)
{
	u32 w;
	memcpy(&w, static_cast<const u8 *>(arg) + offset, sizeof(w));
	return w;
}

/* 1 with *a filled when cmd carries an array, 0 when not, or -EINVAL for a count over its limit. */
static int array_argument(unsigned cmd, const void *parg, array_arg *a)
{
	switch (cmd) {
	case VIDIOC_QUERYBUF:
	case VIDIOC_QBUF:
	case VIDIOC_DQBUF:
	case VIDIOC_PREPARE_BUF: {
		// Byte 4 holds the buffer type and byte 56 the number of planes. Only the multiplanar
		// types 9 and 10 carry an array, with its pointer at byte 52. Two planes give { 52, 2, 60
		// }, so 120 bytes are copied.
		u32 type = word_at(parg, 4), planes = word_at(parg, 56);
		if ((type != 9 && type != 10) || !planes)
			return 0;
		// This and the limits below bound the allocation in video_usercopy: at most 8 * 60 = 480
		// bytes for planes, 1024 * 20 = 20480 for controls and 256 * 128 = 32768 for blocks.
		if (planes > 8)
			return -EINVAL;
		*a = { 52, planes, 60 };
		return 1;
	}
	case VIDIOC_G_EXT_CTRLS:
	case VIDIOC_S_EXT_CTRLS:
	case VIDIOC_TRY_EXT_CTRLS: {
		// No controls means no array: the pointer at byte 20 then stays the caller's own, and no
		// handler may follow it. The loops in check_ext_ctrls run up to count and so leave it
		// alone.
		u32 count = word_at(parg, 4);
		if (!count)
			return 0;
		if (count > 1024)
			return -EINVAL;
		*a = { 20, count, 20 };
		return 1;
	}
	case VIDQ_BLOCKS_GET:
	case VIDQ_BLOCKS_SET: {
		u32 blocks = word_at(parg, 8);
		if (!blocks)
			return 0;
		if (blocks > 256)
			return -EINVAL;
		*a = { 32, blocks, 128 };
		return 1;
	}
	default:
		return 0;
	}
}

// Brings a command's argument, and the array it may point to, into kernel memory, calls func on
// the copies and writes the results back. func gets a kernel address even for the array, so
// handlers need no user access of their own. Once an allocation has succeeded, every exit goes
// through out.
long video_usercopy(file *f, unsigned cmd, unsigned long arg, vidq2_kioctl func)
{
	unsigned dir = vidq_ioc_dir(cmd), size = vidq_ioc_size(cmd);
	// Without a direction there is nothing to copy, so arg is handed on as a plain value.
	if (dir == VIDQ_IOC_NONE) {
		long ret = func(f, cmd, reinterpret_cast<void *>(arg));
		return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
	}
	// Arguments of up to 128 bytes avoid an allocation. The alignment lets handlers read the
	// buffer as structures with 64-bit members.
	alignas(8) u8 sbuf[128];
	void *mbuf = nullptr;
	void *parg = sbuf;
	void *user_ptr = nullptr;
	void *mbuf_array = nullptr;
	array_arg a;
	bool has_array = false;
	long err;
	if (size > sizeof(sbuf)) {
		mbuf = kmalloc(size, GFP_KERNEL);
		if (!mbuf)
			return -ENOMEM;
		parg = mbuf;
	}
	if (dir & VIDQ_IOC_WRITE) {
		unsigned n = size;
		// The exact match matters: the clear offset fits only the argument layout of the table's
		// own command. For VIDIOC_G_FMT just 4 bytes are read from the caller and the rest is
		// zeroed. An unknown command is copied in full.
		if (vidq2_is_known_ioctl(cmd)) {
			unsigned clear = vidq2_ioctl_clear(vidq2_ioctls[vidq_ioc_nr(cmd)]);
			if (clear)
				n = clear;
		}
		err = -EFAULT;
		if (user_read_block(parg, reinterpret_cast<const void *>(arg), n))
			goto out;
		if (n < size)
			memset(static_cast<u8 *>(parg) + n, 0, size - n);
	} else {
		// A read-only command gets a zeroed buffer, so fields a handler leaves alone go back as 0
		// and not as old stack or heap contents.
		memset(parg, 0, size);
	}

	// Must follow the copy, as the count is taken from the kernel's version of the argument. The
	// caller cannot change it any more between the limit check, the allocation and the two array
	// copies.
	err = array_argument(cmd, parg, &a);
	if (err < 0)
		goto out;
	has_array = err == 1;
	if (has_array) {
		size_t array_size = (size_t)a.count * a.elem_size;
		// The caller's pointer is kept in user_ptr, because the field is about to be overwritten
		// and is needed again for the copy back.
		u32 uptr = word_at(parg, a.ptr_offset);
		user_ptr = reinterpret_cast<void *>((unsigned long)uptr);
		mbuf_array = kmalloc(array_size, GFP_KERNEL);
		err = -ENOMEM;
		if (!mbuf_array)
			goto out;
		err = -EFAULT;
		if (user_read_block(mbuf_array, user_ptr, array_size))
			goto out;
		// From here until func returns, the argument points to the kernel copy of the array.
		u32 kptr = (u32)reinterpret_cast<unsigned long>(mbuf_array);
		memcpy(static_cast<u8 *>(parg) + a.ptr_offset, &kptr, sizeof(kptr));
	}

	err = func(f, cmd, parg);
	// -ENOIOCTLCMD is internal to the kernel, so callers see -ENOTTY for an unknown command.
	if (err == -ENOIOCTLCMD)
		err = -ENOTTY;
	if (has_array) {
		/* The argument goes back also on error: it carries the failing element's index. */
		u32 uptr = (u32)reinterpret_cast<unsigned long>(user_ptr);
		// The original pointer goes back in before the argument is copied out. Otherwise the
		// caller would receive a kernel address and lose its own.
		memcpy(static_cast<u8 *>(parg) + a.ptr_offset, &uptr, sizeof(uptr));
		if (user_write_block(user_ptr, mbuf_array, (size_t)a.count * a.elem_size))
			err = -EFAULT;
	} else if (err < 0 && cmd != VIDIOC_QUERY_DV_TIMINGS) {
		// On failure a command without an array leaves the caller's argument untouched, so
		// handlers may return early with it half filled. VIDIOC_QUERY_DV_TIMINGS is exempt, and
		// its argument is returned on error as well.
		goto out;
	}
	// A failed copy replaces the result of the command with -EFAULT, even though the handler has
	// already taken effect.
	if ((dir & VIDQ_IOC_READ) && user_write_block(reinterpret_cast<void *>(arg), parg, size))
		err = -EFAULT;
out:
	// Both pointers start as null, and kfree ignores null, so this one exit serves every stage of
	// the function.
	kfree(mbuf_array);
	kfree(mbuf);
	return err;
}

// The usual entry point for drivers: the copying of video_usercopy around the dispatch of
// __video_do_ioctl.
long video_ioctl2(file *f, unsigned cmd, unsigned long arg) { return video_usercopy(f, cmd, arg, __video_do_ioctl); }

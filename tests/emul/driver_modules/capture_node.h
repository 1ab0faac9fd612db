/*
 * A capture node's operations over the video core's exported interface:
 * two pixel formats (YUYV and RGB3) at two frame sizes, one camera input,
 * the frame parameters, the extended control query answered from the
 * node's control handler, and read() of a test pattern. Shared by the
 * driver module ext_video (built against the module kit, so this file
 * includes nothing else) and the test image's capture model
 * (tests/drivers/media/capture_model.cpp).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>

/* What the operations keep of a node; a driver's record derives from it. */
struct capture_node {
	video_device vdev;
	vidq2_format fmt;
	u32 input;
	const char *driver, *card, *bus_info; /* the capability's texts */
};

namespace capture {

struct pix {
	u32 fourcc;
	u32 bytes_per_pixel;
	const char *description;
};
constexpr pix pixels[] = {
	{ vidq_fourcc('Y', 'U', 'Y', 'V'), 2, "YUYV 4:2:2" },
	{ vidq_fourcc('R', 'G', 'B', '3'), 3, "24-bit RGB 8-8-8" },
};
struct frame_size {
	u32 width, height;
};
constexpr frame_size sizes[] = { { 640, 480 }, { 320, 240 } };

inline const pix *find_pix(u32 fourcc)
{
	for (const pix &p : pixels)
		if (p.fourcc == fourcc)
			return &p;
	return nullptr;
}

inline capture_node *of(file *f) { return container_of(video_devdata(f), capture_node, vdev); }

inline int querycap(file *f, void *, void *arg)
{
	auto *cap = static_cast<vidq2_capability *>(arg);
	capture_node *n = of(f);
	strlcpy(reinterpret_cast<char *>(cap->driver), n->driver, sizeof(cap->driver));
	strlcpy(reinterpret_cast<char *>(cap->card), n->card, sizeof(cap->card));
	strlcpy(reinterpret_cast<char *>(cap->bus_info), n->bus_info, sizeof(cap->bus_info));
	cap->device_caps = VIDQ_CAP_VIDEO_CAPTURE | VIDQ_CAP_EXT_PIX_FORMAT | VIDQ_CAP_READWRITE;
	cap->capabilities = cap->device_caps | VIDQ_CAP_DEVICE_CAPS;
	return 0;
}

inline int enum_fmt(file *, void *, void *arg)
{
	auto *d = static_cast<vidq2_fmtdesc *>(arg);
	if (d->index >= ARRAY_SIZE(pixels))
		return -EINVAL;
	d->pixelformat = pixels[d->index].fourcc;
	strlcpy(reinterpret_cast<char *>(d->description), pixels[d->index].description, sizeof(d->description));
	return 0;
}

inline int g_fmt(file *f, void *, void *arg)
{
	*static_cast<vidq2_format *>(arg) = of(f)->fmt;
	return 0;
}

/* The nearest size the model has, and a known format (YUYV for an unknown one). */
inline int try_fmt(file *, void *, void *arg)
{
	vidq2_pix_format &p = static_cast<vidq2_format *>(arg)->fmt.pix;
	const pix *px = find_pix(p.pixelformat);
	if (!px)
		px = &pixels[0];
	const frame_size *best = &sizes[0];
	for (const frame_size &s : sizes)
		if (s.width <= p.width && s.height <= p.height) {
			best = &s;
			break;
		}
	if (p.width < sizes[1].width || p.height < sizes[1].height)
		best = &sizes[1];
	p.pixelformat = px->fourcc;
	p.width = best->width;
	p.height = best->height;
	p.field = 1; /* progressive */
	p.bytesperline = best->width * px->bytes_per_pixel;
	p.sizeimage = p.bytesperline * best->height;
	p.colorspace = px->bytes_per_pixel == 2 ? 1 : 8; /* SMPTE 170M for YUV, sRGB for RGB */
	p.priv = VIDQ_PIX_FMT_PRIV_MAGIC; /* the fields past it are meant: all defaults */
	return 0;
}

inline int s_fmt(file *f, void *fh, void *arg)
{
	int ret = try_fmt(f, fh, arg);
	if (!ret)
		of(f)->fmt = *static_cast<vidq2_format *>(arg);
	return ret;
}

inline int enum_framesizes(file *, void *, void *arg)
{
	auto *fs = static_cast<vidq2_frmsizeenum *>(arg);
	if (!find_pix(fs->pixel_format) || fs->index >= ARRAY_SIZE(sizes))
		return -EINVAL;
	fs->type = 1;
	fs->discrete.width = sizes[fs->index].width;
	fs->discrete.height = sizes[fs->index].height;
	return 0;
}

inline int enum_frameintervals(file *, void *, void *arg)
{
	auto *fi = static_cast<vidq2_frmivalenum *>(arg);
	if (!find_pix(fi->pixel_format) || fi->index)
		return -EINVAL;
	bool known = false;
	for (const frame_size &s : sizes)
		known |= s.width == fi->width && s.height == fi->height;
	if (!known)
		return -EINVAL;
	fi->type = 1;
	fi->discrete = { 1, 25 };
	return 0;
}

inline int enum_input(file *, void *, void *arg)
{
	auto *in = static_cast<vidq2_input *>(arg);
	if (in->index)
		return -EINVAL;
	strlcpy(reinterpret_cast<char *>(in->name), "Camera", sizeof(in->name));
	in->type = 2; /* camera */
	return 0;
}

inline int g_input(file *f, void *, void *arg)
{
	*static_cast<u32 *>(arg) = of(f)->input;
	return 0;
}

inline int s_input(file *, void *, u32 i) { return i ? -EINVAL : 0; }

inline int g_parm(file *, void *, void *arg)
{
	auto *p = static_cast<vidq2_streamparm *>(arg);
	memset(&p->parm, 0, sizeof(p->parm));
	p->parm.capture.capability = 0x1000; /* time per frame can be set */
	p->parm.capture.timeperframe = { 1, 25 };
	p->parm.capture.readbuffers = 1;
	return 0;
}

inline int s_parm(file *f, void *fh, void *arg) { return g_parm(f, fh, arg); }

inline int log_status(file *f, void *fh, void *) { return vidq2_ctrl_log_status(f, fh); }

inline int subscribe_event(vidq2_fh *fh, const vidq2_event_subscription *sub)
{
	return vidq2_ctrl_subscribe_event(fh, sub);
}

/*
 * The extended control query, a command newer than the core's table:
 * answered from the control handler, for user programs that list the
 * controls with it (the compliance checker builds its list so).
 */
constexpr unsigned QUERY_EXT_CTRL = 0xc0e85667;
constexpr u32 NEXT_COMPOUND = 0x40000000;

struct __attribute__((packed)) query_ext_ctrl {
	u32 id, type;
	char name[32];
	s64 minimum, maximum;
	u64 step;
	s64 default_value;
	u32 flags, elem_size, elems, nr_of_dims, dims[4], reserved[32];
};
static_assert(sizeof(query_ext_ctrl) == vidq_ioc_size(QUERY_EXT_CTRL));

inline long query_ext_ctrl_answer(file *, void *fh, bool, unsigned cmd, void *arg)
{
	if (cmd != QUERY_EXT_CTRL)
		return -ENOTTY;
	auto *q = static_cast<query_ext_ctrl *>(arg);
	/* The model has no compound controls: asking for the next one of those alone finds nothing. */
	if ((q->id & NEXT_COMPOUND) && !(q->id & VIDQ2_CTRL_FLAG_NEXT_CTRL))
		return -EINVAL;
	vidq2_query_control qc = {};
	qc.id = q->id & ~NEXT_COMPOUND;
	int ret = vidq2_queryctrl(static_cast<vidq2_fh *>(fh)->ctrl_handler, &qc);
	if (ret)
		return ret;
	vidq2_ctrl *ctrl = vidq2_ctrl_find(static_cast<vidq2_fh *>(fh)->ctrl_handler, qc.id);
	memset(q, 0, sizeof(*q));
	q->id = qc.id;
	q->type = qc.type;
	memcpy(q->name, qc.name, sizeof(q->name));
	q->minimum = qc.minimum;
	q->maximum = qc.maximum;
	q->step = (u64)(u32)qc.step;
	q->default_value = qc.default_value;
	q->flags = qc.flags;
	q->elems = 1;
	q->elem_size = qc.type == VIDQ2_CTRL_TYPE_INTEGER64 ? 8 : qc.type == VIDQ2_CTRL_TYPE_STRING ? (u32)ctrl->maximum + 1 : 4;
	return 0;
}

inline constinit const vidq2_ioctl_ops capture_ioctl_ops = [] {
	vidq2_ioctl_ops o = {};
	o.vidioc_querycap = querycap;
	o.vidioc_enum_fmt_vid_cap = enum_fmt;
	o.vidioc_g_fmt_vid_cap = g_fmt;
	o.vidioc_s_fmt_vid_cap = s_fmt;
	o.vidioc_try_fmt_vid_cap = try_fmt;
	o.vidioc_enum_framesizes = enum_framesizes;
	o.vidioc_enum_frameintervals = enum_frameintervals;
	o.vidioc_enum_input = enum_input;
	o.vidioc_g_input = g_input;
	o.vidioc_s_input = s_input;
	o.vidioc_g_parm = g_parm;
	o.vidioc_s_parm = s_parm;
	o.vidioc_log_status = log_status;
	o.vidioc_subscribe_event = subscribe_event;
	o.vidioc_unsubscribe_event = vidq2_event_unsubscribe;
	o.vidioc_default = query_ext_ctrl_answer;
	return o;
}();

/* A frame of the test pattern: bytes counting up from the frame's start. */
inline ssize_t capture_read(file *f, char *buf, size_t count, loff_t *)
{
	static u8 line[1920];
	capture_node *m = of(f);
	size_t size = m->fmt.fmt.pix.sizeimage;
	if (count > size)
		count = size;
	for (size_t i = 0; i < sizeof(line); i++)
		line[i] = (u8)i;
	for (size_t done = 0; done < count;) {
		size_t n = count - done < sizeof(line) ? count - done : sizeof(line);
		if (user_write_block(buf + done, line, n))
			return -EFAULT;
		done += n;
	}
	return (ssize_t)count;
}

inline constinit const vidq2_file_operations capture_fops = {
	.owner = nullptr,
	.read = capture_read,
	.write = nullptr,
	.poll = vidq2_ctrl_poll,
	.ioctl = nullptr,
	.unlocked_ioctl = video_ioctl2,
	.unused = nullptr,
	.mmap = nullptr,
	.open = vidq2_fh_open,
	.release = vidq2_fh_release,
};

} // namespace capture

/*
 * A video capture driver as a third party writes one, built against the
 * module kit alone: one capture node on its own driver instance "ext-video",
 * two pixel formats (YUYV and RGB3) at two frame sizes, one input, read()
 * of a test pattern, and controls: brightness, a stepped contrast, a
 * horizontal flip, the power line frequency menu, automatic gain with a
 * volatile gain, and the read-only minimum of capture buffers.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>
#include <asm/bitops.h>

namespace {

struct capture {
	vidq2_device vdev_owner;
	video_device vdev;
	vidq2_ctrl_handler hdl;
	mutex lock;
	vidq2_ctrl *autogain, *gain;
	vidq2_format fmt;
	s32 hw_gain; /* what the hardware's automatic gain reads as */
};

capture model;

struct pix {
	u32 fourcc;
	u32 bytes_per_pixel;
	const char *description;
};
const pix pixels[] = {
	{ vidq_fourcc('Y', 'U', 'Y', 'V'), 2, "YUYV 4:2:2" },
	{ vidq_fourcc('R', 'G', 'B', '3'), 3, "24-bit RGB 8-8-8" },
};
struct frame_size {
	u32 width, height;
};
const frame_size sizes[] = { { 640, 480 }, { 320, 240 } };

const pix *find_pix(u32 fourcc)
{
	for (const pix &p : pixels)
		if (p.fourcc == fourcc)
			return &p;
	return nullptr;
}

capture *of(file *f) { return container_of(video_devdata(f), capture, vdev); }

int querycap(file *, void *, void *arg)
{
	auto *cap = static_cast<vidq2_capability *>(arg);
	strlcpy(reinterpret_cast<char *>(cap->driver), "ext-video", sizeof(cap->driver));
	strlcpy(reinterpret_cast<char *>(cap->card), "External Capture", sizeof(cap->card));
	strlcpy(reinterpret_cast<char *>(cap->bus_info), "platform:ext-video", sizeof(cap->bus_info));
	cap->device_caps = VIDQ_CAP_VIDEO_CAPTURE | VIDQ_CAP_EXT_PIX_FORMAT | VIDQ_CAP_READWRITE;
	cap->capabilities = cap->device_caps | VIDQ_CAP_DEVICE_CAPS;
	return 0;
}

int enum_fmt(file *, void *, void *arg)
{
	auto *d = static_cast<vidq2_fmtdesc *>(arg);
	if (d->index >= ARRAY_SIZE(pixels))
		return -EINVAL;
	d->pixelformat = pixels[d->index].fourcc;
	strlcpy(reinterpret_cast<char *>(d->description), pixels[d->index].description, sizeof(d->description));
	return 0;
}

int g_fmt(file *f, void *, void *arg)
{
	*static_cast<vidq2_format *>(arg) = of(f)->fmt;
	return 0;
}

/* The nearest size the model has, and a known format (YUYV for an unknown one). */
int try_fmt(file *, void *, void *arg)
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

int s_fmt(file *f, void *fh, void *arg)
{
	int ret = try_fmt(f, fh, arg);
	if (!ret)
		of(f)->fmt = *static_cast<vidq2_format *>(arg);
	return ret;
}

int enum_framesizes(file *, void *, void *arg)
{
	auto *fs = static_cast<vidq2_frmsizeenum *>(arg);
	if (!find_pix(fs->pixel_format) || fs->index >= ARRAY_SIZE(sizes))
		return -EINVAL;
	fs->type = 1;
	fs->discrete.width = sizes[fs->index].width;
	fs->discrete.height = sizes[fs->index].height;
	return 0;
}

int enum_frameintervals(file *, void *, void *arg)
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

int enum_input(file *, void *, void *arg)
{
	auto *in = static_cast<vidq2_input *>(arg);
	if (in->index)
		return -EINVAL;
	strlcpy(reinterpret_cast<char *>(in->name), "Camera", sizeof(in->name));
	in->type = 2; /* camera */
	return 0;
}

int g_input(file *, void *, void *arg)
{
	*static_cast<u32 *>(arg) = 0;
	return 0;
}

int s_input(file *, void *, u32 i) { return i ? -EINVAL : 0; }

int g_parm(file *, void *, void *arg)
{
	auto *p = static_cast<vidq2_streamparm *>(arg);
	memset(&p->parm, 0, sizeof(p->parm));
	p->parm.capture.capability = 0x1000; /* time per frame can be set */
	p->parm.capture.timeperframe = { 1, 25 };
	p->parm.capture.readbuffers = 1;
	return 0;
}

int s_parm(file *f, void *fh, void *arg) { return g_parm(f, fh, arg); }

int log_status(file *f, void *fh, void *) { return vidq2_ctrl_log_status(f, fh); }

int subscribe_event(vidq2_fh *fh, const vidq2_event_subscription *sub)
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

long query_ext_ctrl_answer(file *, void *fh, bool, unsigned cmd, void *arg)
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

const vidq2_ioctl_ops ioctl_ops = [] {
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
ssize_t capture_read(file *f, char *buf, size_t count, loff_t *)
{
	static u8 line[1920];
	capture *m = of(f);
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

const vidq2_file_operations fops = {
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

int s_ctrl(vidq2_ctrl *) { return 0; }

int g_volatile_ctrl(vidq2_ctrl *ctrl)
{
	if (ctrl->id == VIDQ2_CID_AUTOGAIN)
		model.gain->nv.val = model.hw_gain;
	return 0;
}

const vidq2_ctrl_ops ctrl_ops = { .g_volatile_ctrl = g_volatile_ctrl, .try_ctrl = nullptr, .s_ctrl = s_ctrl };

void release_owner(vidq2_device *) {}

int build_controls(capture *m)
{
	vidq2_ctrl_handler *h = &m->hdl;
	vidq2_ctrl_handler_init(h, 8);
	vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_BRIGHTNESS, 0, 255, 1, 128);
	vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_CONTRAST, 0, 250, 10, 120);
	vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_HFLIP, 0, 1, 1, 0);
	m->autogain = vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_AUTOGAIN, 0, 1, 1, 1);
	m->gain = vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_GAIN, 0, 255, 1, 100);
	vidq2_ctrl_new_std_menu(h, &ctrl_ops, VIDQ2_CID_POWER_LINE_FREQUENCY, 2, 0, 1);
	vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_MIN_BUFFERS_FOR_CAPTURE, 1, 32, 1, 2);
	if (h->error)
		return h->error;
	static vidq2_ctrl *gain_cluster[2];
	gain_cluster[0] = m->autogain;
	gain_cluster[1] = m->gain;
	vidq2_ctrl_auto_cluster(2, gain_cluster, 0, true);
	return 0;
}

int __init ext_video_init()
{
	capture *m = &model;
	mutex_init(&m->lock);
	m->hw_gain = 77;
	strlcpy(m->vdev_owner.name, "ext-video", sizeof(m->vdev_owner.name));
	m->vdev_owner.release = release_owner;
	int err = vidq2_device_register(nullptr, &m->vdev_owner);
	if (err)
		return err;
	err = build_controls(m);
	if (err)
		goto out;
	m->vdev_owner.ctrl_handler = &m->hdl;
	m->fmt.type = VIDQ_BUF_VIDEO_CAPTURE;
	m->fmt.fmt.pix.width = 640;
	m->fmt.fmt.pix.height = 480;
	m->fmt.fmt.pix.pixelformat = pixels[0].fourcc;
	try_fmt(nullptr, nullptr, &m->fmt);
	strlcpy(m->vdev.name, "External Capture", sizeof(m->vdev.name));
	m->vdev.file_ops = &fops;
	m->vdev.ioctl_ops = &ioctl_ops;
	m->vdev.release = video_device_release_empty;
	m->vdev.vidq2_dev = &m->vdev_owner;
	m->vdev.lock = &m->lock;
	set_bit(VIDQ_FL_USE_FH_PRIO, &m->vdev.flags);
	err = __video_register_device(&m->vdev, VIDQ_NODE_VIDEO, -1, 1, THIS_MODULE);
	if (!err)
		return 0;
out:
	vidq2_device_unregister(&m->vdev_owner);
	vidq2_ctrl_handler_free(&m->hdl);
	vidq2_device_put(&m->vdev_owner);
	return err;
}

void ext_video_exit()
{
	capture *m = &model;
	video_unregister_device(&m->vdev);
	vidq2_device_unregister(&m->vdev_owner);
	vidq2_ctrl_handler_free(&m->hdl);
	vidq2_device_put(&m->vdev_owner);
}

} // namespace

module_init(ext_video_init);
module_exit(ext_video_exit);
MODULE_LICENSE("Proprietary");

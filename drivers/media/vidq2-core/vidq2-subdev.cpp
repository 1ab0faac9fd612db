/*
 * Sub-device nodes: a handle per open file, controls and events of the
 * sub-device's own handler, and every other command to the chip
 * driver's core ioctl operation. No lock of the core serialises them.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>

// Serves open, poll, ioctl and close on a sub-device node, whose node data is the vidq2_subdev.
// Open leaves a per-file handle in f->private_data and the other three take it from there, so it
// has to exist from a successful open until close frees it. Commands reach subdev_do_ioctl through
// video_usercopy; control commands work on the handle's ctrl_handler, while event subscription,
// status logging and unlisted commands go to optional core operations. core_ops fetches that table
// and presets the error to return when the table or the wanted entry is missing: -ENODEV without a
// sub-device, else -ENOIOCTLCMD.
static const vidq2_subdev_core_ops *core_ops(vidq2_subdev *sd, long *err)
{
	if (!sd) {
		*err = -ENODEV;
		return nullptr;
	}
	*err = -ENOIOCTLCMD;
	return sd->ops ? sd->ops->core : nullptr;
}

static int subdev_open(file *f)
{
	video_device *vdev = video_devdata(f);
	auto *sd = static_cast<vidq2_subdev *>(vidq2_node_data(vdev));
	auto *fh = static_cast<vidq2_fh *>(kmalloc(sizeof(vidq2_fh), GFP_KERNEL | __GFP_ZERO));
	if (!fh)
		return -ENOMEM;
	vidq2_fh_init(fh, vdev);
	vidq2_fh_add(fh);
	f->private_data = fh;
	// The driver's open hook runs last, with the handle already initialised and added, so a
	// failure undoes those steps in reverse and clears private_data rather than leave a pointer to
	// freed memory.
	if (sd->internal_ops && sd->internal_ops->open) {
		int err = sd->internal_ops->open(sd, fh);
		if (err < 0) {
			vidq2_fh_del(fh);
			vidq2_fh_exit(fh);
			kfree(fh);
			f->private_data = nullptr;
			return err;
		}
	}
	return 0;
}

static int subdev_close(file *f)
{
	video_device *vdev = video_devdata(f);
	auto *sd = static_cast<vidq2_subdev *>(vidq2_node_data(vdev));
	auto *fh = static_cast<vidq2_fh *>(f->private_data);
	// The hook runs first because it is still handed fh, which is freed a few lines later.
	if (sd->internal_ops && sd->internal_ops->close)
		sd->internal_ops->close(sd, fh);
	vidq2_fh_del(fh);
	vidq2_fh_exit(fh);
	kfree(fh);
	f->private_data = nullptr;
	return 0;
}

static unsigned subdev_poll(file *f, poll_table *wait)
{
	auto *sd = static_cast<vidq2_subdev *>(vidq2_node_data(video_devdata(f)));
	auto *fh = static_cast<vidq2_fh *>(f->private_data);
	if (!(sd->flags & VIDQ2_SUBDEV_FL_EVENTS))
		return POLLERR;
	// Registers on the handle's own wait queue before testing for events; in the other order an
	// event queued between the two steps could be missed.
	poll_wait(f, &fh->wait, wait);
	return vidq2_event_pending(fh) ? POLLPRI : 0;
}

static long subdev_do_ioctl(file *f, unsigned cmd, void *arg)
{
	auto *sd = static_cast<vidq2_subdev *>(vidq2_node_data(video_devdata(f)));
	auto *fh = static_cast<vidq2_fh *>(f->private_data);
	vidq2_ctrl_handler *hdl = fh->ctrl_handler;
	long err;
	const vidq2_subdev_core_ops *core;
	switch (cmd) {
	case VIDIOC_QUERYCTRL:
		return vidq2_queryctrl(hdl, static_cast<vidq2_query_control *>(arg));
	case VIDIOC_QUERYMENU:
		return vidq2_querymenu(hdl, static_cast<vidq2_menu_item *>(arg));
	case VIDIOC_G_CTRL:
		return vidq2_g_ctrl(hdl, static_cast<vidq2_control *>(arg));
	case VIDIOC_S_CTRL:
		return vidq2_s_ctrl(fh, hdl, static_cast<vidq2_control *>(arg));
	case VIDIOC_G_EXT_CTRLS:
		return vidq2_g_ext_ctrls(hdl, static_cast<vidq2_ext_controls *>(arg));
	case VIDIOC_S_EXT_CTRLS:
		return vidq2_s_ext_ctrls(fh, hdl, static_cast<vidq2_ext_controls *>(arg));
	case VIDIOC_TRY_EXT_CTRLS:
		return vidq2_try_ext_ctrls(hdl, static_cast<vidq2_ext_controls *>(arg));
	case VIDIOC_DQEVENT:
		// Without the events flag a dequeue is refused like an unknown command, in line with
		// subdev_poll, which then answers POLLERR.
		if (!(sd->flags & VIDQ2_SUBDEV_FL_EVENTS))
			return -ENOIOCTLCMD;
		return vidq2_event_dequeue(fh, static_cast<vidq2_event *>(arg), f->f_flags & O_NONBLOCK);
	case VIDIOC_SUBSCRIBE_EVENT:
		core = core_ops(sd, &err);
		return core && core->subscribe_event
			       ? core->subscribe_event(sd, fh, static_cast<vidq2_event_subscription *>(arg))
			       : err;
	case VIDIOC_UNSUBSCRIBE_EVENT:
		core = core_ops(sd, &err);
		return core && core->unsubscribe_event
			       ? core->unsubscribe_event(sd, fh, static_cast<vidq2_event_subscription *>(arg))
			       : err;
	case VIDIOC_LOG_STATUS: {
		printk(KERN_INFO "%s: =================  START STATUS  =================\n", sd->name);
		core = core_ops(sd, &err);
		// err was preset by core_ops, so a driver without log_status yields -ENOIOCTLCMD, and the
		// closing banner is still printed.
		long ret = core && core->log_status ? core->log_status(sd) : err;
		printk(KERN_INFO "%s: ==================  END STATUS  ==================\n", sd->name);
		return ret;
	}
	default:
		core = core_ops(sd, &err);
		return core && core->ioctl ? core->ioctl(sd, cmd, arg) : err;
	}
}

static long subdev_ioctl(file *f, unsigned cmd, unsigned long arg) { return video_usercopy(f, cmd, arg, subdev_do_ioctl); }

// A const object has internal linkage by default in C++; this extern declaration ahead of the
// definition lets other files link to the table.
extern const vidq2_file_operations vidq2_subdev_fops;
const vidq2_file_operations vidq2_subdev_fops = {
	.owner = nullptr,
	.read = nullptr,
	.write = nullptr,
	.poll = subdev_poll,
	.ioctl = nullptr,
	.unlocked_ioctl = subdev_ioctl,
	.unused = nullptr,
	.mmap = nullptr,
	.open = subdev_open,
	.release = subdev_close,
};

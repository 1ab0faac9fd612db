/*
 * A video capture driver as a third party writes one, built against the
 * module kit alone: one capture node on its own driver instance "ext-video"
 * with the node operations of capture_node.h (two pixel formats at two
 * frame sizes, one input, read() of a test pattern), and controls: brightness, a stepped contrast, a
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
#include "capture_node.h"

namespace {

struct ext_capture : capture_node {
	vidq2_device vdev_owner;
	vidq2_ctrl_handler hdl;
	mutex lock;
	vidq2_ctrl *autogain, *gain;
	s32 hw_gain; /* what the hardware's automatic gain reads as */
};

ext_capture model;

int s_ctrl(vidq2_ctrl *) { return 0; }

int g_volatile_ctrl(vidq2_ctrl *ctrl)
{
	if (ctrl->id == VIDQ2_CID_AUTOGAIN)
		model.gain->nv.val = model.hw_gain;
	return 0;
}

const vidq2_ctrl_ops ctrl_ops = { .g_volatile_ctrl = g_volatile_ctrl, .try_ctrl = nullptr, .s_ctrl = s_ctrl };

void release_owner(vidq2_device *) {}

int build_controls(ext_capture *m)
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
	ext_capture *m = &model;
	mutex_init(&m->lock);
	m->hw_gain = 77;
	m->driver = "ext-video";
	m->card = "External Capture";
	m->bus_info = "platform:ext-video";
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
	m->fmt.fmt.pix.pixelformat = capture::pixels[0].fourcc;
	capture::try_fmt(nullptr, nullptr, &m->fmt);
	strlcpy(m->vdev.name, "External Capture", sizeof(m->vdev.name));
	m->vdev.file_ops = &capture::capture_fops;
	m->vdev.ioctl_ops = &capture::capture_ioctl_ops;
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
	ext_capture *m = &model;
	video_unregister_device(&m->vdev);
	vidq2_device_unregister(&m->vdev_owner);
	vidq2_ctrl_handler_free(&m->hdl);
	vidq2_device_put(&m->vdev_owner);
}

} // namespace

module_init(ext_video_init);
module_exit(ext_video_exit);
MODULE_LICENSE("Proprietary");

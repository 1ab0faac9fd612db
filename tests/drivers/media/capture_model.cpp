/* The capture device model of the video core's tests (capture_model.h). */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vidq2-fh.h>
#include <asm/bootinfo.h>
#include <asm/bitops.h>
#include "tests/drivers/media/capture_model.h"

namespace {

// Builds one static capture device and records how the control core uses it. Registration zeroes
// this object, registers the owner device, creates the controls on one handler and then registers
// the video node that shows them. The control callbacks get back to the model through each
// control's priv pointer and note their calls in its counters. Because registering clears the
// object, a caller must unregister it before registering again, and that also holds for the copy
// the boot hook registers.
constinit capture_model model;

int s_ctrl(vidq2_ctrl *ctrl)
{
	capture_model *m = static_cast<capture_model *>(ctrl->priv);
	m->s_ctrl_calls++;
	m->last_s_ctrl = ctrl->id;
	// A button carries no value to compare, so tests can see a press only through this count.
	if (ctrl->id == CAPTURE_BUTTON_ID)
		m->button_presses++;
	return 0;
}

int g_volatile_ctrl(vidq2_ctrl *ctrl)
{
	capture_model *m = static_cast<capture_model *>(ctrl->priv);
	// The core asks through the cluster's master, autogain, but the value that changes is the
	// gain's. A read of gain in automatic mode thus gives hw_gain (77), not the default of 100.
	if (ctrl->id == VIDQ2_CID_AUTOGAIN)
		m->gain->nv.val = m->hw_gain;
	return 0;
}

const vidq2_ctrl_ops ctrl_ops = { .g_volatile_ctrl = g_volatile_ctrl, .try_ctrl = nullptr, .s_ctrl = s_ctrl };

vidq2_ctrl *with_priv(vidq2_ctrl *c, capture_model *m)
{
	// A failed creation gives null, which is passed on as it is; build_controls finds the failure
	// in h->error.
	if (c)
		c->priv = m;
	return c;
}

// The owner device lives inside the static model, so its last reference has no memory to free.
void release_owner(vidq2_device *) {}

int build_controls(capture_model *m)
{
	vidq2_ctrl_handler *h = &m->hdl;
	vidq2_ctrl_handler_init(h, 16);
	m->brightness = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_BRIGHTNESS, 0, 255, 1, 128), m);
	// The numbers are minimum, maximum, step and default: contrast takes 0, 10, 20 up to 250 and
	// starts at 120.
	m->contrast = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_CONTRAST, 0, 250, 10, 120), m);
	m->saturation = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_SATURATION, 0, 100, 1, 50), m);
	m->hue = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_HUE, -90, 90, 1, 0), m);
	m->hflip = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_HFLIP, 0, 1, 1, 0), m);
	m->autogain = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_AUTOGAIN, 0, 1, 1, 1), m);
	m->gain = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_GAIN, 0, 255, 1, 100), m);
	m->power_line = with_priv(vidq2_ctrl_new_std_menu(h, &ctrl_ops, VIDQ2_CID_POWER_LINE_FREQUENCY, 2, 0, 1), m);
	m->min_buffers = with_priv(vidq2_ctrl_new_std(h, &ctrl_ops, VIDQ2_CID_MIN_BUFFERS_FOR_CAPTURE, 1, 32, 1, 2), m);
	vidq2_ctrl_config cfg = {};
	cfg.ops = &ctrl_ops;
	cfg.id = CAPTURE_PRIVATE_ID;
	cfg.name = "Test Pattern Level";
	cfg.type = VIDQ2_CTRL_TYPE_INTEGER;
	cfg.min = 0;
	cfg.max = 15;
	cfg.step = 1;
	cfg.def = 3;
	// A custom control takes its private pointer as the last argument, so with_priv is not needed
	// here.
	m->priv_ctrl = vidq2_ctrl_new_custom(h, &cfg, m);
	cfg.id = CAPTURE_BUTTON_ID;
	cfg.name = "Restart Pattern";
	cfg.type = VIDQ2_CTRL_TYPE_BUTTON;
	cfg.max = cfg.step = cfg.def = 0;
	m->button = vidq2_ctrl_new_custom(h, &cfg, m);
	// One check covers all the creations above. It must come before the clusters, which would
	// otherwise be built from null controls.
	if (h->error)
		return h->error;
	// Static, as the controls refer to their cluster through this array long after the function
	// returns. The first entry is the master, whose id s_ctrl sees.
	static vidq2_ctrl *hue_cluster[2];
	hue_cluster[0] = m->hue;
	hue_cluster[1] = m->saturation;
	vidq2_ctrl_cluster(2, hue_cluster);
	static vidq2_ctrl *gain_cluster[2];
	gain_cluster[0] = m->autogain;
	gain_cluster[1] = m->gain;
	// Autogain at 0 means manual. At its default of 1 the gain is volatile and is read through
	// g_volatile_ctrl.
	vidq2_ctrl_auto_cluster(2, gain_cluster, 0, true);
	return 0;
}

} // namespace

int capture_model_register(capture_model **out)
{
	capture_model *m = &model;
	memset(m, 0, sizeof(*m));
	mutex_init(&m->lock);
	m->hw_gain = 77;
	m->driver = "capture-model";
	m->card = "Capture Model";
	m->bus_info = "platform:capture-model";
	strlcpy(m->vdev_owner.name, "capture-model", sizeof(m->vdev_owner.name));
	m->vdev_owner.release = release_owner;
	int err = vidq2_device_register(nullptr, &m->vdev_owner);
	if (err)
		return err;
	err = build_controls(m);
	if (err) {
		vidq2_ctrl_handler_free(&m->hdl);
		return err;
	}
	m->vdev_owner.ctrl_handler = &m->hdl;
	m->fmt.type = VIDQ_BUF_VIDEO_CAPTURE;
	m->fmt.fmt.pix.width = 640;
	m->fmt.fmt.pix.height = 480;
	m->fmt.fmt.pix.pixelformat = capture::pixels[0].fourcc;
	capture::try_fmt(nullptr, nullptr, &m->fmt);
	strlcpy(m->vdev.name, "Capture Model", sizeof(m->vdev.name));
	m->vdev.file_ops = &capture::capture_fops;
	m->vdev.ioctl_ops = &capture::capture_ioctl_ops;
	// The node is embedded in the static model, so there is nothing to free at its release.
	m->vdev.release = video_device_release_empty;
	m->vdev.vidq2_dev = &m->vdev_owner;
	m->vdev.lock = &m->lock;
	set_bit(VIDQ_FL_USE_FH_PRIO, &m->vdev.flags);
	// Minus one lets the core pick a free node number; the boot hook prints the name that results.
	err = __video_register_device(&m->vdev, VIDQ_NODE_VIDEO, -1, 1, nullptr);
	if (err) {
		vidq2_ctrl_handler_free(&m->hdl);
		return err;
	}
	*out = m;
	return 0;
}

void capture_model_unregister(capture_model *m)
{
	// The node goes first so that no new open can reach the controls; the handler is freed only
	// after that.
	video_unregister_device(&m->vdev);
	vidq2_device_unregister(&m->vdev_owner);
	vidq2_ctrl_handler_free(&m->hdl);
	vidq2_device_put(&m->vdev_owner);
}

/*
 * "vidq2.capture_model" on the monitor's line registers the model at the
 * end of start-up, so that user programs of the test image (booted on
 * with "ktest.boot") find it as a video node.
 */
namespace {
int capture_model_boot()
{
	capture_model *m;
	// Without the word on the command line this is a normal start, hence 0 and not an error.
	if (!strstr(arcs_cmdline, "vidq2.capture_model"))
		return 0;
	int err = capture_model_register(&m);
	if (err)
		printk(KERN_ERR "capture model: registration failed (%d)\n", err);
	else
		printk(KERN_INFO "capture model: %s\n", vidq2_node_name(&m->vdev));
	return err;
}
} // namespace
late_initcall(capture_model_boot, 500);

/*
 * A video capture device model for the video core's tests: one capture
 * node ("video%d") on its own driver instance, two pixel formats
 * (YUYV and RGB3) at two frame sizes, one input, read() of a test
 * pattern, and a control handler with an integer (brightness), a
 * stepped integer (contrast), a boolean (horizontal flip), a standard
 * menu (power line frequency), a private button (restart pattern), a cluster
 * (hue with saturation), an auto cluster (automatic gain with a
 * volatile gain), a read-only control (minimum capture buffers) and a
 * private integer. Its operations count their calls for the tests.
 */
#pragma once

#include <qarno/mutex.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-ioctl.h>
#include "tests/emul/driver_modules/capture_node.h"

/*
 * Driver-private numbers of the camera class: a private number of the user
 * class would also answer as an old-style private id, which queries report
 * under the asked id, and the compliance checker looks that id up among
 * the controls it listed.
 */
constexpr u32 CAPTURE_PRIVATE_ID = VIDQ2_CTRL_CLASS_CAMERA | 0x1000, CAPTURE_BUTTON_ID = CAPTURE_PRIVATE_ID + 1;

/* The node, its format and input (vdev, fmt, input) and its operations are capture_node's. */
struct capture_model : capture_node {
	vidq2_device vdev_owner;
	vidq2_ctrl_handler hdl;
	mutex lock;
	vidq2_ctrl *brightness, *contrast, *hflip, *power_line, *button, *hue, *saturation;
	vidq2_ctrl *autogain, *gain, *min_buffers, *priv_ctrl;
	s32 hw_gain;      /* what the hardware's automatic gain reads as */
	int s_ctrl_calls; /* by id of the master set last */
	u32 last_s_ctrl;
	int button_presses;
};

/* Registers the model's node: 0 or the error. The model is static; one at a time. */
int capture_model_register(capture_model **out);
void capture_model_unregister(capture_model *m);

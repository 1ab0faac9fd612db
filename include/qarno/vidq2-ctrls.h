/*
 * The controls framework: a driver collects its controls in a handler;
 * the framework keeps each control's description, current and new
 * value, validates requests, sets clusters together (auto clusters make
 * their manual controls inactive while automatic), reads volatile
 * controls from the hardware and sends control events to subscribers.
 *
 * Locks: each handler has one mutex (*lock); a get or set of a cluster
 * holds the master's handler lock for the whole operation.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/vidq2-records.h>

struct file;
struct poll_table;
struct vidq2_ctrl;
struct vidq2_fh;
struct vidq2_subdev;
struct vidq2_subscribed_event;

constexpr u32 VIDQ2_CTRL_TYPE_INTEGER = 1, VIDQ2_CTRL_TYPE_BOOLEAN = 2, VIDQ2_CTRL_TYPE_MENU = 3,
	      VIDQ2_CTRL_TYPE_BUTTON = 4, VIDQ2_CTRL_TYPE_INTEGER64 = 5, VIDQ2_CTRL_TYPE_CTRL_CLASS = 6,
	      VIDQ2_CTRL_TYPE_STRING = 7, VIDQ2_CTRL_TYPE_BITMASK = 8, VIDQ2_CTRL_TYPE_INTEGER_MENU = 9;

constexpr u32 VIDQ2_CTRL_FLAG_DISABLED = 0x1, VIDQ2_CTRL_FLAG_GRABBED = 0x2, VIDQ2_CTRL_FLAG_READ_ONLY = 0x4,
	      VIDQ2_CTRL_FLAG_UPDATE = 0x8, VIDQ2_CTRL_FLAG_INACTIVE = 0x10, VIDQ2_CTRL_FLAG_SLIDER = 0x20,
	      VIDQ2_CTRL_FLAG_WRITE_ONLY = 0x40, VIDQ2_CTRL_FLAG_VOLATILE = 0x80,
	      VIDQ2_CTRL_FLAG_NEXT_CTRL = 0x80000000;

constexpr u32 VIDQ2_CID_PRIVATE_BASE = 0x08000000, VIDQ2_CTRL_ID_MASK = 0x0fffffff;
constexpr u32 VIDQ2_CTRL_CLASS_USER = 0x980000, VIDQ2_CTRL_CLASS_MPEG = 0x990000,
	      VIDQ2_CTRL_CLASS_CAMERA = 0x9a0000, VIDQ2_CTRL_CLASS_FM_TX = 0x9b0000,
	      VIDQ2_CTRL_CLASS_FLASH = 0x9c0000, VIDQ2_CTRL_CLASS_JPEG = 0x9d0000,
	      VIDQ2_CTRL_CLASS_IMAGE_SOURCE = 0x9e0000, VIDQ2_CTRL_CLASS_IMAGE_PROC = 0x9f0000,
	      VIDQ2_CTRL_CLASS_DV = 0xa00000;
constexpr u32 vidq2_ctrl_id2class(u32 id) { return id & 0x0fff0000; }

/* A few standard ids the drivers here use. */
constexpr u32 VIDQ2_CID_BRIGHTNESS = 0x980900, VIDQ2_CID_CONTRAST = 0x980901, VIDQ2_CID_SATURATION = 0x980902,
	      VIDQ2_CID_HUE = 0x980903, VIDQ2_CID_VOLUME = 0x980905, VIDQ2_CID_AUDIO_MUTE = 0x980909,
	      VIDQ2_CID_AUTOGAIN = 0x980912, VIDQ2_CID_GAIN = 0x980913, VIDQ2_CID_HFLIP = 0x980914,
	      VIDQ2_CID_POWER_LINE_FREQUENCY = 0x980918, VIDQ2_CID_DO_WHITE_BALANCE = 0x98090d,
	      VIDQ2_CID_MIN_BUFFERS_FOR_CAPTURE = 0x980927, VIDQ2_CID_EXPOSURE_AUTO = 0x9a0901,
	      VIDQ2_CID_EXPOSURE_ABSOLUTE = 0x9a0902, VIDQ2_CID_TEST_PATTERN = 0x9f0903;

struct vidq2_ctrl_ops {
	int (*g_volatile_ctrl)(vidq2_ctrl *ctrl);
	int (*try_ctrl)(vidq2_ctrl *ctrl);
	int (*s_ctrl)(vidq2_ctrl *ctrl);
};

union vidq2_ctrl_value {
	s32 val;
	s64 val64;
	char *string;
};

struct vidq2_ctrl_handler;

struct vidq2_ctrl {
	list_head link;
	list_head subscriptions;
	vidq2_ctrl_handler *handler;
	vidq2_ctrl **cluster;
	unsigned ncontrols;
	unsigned done : 1;
	unsigned is_new : 1;
	unsigned is_private : 1;
	unsigned is_auto : 1;
	unsigned has_volatiles : 1;
	unsigned call_notify : 1;
	unsigned manual_mode_value : 8;
	const vidq2_ctrl_ops *ops;
	u32 id;
	const char *name;
	u32 type;
	s32 minimum, maximum, default_value;
	union {
		u32 step;
		u32 menu_skip_mask;
	};
	union {
		const char *const *qmenu;
		const s64 *qmenu_int;
	};
	unsigned long flags;
	vidq2_ctrl_value cur;
	vidq2_ctrl_value nv; /* the new value */
	void *priv;
	s32 val() const { return nv.val; }
};

struct vidq2_ctrl_ref;

struct vidq2_ctrl_handler {
	mutex own_lock;
	mutex *lock;
	list_head controls;
	list_head references;
	vidq2_ctrl_ref *cached;
	vidq2_ctrl_ref **buckets;
	void (*notify)(vidq2_ctrl *ctrl, void *priv);
	void *notify_priv;
	u16 nr_of_buckets;
	int error;
};

struct vidq2_ctrl_ref {
	list_head link;
	vidq2_ctrl_ref *next;
	vidq2_ctrl *ctrl;
	struct vidq2_ctrl_req_entry *entry; /* scratch of one extended request */
};

struct vidq2_ctrl_config {
	const vidq2_ctrl_ops *ops;
	u32 id;
	const char *name;
	u32 type;
	s32 min, max;
	u32 step;
	s32 def;
	u32 flags;
	u32 menu_skip_mask;
	const char *const *qmenu;
	const s64 *qmenu_int;
	unsigned is_private : 1;
};

/* The standard table. */
const char *vidq2_ctrl_get_name(u32 id);
const char *const *vidq2_ctrl_get_menu(u32 id);
void vidq2_ctrl_fill(u32 id, const char **name, u32 *type, s32 *min, s32 *max, u32 *step, s32 *def, u32 *flags);
unsigned vidq2_std_ctrl_count();
u32 vidq2_std_ctrl_id(unsigned i);

/* Building a handler. */
int vidq2_ctrl_handler_init(vidq2_ctrl_handler *hdl, unsigned nr_of_controls_hint);
void vidq2_ctrl_handler_free(vidq2_ctrl_handler *hdl);
vidq2_ctrl *vidq2_ctrl_new_std(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 min, s32 max,
			       u32 step, s32 def);
vidq2_ctrl *vidq2_ctrl_new_std_menu(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 max,
				    s32 mask, s32 def);
vidq2_ctrl *vidq2_ctrl_new_std_menu_items(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 max,
					  s32 mask, s32 def, const char *const *qmenu);
vidq2_ctrl *vidq2_ctrl_new_int_menu(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 max,
				    s32 def, const s64 *qmenu_int);
vidq2_ctrl *vidq2_ctrl_new_custom(vidq2_ctrl_handler *hdl, const vidq2_ctrl_config *cfg, void *priv);
vidq2_ctrl *vidq2_ctrl_add_ctrl(vidq2_ctrl_handler *hdl, vidq2_ctrl *ctrl);
int vidq2_ctrl_add_handler(vidq2_ctrl_handler *hdl, vidq2_ctrl_handler *add, bool (*filter)(const vidq2_ctrl *ctrl));
bool vidq2_ctrl_radio_filter(const vidq2_ctrl *ctrl);
void vidq2_ctrl_cluster(unsigned ncontrols, vidq2_ctrl **controls);
void vidq2_ctrl_auto_cluster(unsigned ncontrols, vidq2_ctrl **controls, u8 manual_val, bool set_volatile);
vidq2_ctrl *vidq2_ctrl_find(vidq2_ctrl_handler *hdl, u32 id);
void vidq2_ctrl_activate(vidq2_ctrl *ctrl, bool active);
void vidq2_ctrl_grab(vidq2_ctrl *ctrl, bool grabbed);
int vidq2_ctrl_modify_range(vidq2_ctrl *ctrl, s32 min, s32 max, u32 step, s32 def);
void vidq2_ctrl_notify(vidq2_ctrl *ctrl, void (*notify)(vidq2_ctrl *ctrl, void *priv), void *priv);
int vidq2_ctrl_handler_setup(vidq2_ctrl_handler *hdl);
s32 vidq2_ctrl_g_ctrl(vidq2_ctrl *ctrl);
s64 vidq2_ctrl_g_ctrl_int64(vidq2_ctrl *ctrl);
int vidq2_ctrl_s_ctrl(vidq2_ctrl *ctrl, s32 val);
int vidq2_ctrl_s_ctrl_int64(vidq2_ctrl *ctrl, s64 val);

/* Requests. */
int vidq2_queryctrl(vidq2_ctrl_handler *hdl, vidq2_query_control *qc);
int vidq2_querymenu(vidq2_ctrl_handler *hdl, vidq2_menu_item *qm);
int vidq2_g_ctrl(vidq2_ctrl_handler *hdl, vidq2_control *ctrl);
int vidq2_s_ctrl(vidq2_fh *fh, vidq2_ctrl_handler *hdl, vidq2_control *ctrl);
int vidq2_g_ext_ctrls(vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs);
int vidq2_try_ext_ctrls(vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs);
int vidq2_s_ext_ctrls(vidq2_fh *fh, vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs);

int vidq2_subdev_queryctrl(vidq2_subdev *sd, vidq2_query_control *qc);
int vidq2_subdev_querymenu(vidq2_subdev *sd, vidq2_menu_item *qm);
int vidq2_subdev_g_ctrl(vidq2_subdev *sd, vidq2_control *ctrl);
int vidq2_subdev_s_ctrl(vidq2_subdev *sd, vidq2_control *ctrl);
int vidq2_subdev_g_ext_ctrls(vidq2_subdev *sd, vidq2_ext_controls *cs);
int vidq2_subdev_try_ext_ctrls(vidq2_subdev *sd, vidq2_ext_controls *cs);
int vidq2_subdev_s_ext_ctrls(vidq2_subdev *sd, vidq2_ext_controls *cs);

int vidq2_ctrl_subscribe_event(vidq2_fh *fh, const vidq2_event_subscription *sub);
int vidq2_ctrl_subdev_subscribe_event(vidq2_subdev *sd, vidq2_fh *fh, const vidq2_event_subscription *sub);
unsigned vidq2_ctrl_poll(file *f, poll_table *wait);
int vidq2_ctrl_log_status(file *f, void *fh);
int vidq2_ctrl_subdev_log_status(vidq2_subdev *sd);
void vidq2_ctrl_handler_log_status(vidq2_ctrl_handler *hdl, const char *prefix);

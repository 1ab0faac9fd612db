/*
 * Support functions video drivers share: sub-devices for chips on an
 * I2C bus, chip identification, the control description helpers of
 * drivers without the controls framework, detection of digital-video
 * timings by the GTF and CVT formulas, the preset table, frame size and
 * alignment helpers, and buffer timestamps.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/vidq2-records.h>

struct i2c_adapter;
struct i2c_board_info;
struct i2c_client;
struct timeval;
struct vidq2_device;
struct vidq2_subdev;
struct vidq2_subdev_ops;

/* Kinds of vidq2_i2c_tuner_addrs. */
enum vidq2_i2c_tuner_type {
	ADDRS_RADIO = 0,
	ADDRS_DEMOD = 1,
	ADDRS_TV = 2,
	ADDRS_TV_WITH_DEMOD = 3,
};

void vidq2_i2c_subdev_init(vidq2_subdev *sd, i2c_client *client, const vidq2_subdev_ops *ops);
/* probe_addrs: ended by I2C_CLIENT_END, or null. The sub-device, or null. */
vidq2_subdev *vidq2_i2c_new_subdev_board(vidq2_device *vidq2_dev, i2c_adapter *adapter, i2c_board_info *info,
					 const unsigned short *probe_addrs);
vidq2_subdev *vidq2_i2c_new_subdev(vidq2_device *vidq2_dev, i2c_adapter *adapter, const char *client_type, u8 addr,
				   const unsigned short *probe_addrs);
/* The client's address, or I2C_CLIENT_END without a client. */
unsigned short vidq2_i2c_subdev_addr(vidq2_subdev *sd);
const unsigned short *vidq2_i2c_tuner_addrs(vidq2_i2c_tuner_type type);

bool vidq2_chip_match_host(const vidq2_dbg_match *match);
bool vidq2_chip_match_i2c_client(i2c_client *c, const vidq2_dbg_match *match);
int vidq2_chip_ident_i2c_client(i2c_client *c, vidq2_dbg_chip_ident *chip, u32 ident, u32 revision);

int vidq2_ctrl_check(vidq2_ext_control *ctrl, vidq2_query_control *qctrl, const char *const *menu_items);
int vidq2_ctrl_query_fill(vidq2_query_control *qctrl, s32 min, s32 max, s32 step, s32 def);
int vidq2_ctrl_query_menu(vidq2_menu_item *qmenu, vidq2_query_control *qctrl, const char *const *menu_items);
/* ids: ended by VIDQ2_CTRL_MENU_IDS_END. */
constexpr u32 VIDQ2_CTRL_MENU_IDS_END = 0xffffffff;
int vidq2_ctrl_query_menu_valid_items(vidq2_menu_item *qmenu, const u32 *ids);
/* ctrl_classes: null-ended lists, one per class in ascending order, each ascending and 0-ended. */
u32 vidq2_ctrl_next(const u32 *const *ctrl_classes, u32 id);

/* hfreq and the computed width must be nonzero (both formulas divide by them). */
bool vidq2_detect_gtf(unsigned frame_height, unsigned hfreq, unsigned vsync, u32 polarities, vidq2_fract aspect,
		      vidq2_dv_timings *fmt);
bool vidq2_detect_cvt(unsigned frame_height, unsigned hfreq, unsigned vsync, u32 polarities, vidq2_dv_timings *fmt);
/* From the display size bytes of a monitor description. */
vidq2_fract vidq2_calc_aspect_ratio(u8 hor_landscape, u8 vert_portrait);

constexpr u32 VIDQ2_DV_PRESET_LAST = 18;
int vidq_fill_dv_preset_info(u32 preset, vidq2_dv_enum_preset *info);
bool vidq_match_dv_timings(const vidq2_dv_timings *t1, const vidq2_dv_timings *t2, unsigned pclock_delta);

struct vidq2_frmsize_discrete {
	u32 width, height;
};

struct vidq2_discrete_probe {
	const vidq2_frmsize_discrete *sizes;
	int num_sizes;
};

const vidq2_frmsize_discrete *vidq2_find_nearest_format(const vidq2_discrete_probe *probe, s32 width, s32 height);
/* Each dimension clamped to its range and aligned to 2^align; then both
 * aligned further until the size is a multiple of 2^salign. */
void vidq_bound_align_image(u32 *w, unsigned wmin, unsigned wmax, unsigned walign, u32 *h, unsigned hmin,
			    unsigned hmax, unsigned halign, unsigned salign);
/* The monotonic clock. */
void vidq2_get_timestamp(timeval *tv);

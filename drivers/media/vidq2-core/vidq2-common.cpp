/*
 * Functions video drivers share. Sub-devices of I2C chips are the
 * clients' driver data: creating one binds the chip's driver, whose probe
 * fills the sub-device with vidq2_i2c_subdev_init, then registers it with
 * the driver instance. The timing detectors rebuild a whole timing from
 * what a receiver measures (lines per frame, line rate, sync length and
 * polarities) by the GTF and CVT formulas, in the formulas' integer form.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/vidq2-common.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-device.h>

/* I2C sub-devices */

void vidq2_i2c_subdev_init(vidq2_subdev *sd, i2c_client *client, const vidq2_subdev_ops *ops)
{
	vidq2_subdev_init(sd, ops);
	sd->flags |= VIDQ2_SUBDEV_FL_I2C;
	sd->owner = client->driver->driver.owner;
	sd->driver_priv = client;
	i2c_set_clientdata(client, sd);
	snprintf(sd->name, sizeof(sd->name), "%s %d-%04x", client->driver->driver.name,
		 i2c_adapter_id(client->adapter), client->addr);
}

vidq2_subdev *vidq2_i2c_new_subdev_board(vidq2_device *vidq2_dev, i2c_adapter *adapter, i2c_board_info *info,
					 const unsigned short *probe_addrs)
{
	request_module("i2c:%s", info->type);
	i2c_client *client;
	if (info->addr == 0 && probe_addrs)
		client = i2c_new_probed_device(adapter, info, probe_addrs, nullptr);
	else
		client = i2c_new_device(adapter, info);
	vidq2_subdev *sd = nullptr;
	/* The chip's driver must have bound for its sub-device to exist. */
	if (client && client->driver) {
		module *owner = client->driver->driver.owner;
		if (try_module_get(owner)) {
			sd = static_cast<vidq2_subdev *>(i2c_get_clientdata(client));
			if (vidq2_device_register_subdev(vidq2_dev, sd))
				sd = nullptr;
			module_put(owner);
		}
	}
	if (client && !sd)
		i2c_unregister_device(client);
	return sd;
}

vidq2_subdev *vidq2_i2c_new_subdev(vidq2_device *vidq2_dev, i2c_adapter *adapter, const char *client_type, u8 addr,
				   const unsigned short *probe_addrs)
{
	i2c_board_info info = {};
	strlcpy(info.type, client_type, sizeof(info.type));
	info.addr = addr;
	return vidq2_i2c_new_subdev_board(vidq2_dev, adapter, &info, probe_addrs);
}

unsigned short vidq2_i2c_subdev_addr(vidq2_subdev *sd)
{
	auto *client = static_cast<i2c_client *>(sd->driver_priv);
	return client ? client->addr : I2C_CLIENT_END;
}

static constexpr unsigned short radio_addrs[] = { 0x10, 0x60, I2C_CLIENT_END };
static constexpr unsigned short demod_addrs[] = { 0x42, 0x43, 0x4a, 0x4b, I2C_CLIENT_END };
static constexpr unsigned short tv_addrs[] = { 0x42, 0x43, 0x4a, 0x4b, /* tuner and demodulator */
					       0x60, 0x61, 0x62, 0x63, 0x64, I2C_CLIENT_END };

const unsigned short *vidq2_i2c_tuner_addrs(vidq2_i2c_tuner_type type)
{
	switch (type) {
	case ADDRS_RADIO:
		return radio_addrs;
	case ADDRS_DEMOD:
		return demod_addrs;
	case ADDRS_TV:
		return tv_addrs;
	case ADDRS_TV_WITH_DEMOD:
		return tv_addrs + 4;
	}
	return nullptr;
}

/* Chip identification */

bool vidq2_chip_match_host(const vidq2_dbg_match *match)
{
	return match->type == VIDQ2_CHIP_MATCH_HOST && match->addr == 0;
}

bool vidq2_chip_match_i2c_client(i2c_client *c, const vidq2_dbg_match *match)
{
	if (!c || !match)
		return false;
	switch (match->type) {
	case VIDQ2_CHIP_MATCH_I2C_DRIVER: {
		if (!c->driver || !c->driver->driver.name)
			return false;
		const char *name = c->driver->driver.name;
		size_t len = strlen(name);
		/* A driver name may end in an apostrophe the requests leave out. */
		if (len && name[len - 1] == '\'')
			len--;
		return len && !strncmp(name, match->name, len);
	}
	case VIDQ2_CHIP_MATCH_I2C_ADDR:
		return c->addr == match->addr;
	default:
		return false;
	}
}

int vidq2_chip_ident_i2c_client(i2c_client *c, vidq2_dbg_chip_ident *chip, u32 ident, u32 revision)
{
	if (!vidq2_chip_match_i2c_client(c, &chip->match))
		return 0;
	if (chip->ident == 0) {
		chip->ident = ident;
		chip->revision = revision;
	} else {
		/* Two chips answered: the answer names none of them. */
		chip->ident = 1;
		chip->revision = 0;
	}
	return 0;
}

/* Control descriptions */

/* The name at index, or null when the null-ended list ends before it. */
static const char *menu_entry(const char *const *menu, u32 index)
{
	for (u32 i = 0; i < index; i++)
		if (!menu[i])
			return nullptr;
	return menu[index];
}

int vidq2_ctrl_check(vidq2_ext_control *ctrl, vidq2_query_control *qctrl, const char *const *menu_items)
{
	if (qctrl->flags & VIDQ2_CTRL_FLAG_DISABLED)
		return -EINVAL;
	if (qctrl->flags & VIDQ2_CTRL_FLAG_GRABBED)
		return -EBUSY;
	switch (qctrl->type) {
	case VIDQ2_CTRL_TYPE_BUTTON:
	case VIDQ2_CTRL_TYPE_INTEGER64:
	case VIDQ2_CTRL_TYPE_CTRL_CLASS:
	case VIDQ2_CTRL_TYPE_STRING:
		return 0;
	}
	if (ctrl->value < qctrl->minimum || ctrl->value > qctrl->maximum)
		return -ERANGE;
	if (qctrl->type == VIDQ2_CTRL_TYPE_MENU && menu_items) {
		const char *name = menu_entry(menu_items, (u32)ctrl->value);
		if (!name || !*name)
			return -EINVAL;
	}
	if (qctrl->type == VIDQ2_CTRL_TYPE_BITMASK && ((u32)ctrl->value & ~(u32)qctrl->maximum))
		return -ERANGE;
	return 0;
}

int vidq2_ctrl_query_fill(vidq2_query_control *qctrl, s32 min, s32 max, s32 step, s32 def)
{
	const char *name;
	u32 ustep = (u32)step;
	vidq2_ctrl_fill(qctrl->id, &name, &qctrl->type, &min, &max, &ustep, &def, &qctrl->flags);
	if (!name)
		return -EINVAL;
	qctrl->minimum = min;
	qctrl->maximum = max;
	qctrl->step = (s32)ustep;
	qctrl->default_value = def;
	qctrl->reserved[0] = qctrl->reserved[1] = 0;
	strlcpy(reinterpret_cast<char *>(qctrl->name), name, sizeof(qctrl->name));
	return 0;
}

int vidq2_ctrl_query_menu(vidq2_menu_item *qmenu, vidq2_query_control *qctrl, const char *const *menu_items)
{
	qmenu->reserved = 0;
	if (!menu_items)
		menu_items = vidq2_ctrl_get_menu(qmenu->id);
	if (!menu_items)
		return -EINVAL;
	if (qctrl && ((s64)qmenu->index < qctrl->minimum || (s64)qmenu->index > qctrl->maximum))
		return -EINVAL;
	const char *name = menu_entry(menu_items, qmenu->index);
	if (!name || !*name)
		return -EINVAL;
	strlcpy(reinterpret_cast<char *>(qmenu->name), name, sizeof(qmenu->name));
	return 0;
}

int vidq2_ctrl_query_menu_valid_items(vidq2_menu_item *qmenu, const u32 *ids)
{
	const char *const *menu_items = vidq2_ctrl_get_menu(qmenu->id);
	qmenu->reserved = 0;
	if (!menu_items || !ids)
		return -EINVAL;
	for (; *ids != VIDQ2_CTRL_MENU_IDS_END; ids++) {
		if (*ids != qmenu->index)
			continue;
		const char *name = menu_entry(menu_items, qmenu->index);
		if (!name)
			return -EINVAL;
		strlcpy(reinterpret_cast<char *>(qmenu->name), name, sizeof(qmenu->name));
		return 0;
	}
	return -EINVAL;
}

static constexpr u32 ctrl_id2class(u32 id) { return id & 0x0fff0000; }

u32 vidq2_ctrl_next(const u32 *const *ctrl_classes, u32 id)
{
	u32 ctrl_class = ctrl_id2class(id);
	if (!ctrl_classes)
		return 0;
	if (!(id & VIDQ2_CTRL_FLAG_NEXT_CTRL)) {
		while (*ctrl_classes && ctrl_id2class(**ctrl_classes) != ctrl_class)
			ctrl_classes++;
		if (!*ctrl_classes)
			return 0;
		const u32 *pctrl = *ctrl_classes;
		while (*pctrl && *pctrl != id)
			pctrl++;
		return *pctrl ? id : 0;
	}
	u32 want = (id & VIDQ2_CTRL_ID_MASK) + 1;
	while (*ctrl_classes && ctrl_id2class(**ctrl_classes) < ctrl_class)
		ctrl_classes++;
	if (!*ctrl_classes)
		return 0;
	const u32 *pctrl = *ctrl_classes;
	while (*pctrl && *pctrl < want)
		pctrl++;
	if (*pctrl)
		return *pctrl;
	ctrl_classes++;
	return *ctrl_classes ? **ctrl_classes : 0;
}

/* Timing detection */

static constexpr unsigned ceil_div_million(unsigned x) { return (x + 999999) / 1000000; }

/* The sync polarities choose the formula: vertical positive the first,
 * horizontal positive the second (GTF's secondary, CVT's reduced blanking). */
static bool formula_of(u32 polarities, bool *second)
{
	if (polarities != VIDQ2_DV_VSYNC_POS_POL && polarities != VIDQ2_DV_HSYNC_POS_POL)
		return false;
	*second = polarities == VIDQ2_DV_HSYNC_POS_POL;
	return true;
}

/* What both detectors fill; the type, interlacing and second field stay. */
static void store_timings(vidq2_bt_timings *bt, u32 polarities, u32 width, u32 height, u32 hfp, u32 hsync, u32 hbp,
			  u32 vfp, u32 vsync, u32 vbp, u64 pixelclock, u32 standard, bool reduced_blanking)
{
	bt->polarities = polarities;
	bt->width = width;
	bt->height = height;
	bt->hfrontporch = hfp;
	bt->hsync = hsync;
	bt->hbackporch = hbp;
	bt->vfrontporch = vfp;
	bt->vsync = vsync;
	bt->vbackporch = vbp;
	bt->pixelclock = pixelclock;
	bt->standards = standard;
	if (reduced_blanking)
		bt->flags |= VIDQ2_DV_FL_REDUCED_BLANKING;
}

bool vidq2_detect_gtf(unsigned frame_height, unsigned hfreq, unsigned vsync, u32 polarities, vidq2_fract aspect,
		      vidq2_dv_timings *fmt)
{
	constexpr unsigned V_FP = 1, MIN_VSYNC_BP = 550, HSYNC_PCT = 8;
	if (vsync != 3)
		return false;
	bool secondary;
	if (!formula_of(polarities, &secondary))
		return false;
	bool default_gtf = !secondary;

	unsigned image_height = (frame_height - ceil_div_million(MIN_VSYNC_BP * hfreq)) & ~1u;
	if (aspect.numerator == 0 || aspect.denominator == 0) {
		aspect.numerator = 16;
		aspect.denominator = 9;
	}
	unsigned image_width = image_height * aspect.numerator / aspect.denominator;

	unsigned c = default_gtf ? 30 : 37, m = default_gtf ? 300 : 1800;
	unsigned d = hfreq * (100 - c) + m * 1000;
	unsigned h_blank = (image_width * c * hfreq - image_width * m * 1000 + d / 2) / d;
	h_blank -= h_blank % 16;

	s32 pix_clk = (s32)((image_width + h_blank) * hfreq);
	pix_clk = pix_clk / 250000 * 250000;
	unsigned hsync = ((image_width + h_blank) * HSYNC_PCT + 50) / 100;
	hsync -= hsync % 8;
	unsigned h_fp = h_blank / 2 - hsync;

	store_timings(&fmt->bt, polarities, image_width, image_height, h_fp, hsync, h_blank - h_fp - hsync, V_FP, vsync,
		      frame_height - image_height - V_FP - vsync, (u64)(s64)pix_clk, VIDQ2_DV_BT_STD_GTF, !default_gtf);
	return true;
}

bool vidq2_detect_cvt(unsigned frame_height, unsigned hfreq, unsigned vsync, u32 polarities, vidq2_dv_timings *fmt)
{
	constexpr int V_FP = 3, MIN_V_BPORCH = 7, MIN_VSYNC_BP = 550, RB_MIN_V_BLANK = 460, RB_V_FPORCH = 3;
	if (vsync < 4 || vsync > 7)
		return false;
	bool reduced;
	if (!formula_of(polarities, &reduced))
		return false;

	int v_bp;
	if (reduced)
		v_bp = (int)ceil_div_million(RB_MIN_V_BLANK * hfreq) - (int)vsync - RB_V_FPORCH;
	else
		v_bp = (int)ceil_div_million(MIN_VSYNC_BP * hfreq) - (int)vsync;
	if (v_bp < MIN_V_BPORCH)
		v_bp = MIN_V_BPORCH;
	unsigned image_height = (frame_height - V_FP - vsync - v_bp + 1) & ~1u;

	unsigned image_width;
	switch (vsync) {
	case 4:
		image_width = image_height * 4 / 3;
		break;
	case 5:
		image_width = image_height * 16 / 9;
		break;
	case 6:
		image_width = image_height * 16 / 10;
		break;
	default: /* 7: 5:4 or 15:9, both 1280 wide */
		if (image_height != 1024 && image_height != 768)
			return false;
		image_width = 1280;
		break;
	}
	image_width &= ~7u;

	unsigned h_blank, hsync, h_bp, pix_clk;
	if (reduced) {
		h_blank = 160;
		pix_clk = (image_width + h_blank) * hfreq / 250000 * 250000;
		h_bp = 80;
		hsync = 32;
	} else {
		unsigned ideal_duty = 30 - 300000 / hfreq;
		h_blank = (image_width * ideal_duty + (70 + 300000 / hfreq) / 2) / (100 - ideal_duty);
		h_blank -= h_blank % 16;
		if (h_blank * 100 / image_width < 20)
			h_blank = (image_width / 5 + 7) & ~7u;
		pix_clk = (image_width + h_blank) * hfreq / 250000 * 250000;
		hsync = ((image_width + h_blank) * 8 + 50) / 100;
		hsync -= hsync % 8;
		h_bp = h_blank / 2;
	}

	store_timings(&fmt->bt, polarities, image_width, image_height, h_blank - hsync - h_bp, hsync, h_bp, V_FP, vsync,
		      frame_height - image_height - V_FP - vsync, pix_clk, VIDQ2_DV_BT_STD_CVT, reduced);
	return true;
}

vidq2_fract vidq2_calc_aspect_ratio(u8 hor_landscape, u8 vert_portrait)
{
	vidq2_fract aspect = { 16, 9 };
	if (!hor_landscape && !vert_portrait)
		return aspect;
	if (hor_landscape && vert_portrait) {
		/* A screen size in centimetres. */
		aspect.numerator = hor_landscape;
		aspect.denominator = vert_portrait;
		return aspect;
	}
	/* A ratio code: the landscape ratio times 100, less 99. */
	u32 ratio = hor_landscape | vert_portrait;
	if (ratio == 79) {
		aspect = { 16, 9 };
	} else if (ratio == 34) {
		aspect = { 4, 3 };
	} else if (ratio == 68) {
		aspect = { 15, 9 };
	} else {
		aspect.numerator = ratio + 99;
		aspect.denominator = 100;
	}
	if (hor_landscape)
		return aspect;
	return { aspect.denominator, aspect.numerator };
}

/* Presets */

struct dv_preset {
	u16 width, height;
	const char *name;
};

static constexpr dv_preset dv_presets[VIDQ2_DV_PRESET_LAST + 1] = {
	{ 0, 0, "Invalid" },
	{ 720, 480, "480p@59.94" },
	{ 720, 576, "576p@50" },
	{ 1280, 720, "720p@24" },
	{ 1280, 720, "720p@25" },
	{ 1280, 720, "720p@30" },
	{ 1280, 720, "720p@50" },
	{ 1280, 720, "720p@59.94" },
	{ 1280, 720, "720p@60" },
	{ 1920, 1080, "1080i@29.97" },
	{ 1920, 1080, "1080i@30" },
	{ 1920, 1080, "1080i@25" },
	{ 1920, 1080, "1080i@50" },
	{ 1920, 1080, "1080i@60" },
	{ 1920, 1080, "1080p@24" },
	{ 1920, 1080, "1080p@25" },
	{ 1920, 1080, "1080p@30" },
	{ 1920, 1080, "1080p@50" },
	{ 1920, 1080, "1080p@60" },
};

int vidq_fill_dv_preset_info(u32 preset, vidq2_dv_enum_preset *info)
{
	if (!info || preset > VIDQ2_DV_PRESET_LAST)
		return -EINVAL;
	info->preset = preset;
	info->width = dv_presets[preset].width;
	info->height = dv_presets[preset].height;
	strlcpy(reinterpret_cast<char *>(info->name), dv_presets[preset].name, sizeof(info->name));
	return 0;
}

bool vidq_match_dv_timings(const vidq2_dv_timings *t1, const vidq2_dv_timings *t2, unsigned pclock_delta)
{
	if (t1->type != t2->type || t1->type != VIDQ2_DV_BT_656_1120)
		return false;
	const vidq2_bt_timings &a = t1->bt, &b = t2->bt;
	/* The distance itself: a clock below the tolerance must not wrap the lower bound. */
	u64 pclock_off = a.pixelclock > b.pixelclock ? a.pixelclock - b.pixelclock : b.pixelclock - a.pixelclock;
	return a.width == b.width && a.height == b.height && a.interlaced == b.interlaced &&
	       a.polarities == b.polarities && pclock_off <= pclock_delta && a.hfrontporch == b.hfrontporch &&
	       a.vfrontporch == b.vfrontporch && a.vsync == b.vsync && a.vbackporch == b.vbackporch &&
	       (!a.interlaced || (a.il_vfrontporch == b.il_vfrontporch && a.il_vsync == b.il_vsync &&
				  a.il_vbackporch == b.il_vbackporch));
}

/* Sizes and time */

const vidq2_frmsize_discrete *vidq2_find_nearest_format(const vidq2_discrete_probe *probe, s32 width, s32 height)
{
	if (!probe || probe->num_sizes <= 0)
		return nullptr;
	const vidq2_frmsize_discrete *best = nullptr;
	u64 best_error = ~0ull;
	for (int i = 0; i < probe->num_sizes; i++) {
		const vidq2_frmsize_discrete *size = &probe->sizes[i];
		s64 dw = (s64)size->width - width, dh = (s64)size->height - height;
		u64 error = (u64)(dw < 0 ? -dw : dw) + (u64)(dh < 0 ? -dh : dh);
		if (error < best_error) {
			best_error = error;
			best = size;
		}
		if (error == 0)
			break;
	}
	return best;
}

/* x clamped to [min, max] and aligned to 2^align: the nearest multiple
 * inside, min rounded up and max rounded down. */
static unsigned clamp_align(unsigned x, unsigned min, unsigned max, unsigned align)
{
	unsigned mask = ~((1u << align) - 1);
	if (align)
		x = (x + (1u << (align - 1))) & mask;
	if (x < min)
		x = (min + ~mask) & mask;
	else if (x > max)
		x = max & mask;
	return x;
}

static unsigned trailing_zeros(unsigned x) { return x ? (unsigned)__builtin_ctz(x) : 32; }
static unsigned highest_bit(unsigned x) { return x ? 31 - (unsigned)__builtin_clz(x) : 0; }

void vidq_bound_align_image(u32 *w, unsigned wmin, unsigned wmax, unsigned walign, u32 *h, unsigned hmin,
			    unsigned hmax, unsigned halign, unsigned salign)
{
	*w = clamp_align(*w, wmin, wmax, walign);
	*h = clamp_align(*h, hmin, hmax, halign);
	if (!salign)
		return;
	walign = trailing_zeros(*w);
	halign = trailing_zeros(*h);
	if (walign + halign >= salign)
		return;
	/* The most alignment each range allows. */
	unsigned wmaxa = highest_bit(wmax ^ (wmin - 1));
	unsigned hmaxa = highest_bit(hmax ^ (hmin - 1));
	do {
		if (halign >= hmaxa || (walign <= halign && walign < wmaxa)) {
			*w = clamp_align(*w, wmin, wmax, walign + 1);
			walign = trailing_zeros(*w);
		} else {
			*h = clamp_align(*h, hmin, hmax, halign + 1);
			halign = trailing_zeros(*h);
		}
	} while (halign + walign < salign);
}

void vidq2_get_timestamp(timeval *tv)
{
	timespec ts;
	ktime_get_ts(&ts);
	tv->tv_sec = ts.tv_sec;
	tv->tv_usec = ts.tv_nsec / 1000;
}

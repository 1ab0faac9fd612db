/*
 * The frame-buffer layer: registered devices (major 29, minor = index,
 * class "graphics"), their colour maps and mode lists, the ioctls and
 * file operations of /dev/fbN, /proc/fb, and the "video=" option table.
 * The core draws nothing; the driver's fb_ops do the hardware work.
 *
 * Locks: registration_lock, then a device's lock, then the console lock.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/types.h>

struct device;
struct device_class;
struct file_operations;
struct module;
struct vm_area_struct;

constexpr unsigned FB_MAJOR = 29;
constexpr unsigned FB_MAX = 32;

extern const file_operations fb_fops;
extern const file_operations fb_proc_fops;
/* Null when the class could not be made. */
extern device_class *fb_class;

/* "video=" values holding a colon, in order; null entries are free. */
extern char *video_options[FB_MAX];
/* The last "video=" value that is neither "ofonly..." nor holds a colon, or null. */
extern char *fb_mode_option;
extern int ofonly;

/* ioctls */
constexpr unsigned FBIOGET_VSCREENINFO = 0x4600;
constexpr unsigned FBIOPUT_VSCREENINFO = 0x4601;
constexpr unsigned FBIOGET_FSCREENINFO = 0x4602;
constexpr unsigned FBIOGETCMAP = 0x4604;
constexpr unsigned FBIOPUTCMAP = 0x4605;
constexpr unsigned FBIOPAN_DISPLAY = 0x4606;
constexpr unsigned FBIOGET_CON2FBMAP = 0x460F;
constexpr unsigned FBIOPUT_CON2FBMAP = 0x4610;
constexpr unsigned FBIOBLANK = 0x4611;
constexpr unsigned FBIO_CURSOR = 0xC0484608;

constexpr u32 FB_VISUAL_MONO01 = 0;
constexpr u32 FB_VISUAL_MONO10 = 1;
constexpr u32 FB_VISUAL_TRUECOLOR = 2;
constexpr u32 FB_VISUAL_PSEUDOCOLOR = 3;

constexpr u32 FB_ACTIVATE_NOW = 0;
constexpr u32 FB_ACTIVATE_TEST = 2;
constexpr u32 FB_ACTIVATE_MASK = 15;
constexpr u32 FB_ACTIVATE_ALL = 0x40;
constexpr u32 FB_ACTIVATE_FORCE = 0x80;
constexpr u32 FB_ACTIVATE_INV_MODE = 0x100;

constexpr u32 FB_VMODE_INTERLACED = 1;
constexpr u32 FB_VMODE_DOUBLE = 2;
constexpr u32 FB_VMODE_YWRAP = 0x100;

constexpr u32 FB_SYNC_HOR_HIGH_ACT = 1;
constexpr u32 FB_SYNC_VERT_HIGH_ACT = 2;

constexpr u32 FB_MODE_IS_DETAILED = 1;
constexpr u32 FB_MODE_IS_STANDARD = 2;
constexpr u32 FB_MODE_IS_VESA = 4;
constexpr u32 FB_MODE_IS_FIRST = 0x10;
constexpr u32 FB_MODE_IS_FROM_VAR = 0x20;

constexpr u8 FB_MISC_1ST_DETAIL = 2;

constexpr u16 FB_CAP_FOURCC = 2;

constexpr int FB_BLANK_POWERDOWN = 4;

constexpr u32 FBINFO_MISC_USEREVENT = 0x10000;
constexpr u32 FBINFO_MISC_FIRMWARE = 0x80000;
constexpr u32 FBINFO_FOREIGN_ENDIAN = 0x100000;

constexpr u32 FB_PIXMAP_DEFAULT = 1;
constexpr u32 FB_PIXMAP_IO = 4;
constexpr u32 FB_PIXMAP_SYNC = 0x100;

/* Notifier events. */
enum {
	FB_EVENT_MODE_CHANGE = 1,
	FB_EVENT_SUSPEND,
	FB_EVENT_RESUME,
	FB_EVENT_MODE_DELETE,
	FB_EVENT_FB_REGISTERED,
	FB_EVENT_FB_UNREGISTERED,
	FB_EVENT_GET_CONSOLE_MAP,
	FB_EVENT_SET_CONSOLE_MAP,
	FB_EVENT_BLANK,
	FB_EVENT_NEW_MODELIST,
	FB_EVENT_MODE_CHANGE_ALL,
	FB_EVENT_GET_REQ = 13,
	FB_EVENT_FB_UNBIND,
	FB_EARLY_EVENT_BLANK = 16,
	FB_R_EARLY_EVENT_BLANK,
};

struct fb_bitfield {
	u32 offset, length, msb_right;
};

struct fb_var_screeninfo {
	u32 xres, yres, xres_virtual, yres_virtual, xoffset, yoffset;
	u32 bits_per_pixel, grayscale;
	fb_bitfield red, green, blue, transp;
	u32 nonstd, activate, height, width, accel_flags;
	u32 pixclock, left_margin, right_margin, upper_margin, lower_margin, hsync_len, vsync_len;
	u32 sync, vmode, rotate, colorspace;
	u32 reserved[4];
};
static_assert(sizeof(fb_var_screeninfo) == 160);

struct fb_fix_screeninfo {
	char id[16];
	unsigned long smem_start;
	u32 smem_len, type, type_aux, visual;
	u16 xpanstep, ypanstep, ywrapstep;
	u32 line_length;
	unsigned long mmio_start;
	u32 mmio_len, accel;
	u16 capabilities;
	u16 reserved[2];
};
static_assert(sizeof(fb_fix_screeninfo) == 68);

struct fb_cmap {
	u32 start, len;
	u16 *red, *green, *blue, *transp;
};

/* The user's colour map: the same fields, the arrays at user addresses. */
struct fb_cmap_user {
	u32 start, len;
	u16 *red, *green, *blue, *transp;
};
static_assert(sizeof(fb_cmap_user) == 24);

struct fb_con2fbmap {
	u32 console, framebuffer;
};

struct fb_videomode {
	const char *name;
	u32 refresh, xres, yres, pixclock, left_margin, right_margin, upper_margin, lower_margin, hsync_len, vsync_len;
	u32 sync, vmode, flag;
};
static_assert(sizeof(fb_videomode) == 56);

struct fb_modelist {
	list_head list;
	fb_videomode mode;
};

struct fb_monspecs {
	u32 hfmin, hfmax, dclkmin, dclkmax;
	u16 vfmin, vfmax;
	u8 misc;		/* FB_MISC_1ST_DETAIL: the first detailed mode is preferred */
	u8 max_x, max_y;	/* image size, cm */
};

struct fb_info;

struct fb_pixmap {
	u8 *addr;
	u32 size, offset, buf_align, scan_align, access_align, flags;
	u32 blit_x, blit_y;
	void (*writeio)(fb_info *info, void *dst, void *src, unsigned size);
	void (*readio)(fb_info *info, void *dst, void *src, unsigned size);
};

struct fb_blit_caps {
	u32 x, y, len, flags;
};

struct fb_event {
	fb_info *info;
	void *data;
};

struct fb_ops {
	module *owner;
	int (*fb_open)(fb_info *info, int user);
	int (*fb_release)(fb_info *info, int user);
	ssize_t (*fb_read)(fb_info *info, char *buf, size_t count, loff_t *ppos);
	ssize_t (*fb_write)(fb_info *info, const char *buf, size_t count, loff_t *ppos);
	int (*fb_check_var)(fb_var_screeninfo *var, fb_info *info);
	int (*fb_set_par)(fb_info *info);
	int (*fb_setcolreg)(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned transp, fb_info *info);
	int (*fb_setcmap)(fb_cmap *cmap, fb_info *info);
	int (*fb_blank)(int blank, fb_info *info);
	int (*fb_pan_display)(fb_var_screeninfo *var, fb_info *info);
	void *fb_fillrect, *fb_copyarea, *fb_imageblit, *fb_cursor, *fb_rotate;
	int (*fb_sync)(fb_info *info);
	int (*fb_ioctl)(fb_info *info, unsigned cmd, unsigned long arg);
	void *fb_compat_ioctl;
	int (*fb_mmap)(fb_info *info, vm_area_struct *vma);
	void (*fb_get_caps)(fb_info *info, fb_blit_caps *caps, fb_var_screeninfo *var);
	void (*fb_destroy)(fb_info *info);
	void *fb_debug_enter, *fb_debug_leave;
};

struct aperture {
	u32 base, size;
};
struct apertures_struct {
	u32 count;
	aperture ranges[];
};

struct fb_info {
	int count;
	int node;
	u32 flags;
	::mutex lock;
	::mutex mm_lock;
	fb_var_screeninfo var;
	fb_fix_screeninfo fix;
	fb_monspecs monspecs;
	fb_pixmap pixmap;
	fb_pixmap sprite;
	fb_cmap cmap;
	list_head modelist;
	fb_videomode *mode;
	const fb_ops *fbops;
	device *parent;
	device *dev;
	int class_flag;
	char *screen_base;
	unsigned long screen_size;
	void *pseudo_palette;
	u32 state;
	void *par;
	apertures_struct *apertures;
};

extern fb_info *registered_fb[FB_MAX];
extern int num_registered_fb;

int register_framebuffer(fb_info *info);
int unregister_framebuffer(fb_info *info);
int unlink_framebuffer(fb_info *info);
void remove_conflicting_framebuffers(apertures_struct *a, const char *name, bool primary);
int lock_fb_info(fb_info *info);
inline void unlock_fb_info(fb_info *info) { mutex_unlock(&info->lock); }
int fb_set_var(fb_info *info, fb_var_screeninfo *var);
int fb_pan_display(fb_info *info, fb_var_screeninfo *var);
int fb_blank(fb_info *info, int blank);
void fb_set_suspend(fb_info *info, int state);
int fb_new_modelist(fb_info *info);
int fb_get_color_depth(const fb_var_screeninfo *var, const fb_fix_screeninfo *fix);
/* size bytes of the pixmap buffer to draw into (buf_align a power of two). */
u8 *fb_get_buffer_offset(fb_info *info, fb_pixmap *buf, u32 size);
/* height rows of s_pitch bytes from packed src into rows d_pitch apart. */
void fb_pad_aligned_buffer(u8 *dst, u32 d_pitch, const u8 *src, u32 s_pitch, u32 height);
/* As above at a bit offset: idx + 1 source bytes a row, shifted right by shift_low into what dst keeps above it. */
void fb_pad_unaligned_buffer(u8 *dst, u32 d_pitch, const u8 *src, u32 idx, u32 height, u32 shift_high,
			     u32 shift_low, u32 mod);
int fb_get_options(const char *name, char **option);
int fb_register_client(notifier_block *nb);
int fb_unregister_client(notifier_block *nb);
int fb_notifier_call_chain(unsigned long val, void *v);
inline int fb_prepare_logo(fb_info *, int) { return 0; }
inline int fb_show_logo(fb_info *, int) { return 0; }

/* Colour maps. */
int fb_alloc_cmap_gfp(fb_cmap *cmap, int len, int transp, unsigned gfp);
int fb_alloc_cmap(fb_cmap *cmap, int len, int transp);
void fb_dealloc_cmap(fb_cmap *cmap);
int fb_copy_cmap(const fb_cmap *from, fb_cmap *to);
int fb_cmap_to_user(const fb_cmap *from, fb_cmap_user *to);
int fb_set_cmap(fb_cmap *cmap, fb_info *info);
int fb_set_user_cmap(fb_cmap_user *cmap, fb_info *info);
const fb_cmap *fb_default_cmap(int len);
void fb_invert_cmaps();

fb_info *framebuffer_alloc(size_t size, device *dev);
/* The class device's attribute files (class flag bit 0 while they exist). */
int fb_init_device(fb_info *info);
void fb_cleanup_device(fb_info *info);
void framebuffer_release(fb_info *info);

/* Modes and mode lists. */
void fb_var_to_videomode(fb_videomode *mode, const fb_var_screeninfo *var);
void fb_videomode_to_var(fb_var_screeninfo *var, const fb_videomode *mode);
int fb_mode_is_equal(const fb_videomode *m1, const fb_videomode *m2);
int fb_add_videomode(const fb_videomode *mode, list_head *head);
void fb_delete_videomode(const fb_videomode *mode, list_head *head);
void fb_destroy_modelist(list_head *head);

/* The built-in timings fb_find_mode falls back on. */
constexpr unsigned MODEDB_SIZE = 60;
extern const fb_videomode modedb[MODEDB_SIZE];

const fb_videomode *fb_find_best_mode(const fb_var_screeninfo *var, list_head *head);
const fb_videomode *fb_find_nearest_mode(const fb_videomode *mode, list_head *head);
const fb_videomode *fb_find_best_display(const fb_monspecs *specs, list_head *head);
const fb_videomode *fb_match_mode(const fb_var_screeninfo *var, list_head *head);
void fb_videomode_to_modelist(const fb_videomode *modedb, int num, list_head *head);
/*
 * 0 nothing accepted, 1 the mode asked for, 2 it with another refresh,
 * 3 the default mode, 4 some database entry, 5 the best fit.
 */
int fb_find_mode(fb_var_screeninfo *var, fb_info *info, const char *mode_option, const fb_videomode *db,
		 unsigned dbsize, const fb_videomode *default_mode, unsigned default_bpp);
/* 0, or 1 when the request cannot be met (mode untouched). */
int fb_find_mode_cvt(fb_videomode *mode, int margins, int rb);
int fb_validate_mode(const fb_var_screeninfo *var, fb_info *info);

/* No monitor-description parsing: these stand where it would be. */
int fb_parse_edid(unsigned char *edid, fb_var_screeninfo *var);
void fb_edid_to_monspecs(unsigned char *edid, fb_monspecs *specs);
void fb_edid_add_monspecs(unsigned char *edid, fb_monspecs *specs);
void fb_destroy_modedb(fb_videomode *modedb);
int fb_get_mode(int flags, u32 val, fb_var_screeninfo *var, fb_info *info);
const unsigned char *fb_firmware_edid(device *dev);

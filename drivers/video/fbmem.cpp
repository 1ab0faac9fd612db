/*
 * The frame-buffer core: the table of registered devices, /dev/fbN
 * (read, write, mmap and the ioctls), /proc/fb, mode changes, panning,
 * blanking and suspend carried between user space, the driver and the
 * clients on the notifier chain; and the "video=" boot option.
 */
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kmod.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/page.h>
#include <asm/pgtable-bits.h>

/* Reads and writes go through a bounce buffer of at most this much. */
constexpr size_t FB_BOUNCE = 4096;

device_class *fb_class;
// Each slot holds one "name:options" string as video_setup received it; the pointer is stored, not
// a copy. A null slot is free, and fb_get_options skips null and empty ones.
char *video_options[FB_MAX];
char *fb_mode_option;
int ofonly;

fb_info *registered_fb[FB_MAX];
int num_registered_fb;
// Taken around registration, unregistration, unlinking and the /proc/fb walk, and held while the
// notifier chain runs for the events of registration. A client called there must not register or
// unregister a framebuffer, because the mutex does not nest.
static constinit DEFINE_MUTEX(registration_lock);
static constinit BLOCKING_NOTIFIER_HEAD(fb_notifier_list);

int fb_register_client(notifier_block *nb) { return blocking_notifier_chain_register(&fb_notifier_list, nb); }
int fb_unregister_client(notifier_block *nb) { return blocking_notifier_chain_unregister(&fb_notifier_list, nb); }
int fb_notifier_call_chain(unsigned long val, void *v) { return blocking_notifier_call_chain(&fb_notifier_list, val, v); }

static int fb_notify(unsigned long event, fb_info *info, void *data)
{
	fb_event ev = { info, data };
	return fb_notifier_call_chain(event, &ev);
}

// The lookup and the count increment happen under registration_lock, so unregistration cannot drop
// the last reference between them. A non-null result must be given back with put_fb_info.
static fb_info *get_fb_info(unsigned idx)
{
	if (idx >= FB_MAX)
		return nullptr;
	mutex_lock(&registration_lock);
	fb_info *info = registered_fb[idx];
	if (info)
		__atomic_add_fetch(&info->count, 1, __ATOMIC_RELAXED);
	mutex_unlock(&registration_lock);
	return info;
}

// Registration owns one reference and each open file another. Whoever drops the last one runs
// fb_destroy, so info must not be touched after this call, and its lock must already be released.
static void put_fb_info(fb_info *info)
{
	if (__atomic_sub_fetch(&info->count, 1, __ATOMIC_ACQ_REL))
		return;
	if (info->fbops && info->fbops->fb_destroy)
		info->fbops->fb_destroy(info);
}

// Returns 1 with info->lock held, or 0 with it released when the driver has cleared fbops. Callers
// test the result before using fbops and unlock only after a 1.
int lock_fb_info(fb_info *info)
{
	mutex_lock(&info->lock);
	if (!info->fbops) {
		mutex_unlock(&info->lock);
		return 0;
	}
	return 1;
}

int fb_get_color_depth(const fb_var_screeninfo *var, const fb_fix_screeninfo *fix)
{
	if (fix->visual == FB_VISUAL_MONO01 || fix->visual == FB_VISUAL_MONO10)
		return 1;
	// Three channels with the same offset and length share the same bits, so the length counts
	// once: 8/8/8 all at offset 0 gives 8. Separate channels add up, so 5/6/5 gives 16.
	// Transparency bits are not counted.
	if (var->green.length == var->blue.length && var->green.length == var->red.length &&
	    var->green.offset == var->blue.offset && var->green.offset == var->red.offset)
		return (int)var->green.length;
	return (int)(var->green.length + var->red.length + var->blue.length);
}

/*
 * Room for one drawing in the pixmap buffer. Memory the driver reads
 * through I/O is used from its start every time; otherwise pieces follow
 * each other, and before the buffer is reused from its start the driver
 * must have drawn what it holds.
 */
u8 *fb_get_buffer_offset(fb_info *info, fb_pixmap *buf, u32 size)
{
	bool sync = (buf->flags & FB_PIXMAP_SYNC) && info->fbops->fb_sync;
	if (buf->flags & FB_PIXMAP_IO) {
		if (sync)
			info->fbops->fb_sync(info);
		return buf->addr;
	}
	// The mask works only for a buf_align that is a power of two. With buf_align 4 and offset 10
	// the piece starts at (10 + 3) & ~3 = 12; with buf_align 1 the offset stays as it is.
	u32 align = buf->buf_align - 1;
	u32 offset = (buf->offset + align) & ~align;
	// A piece is never split across the end. In a buffer of 8192 bytes, a 64-byte piece due at
	// 8160 would end at 8224, so it goes to offset 0, after fb_sync if the driver asked for that.
	if (offset + size > buf->size) {
		if (sync)
			info->fbops->fb_sync(info);
		offset = 0;
	}
	buf->offset = offset + size;
	return buf->addr + offset;
}

/* Row copies for drawing glyphs: a row is a few bytes at most. */
void fb_pad_aligned_buffer(u8 *dst, u32 d_pitch, const u8 *src, u32 s_pitch, u32 height)
{
	for (u32 i = 0; i < height; i++, dst += d_pitch)
		for (u32 j = 0; j < s_pitch; j++)
			dst[j] = *src++;
}

/* Each row of idx + 1 source bytes lands shift_low bits into the destination, merged with what is left of it. */
void fb_pad_unaligned_buffer(u8 *dst, u32 d_pitch, const u8 *src, u32 idx, u32 height, u32 shift_high,
			     u32 shift_low, u32 mod)
{
	// The mask keeps the destination bits to the left of the glyph. With shift_low 3 and
	// shift_high 5 it is 0xe0: a destination byte 0xa0 and a source byte 0xff give 0xa0 | 0x1f =
	// 0xbf, and the other three source bits go into the next byte as 0xe0.
	u8 mask = u8(0xff << shift_high);
	for (u32 i = 0; i < height; i++, dst += d_pitch) {
		for (u32 j = 0; j < idx; j++, src++) {
			dst[j] = u8((dst[j] & mask) | (*src >> shift_low));
			dst[j + 1] = u8(*src << shift_high);
		}
		dst[idx] = u8((dst[idx] & mask) | (*src >> shift_low));
		// mod is the number of bits that count in the last source byte. With shift_high 5, five of
		// them fit into dst[idx], so mod 4 needs no further byte and mod 6 spills into dst[idx +
		// 1]. Skipping the spill leaves the byte after the glyph untouched.
		if (shift_high < mod)
			dst[idx + 1] = u8(*src << shift_high);
		src++;
	}
}

// Checks the offsets against the driver's step sizes and the virtual screen, then lets the driver
// move the view. A step of 0 means the device cannot pan that way, so only offset 0 passes.
int fb_pan_display(fb_info *info, fb_var_screeninfo *var)
{
	const fb_fix_screeninfo *fix = &info->fix;
	u32 xoffset = var->xoffset, yoffset = var->yoffset;
	u32 yres = info->var.yres;
	if (var->yoffset > 0) {
		if (var->vmode & FB_VMODE_YWRAP) {
			if (!fix->ywrapstep || (yoffset % fix->ywrapstep))
				return -EINVAL;
			// A wrapped view may start on any virtual line, so the visible height is not
			// subtracted from the limit. With yres 600 and yres_virtual 1200, yoffset may reach
			// 600 without wrapping and 1200 with it.
			yres = 0;
		} else if (!fix->ypanstep || (yoffset % fix->ypanstep)) {
			return -EINVAL;
		}
	}
	if (var->xoffset > 0 && (!fix->xpanstep || (xoffset % fix->xpanstep)))
		return -EINVAL;
	if (!info->fbops->fb_pan_display || yoffset > info->var.yres_virtual - yres ||
	    xoffset > info->var.xres_virtual - info->var.xres)
		return -EINVAL;
	int err = info->fbops->fb_pan_display(var, info);
	if (err)
		return err;
	// The offsets and the wrap bit are recorded only after the driver has accepted them, so a
	// refused pan leaves info->var as it was. Other fields of var are not taken over.
	info->var.xoffset = var->xoffset;
	info->var.yoffset = var->yoffset;
	if (var->vmode & FB_VMODE_YWRAP)
		info->var.vmode |= FB_VMODE_YWRAP;
	else
		info->var.vmode &= ~FB_VMODE_YWRAP;
	return 0;
}

static int fb_check_caps(fb_info *info, fb_var_screeninfo *var, u32 activate)
{
	fb_blit_caps caps = {}, fbcaps = {};
	caps.flags = (activate & FB_ACTIVATE_ALL) ? 1 : 0;
	// Clients fill in what they need and the driver what it can do. As caps starts zeroed, a chain
	// on which nobody answers asks for nothing.
	fb_notify(FB_EVENT_GET_REQ, info, &caps);
	info->fbops->fb_get_caps(info, &fbcaps, var);
	// Each expression is nonzero when a bit wanted in caps is missing from fbcaps. Wanting 0110
	// from a driver that offers 0010 leaves 0100, and the mode is refused; extra bits in the
	// driver's answer do no harm.
	if ((fbcaps.x ^ caps.x) & caps.x || (fbcaps.y ^ caps.y) & caps.y || fbcaps.len < caps.len)
		return -EINVAL;
	return 0;
}

// Validates var, makes it the current mode and tells the clients, or deletes a mode from the list
// if FB_ACTIVATE_INV_MODE is set. var is also an output, since fb_check_var may change it. The
// shown callers that apply a mode hold the console lock.
int fb_set_var(fb_info *info, fb_var_screeninfo *var)
{
	u32 activate = var->activate;
	bool user_event = info->flags & FBINFO_MISC_USEREVENT;
	if (var->activate & FB_ACTIVATE_INV_MODE) {
		fb_videomode mode1, mode2;
		fb_var_to_videomode(&mode1, var);
		fb_var_to_videomode(&mode2, &info->var);
		// The mode in use cannot be deleted, and a client can veto any other deletion by returning
		// nonzero. info->mode is cleared before the list entry goes, so that it does not point at
		// a removed mode.
		if (fb_mode_is_equal(&mode1, &mode2))
			return -EINVAL;
		if (fb_notify(FB_EVENT_MODE_DELETE, info, &mode1))
			return -EINVAL;
		if (info->mode && fb_mode_is_equal(info->mode, &mode1))
			info->mode = nullptr;
		fb_delete_videomode(&mode1, &info->modelist);
		return 0;
	}
	// The comparison covers the whole structure, so a request equal to the current state ends here
	// without touching the hardware. FB_ACTIVATE_FORCE skips the shortcut.
	if (!(var->activate & FB_ACTIVATE_FORCE) && !memcmp(&info->var, var, sizeof(*var)))
		return 0;
	// A grayscale value above 1 is a FOURCC pixel format, which defines the layout by itself. The
	// colour bitfields must then be zero.
	if ((info->fix.capabilities & FB_CAP_FOURCC) && var->grayscale > 1) {
		const fb_bitfield *bf[] = { &var->red, &var->green, &var->blue, &var->transp };
		for (const fb_bitfield *b : bf)
			if (b->offset || b->length || b->msb_right)
				return -EINVAL;
	}
	// Without fb_check_var the mode is fixed: the caller gets the current settings back in var
	// along with success.
	if (!info->fbops->fb_check_var) {
		*var = info->var;
		return 0;
	}
	int ret = info->fbops->fb_check_var(var, info);
	if (ret)
		return ret;
	// A request that is not for immediate activation, such as FB_ACTIVATE_TEST, stops here: var
	// holds what the driver would use, while info->var is unchanged. fb_new_modelist relies on
	// this.
	if ((var->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_NOW)
		return 0;
	if (info->fbops->fb_get_caps) {
		ret = fb_check_caps(info, var, activate);
		if (ret)
			return ret;
	}
	// fb_set_par gets only info and so reads the mode from info->var, which must be filled in
	// first. The saved copy puts the old settings back if the driver fails.
	fb_var_screeninfo old_var = info->var;
	info->var = *var;
	if (info->fbops->fb_set_par) {
		ret = info->fbops->fb_set_par(info);
		if (ret) {
			info->var = old_var;
			printk(KERN_WARNING "detected fb_set_par error, error code: %d\n", ret);
			return ret;
		}
	}
	fb_pan_display(info, &info->var);
	fb_set_cmap(&info->cmap, info);
	fb_videomode mode;
	fb_var_to_videomode(&mode, &info->var);
	if (!list_empty(&info->modelist))
		ret = fb_add_videomode(&mode, &info->modelist);
	/* The new mode is in force even when the list could not take it: the clients must follow. */
	if (user_event) {
		// Cleared before the clients are called, so a client that calls fb_set_var on this device
		// again does not set off a second mode change event.
		info->flags &= ~FBINFO_MISC_USEREVENT;
		fb_notify((activate & FB_ACTIVATE_ALL) ? FB_EVENT_MODE_CHANGE_ALL : FB_EVENT_MODE_CHANGE, info, &mode);
	}
	return ret;
}

// Clients hear of the change before the driver acts and again after it succeeds. If the driver
// fails or has no fb_blank, FB_R_EARLY_EVENT_BLANK lets them undo the early step, but only when
// the early call returned 0.
int fb_blank(fb_info *info, int blank)
{
	if (blank > FB_BLANK_POWERDOWN)
		blank = FB_BLANK_POWERDOWN;
	int early = fb_notify(FB_EARLY_EVENT_BLANK, info, &blank);
	int ret = info->fbops->fb_blank ? info->fbops->fb_blank(blank, info) : -EINVAL;
	if (!ret)
		fb_notify(FB_EVENT_BLANK, info, &blank);
	else if (!early)
		fb_notify(FB_R_EARLY_EVENT_BLANK, info, &blank);
	return ret;
}

// Clients are told of a suspend before state becomes 1 and of a resume after it is back to 0.
// While state is nonzero, fb_read and fb_write return -EPERM.
void fb_set_suspend(fb_info *info, int state)
{
	if (state) {
		fb_notify(FB_EVENT_SUSPEND, info, nullptr);
		info->state = 1;
	} else {
		info->state = 0;
		fb_notify(FB_EVENT_RESUME, info, nullptr);
	}
}

// Tries each listed mode on the driver without activating it and frees those that fail or come
// back altered. Returns 1 when no mode is left, otherwise what the clients return, so nonzero
// tells store_modes to bring back the old list.
int fb_new_modelist(fb_info *info)
{
	fb_var_screeninfo var = info->var;
	fb_modelist *m, *next;
	list_for_each_entry_safe(m, next, &info->modelist, list) {
		fb_videomode mode;
		fb_videomode_to_var(&var, &m->mode);
		var.activate = FB_ACTIVATE_TEST;
		int err = fb_set_var(info, &var);
		fb_var_to_videomode(&mode, &var);
		if (err || !fb_mode_is_equal(&m->mode, &mode)) {
			// info->mode may point into the entry about to be freed, so it is cleared first.
			if (info->mode == &m->mode)
				info->mode = nullptr;
			list_del(&m->list);
			kfree(m);
		}
	}
	if (list_empty(&info->modelist))
		return 1;
	return fb_notify(FB_EVENT_NEW_MODELIST, info, nullptr);
}

// Returns 1 when the driver should not start, either because ofonly is set and its name does not
// begin with "offb", or because its options begin with "off". The option pointer is written in
// both cases and is null if nothing matched.
int fb_get_options(const char *name, char **option)
{
	char *opt = nullptr;
	int retval = 0;
	size_t name_len = strlen(name);
	if (name_len && ofonly && strncmp(name, "offb", 4))
		retval = 1;
	if (name_len && !retval) {
		for (char *this_opt : video_options) {
			if (!this_opt || !this_opt[0])
				continue;
			// The colon must follow the full name, so "foo" does not match "foobar:x". For "foo",
			// "foo:1024x768" yields "1024x768". There is no break, so the last matching entry
			// wins.
			if (!strncmp(name, this_opt, name_len) && this_opt[name_len] == ':')
				opt = this_opt + name_len + 1;
		}
	}
	if (opt && !strncmp(opt, "off", 3))
		retval = 1;
	if (option)
		*option = opt;
	return retval;
}

/* File operations. */

static fb_info *file_fb_info(file *f)
{
	unsigned fbidx = MINOR(file_inode(f)->i_rdev);
	fb_info *info = fbidx < FB_MAX ? registered_fb[fbidx] : nullptr;
	return info == f->private_data ? info : nullptr;
}

static unsigned long fb_size(const fb_info *info)
{
	return info->screen_size ? info->screen_size : info->fix.smem_len;
}

static ssize_t fb_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	fb_info *info = file_fb_info(f);
	if (!info || !info->screen_base)
		return -ENODEV;
	if (info->state != 0)
		return -EPERM;
	if (info->fbops->fb_read)
		return info->fbops->fb_read(info, buf, count, ppos);
	unsigned long total = fb_size(info);
	if (*ppos < 0 || (unsigned long long)*ppos >= total)
		return 0;
	unsigned long p = (unsigned long)*ppos;
	// Clamping count to total first keeps count + p from wrapping around. With total 1000, p 900
	// and count 500, the sum 1400 exceeds the total, so 100 bytes are read.
	if (count >= total)
		count = total;
	if (count + p > total)
		count = total - p;
	char *bounce = static_cast<char *>(kmalloc(count < FB_BOUNCE ? (count ? count : 1) : FB_BOUNCE, GFP_KERNEL));
	if (!bounce)
		return -ENOMEM;
	const char *src = info->screen_base + p;
	// Drawing still queued in the hardware must finish before the memory is read.
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	ssize_t cnt = 0;
	int err = 0;
	while (count) {
		size_t c = count < FB_BOUNCE ? count : FB_BOUNCE;
		memcpy(bounce, src, c);
		src += c;
		if (user_write_block(buf, bounce, c)) {
			err = -EFAULT;
			break;
		}
		*ppos += c;
		buf += c;
		cnt += c;
		count -= c;
	}
	kfree(bounce);
	return err ? err : cnt;
}

static ssize_t fb_write(file *f, const char *buf, size_t count, loff_t *ppos)
{
	fb_info *info = file_fb_info(f);
	if (!info || !info->screen_base)
		return -ENODEV;
	if (info->state != 0)
		return -EPERM;
	if (info->fbops->fb_write)
		return info->fbops->fb_write(info, buf, count, ppos);
	unsigned long total = fb_size(info);
	if (*ppos < 0 || (unsigned long long)*ppos > total)
		return -EFBIG;
	unsigned long p = (unsigned long)*ppos;
	int err = 0;
	// The error is noted while the part that fits is still written. It reaches the caller only if
	// no byte was: a write starting exactly at the end returns -ENOSPC, whereas one cut short
	// returns its byte count.
	if (count > total) {
		err = -EFBIG;
		count = total;
	}
	if (count + p > total) {
		if (!err)
			err = -ENOSPC;
		count = total - p;
	}
	char *bounce = static_cast<char *>(kmalloc(count < FB_BOUNCE ? (count ? count : 1) : FB_BOUNCE, GFP_KERNEL));
	if (!bounce)
		return -ENOMEM;
	char *dst = info->screen_base + p;
	if (info->fbops->fb_sync)
		info->fbops->fb_sync(info);
	ssize_t cnt = 0;
	while (count) {
		size_t c = count < FB_BOUNCE ? count : FB_BOUNCE;
		if (user_read_block(bounce, buf, c)) {
			err = -EFAULT;
			break;
		}
		memcpy(dst, bounce, c);
		dst += c;
		*ppos += c;
		buf += c;
		cnt += c;
		count -= c;
	}
	kfree(bounce);
	return cnt ? cnt : err;
}

/* A copy of one of the device's records, taken under its lock, out to argp. */
static long copy_out_locked(fb_info *info, void *argp, const void *rec, size_t size)
{
	// Sized for the larger of the two records; the static_assert in do_fb_ioctl keeps
	// fb_fix_screeninfo within it. User memory is written only after unlocking, so a page fault
	// there does not happen with info->lock held.
	u8 copy[sizeof(fb_var_screeninfo)];
	if (!lock_fb_info(info))
		return -ENODEV;
	memcpy(copy, rec, size);
	unlock_fb_info(info);
	return user_write_block(argp, copy, size) ? -EFAULT : 0;
}

/* A var from argp through op under both locks, copied back on success. */
static long var_request(fb_info *info, void *argp, int (*op)(fb_info *, fb_var_screeninfo *), bool user_event)
{
	fb_var_screeninfo var;
	if (user_read_block(&var, argp, sizeof(var)))
		return -EFAULT;
	if (!lock_fb_info(info))
		return -ENODEV;
	// The console lock is taken after info->lock, as everywhere both are held; the reverse order
	// could deadlock.
	console_lock();
	if (user_event)
		info->flags |= FBINFO_MISC_USEREVENT;
	long ret = op(info, &var);
	// fb_set_var clears the flag only when it announces a mode change, so it is cleared here for
	// early returns and errors too.
	info->flags &= ~FBINFO_MISC_USEREVENT;
	console_unlock();
	unlock_fb_info(info);
	if (!ret && user_write_block(argp, &var, sizeof(var)))
		ret = -EFAULT;
	return ret;
}

static long do_fb_ioctl(fb_info *info, unsigned cmd, unsigned long arg)
{
	void *argp = reinterpret_cast<void *>(arg);
	long ret = 0;
	switch (cmd) {
	case FBIOGET_VSCREENINFO:
		static_assert(sizeof(fb_fix_screeninfo) <= sizeof(fb_var_screeninfo));
		return copy_out_locked(info, argp, &info->var, sizeof(info->var));
	case FBIOPUT_VSCREENINFO:
		return var_request(info, argp, fb_set_var, true);
	case FBIOGET_FSCREENINFO:
		return copy_out_locked(info, argp, &info->fix, sizeof(info->fix));
	case FBIOPUTCMAP: {
		fb_cmap_user cmap;
		if (user_read_block(&cmap, argp, sizeof(cmap)))
			return -EFAULT;
		return fb_set_user_cmap(&cmap, info);
	}
	case FBIOGETCMAP: {
		fb_cmap_user cmap;
		if (user_read_block(&cmap, argp, sizeof(cmap)))
			return -EFAULT;
		if (!lock_fb_info(info))
			return -ENODEV;
		fb_cmap cmap_from = info->cmap;
		unlock_fb_info(info);
		return fb_cmap_to_user(&cmap_from, &cmap);
	}
	case FBIOPAN_DISPLAY:
		return var_request(info, argp, fb_pan_display, false);
	case FBIO_CURSOR:
		return -EINVAL;
	case FBIOGET_CON2FBMAP: {
		fb_con2fbmap con2fb;
		if (user_read_block(&con2fb, argp, sizeof(con2fb)))
			return -EFAULT;
		if (con2fb.console < 1 || con2fb.console > 63)
			return -EINVAL;
		// If no client fills in the mapping, user space reads back this value instead of a device
		// number.
		con2fb.framebuffer = (u32)-1;
		if (!lock_fb_info(info))
			return -ENODEV;
		fb_notify(FB_EVENT_GET_CONSOLE_MAP, info, &con2fb);
		unlock_fb_info(info);
		return user_write_block(argp, &con2fb, sizeof(con2fb)) ? -EFAULT : 0;
	}
	case FBIOPUT_CON2FBMAP: {
		fb_con2fbmap con2fb;
		if (user_read_block(&con2fb, argp, sizeof(con2fb)))
			return -EFAULT;
		if (con2fb.console < 1 || con2fb.console > 63 || con2fb.framebuffer >= FB_MAX)
			return -EINVAL;
		// Loading a module may register the missing device, so the table is read a second time
		// before giving up. This happens before info->lock is taken.
		if (!registered_fb[con2fb.framebuffer])
			request_module("fb%d", con2fb.framebuffer);
		if (!registered_fb[con2fb.framebuffer])
			return -EINVAL;
		if (!lock_fb_info(info))
			return -ENODEV;
		console_lock();
		ret = fb_notify(FB_EVENT_SET_CONSOLE_MAP, info, &con2fb);
		console_unlock();
		unlock_fb_info(info);
		return ret;
	}
	case FBIOBLANK:
		if (!lock_fb_info(info))
			return -ENODEV;
		console_lock();
		info->flags |= FBINFO_MISC_USEREVENT;
		// For this request arg is the blank level itself, not a pointer.
		ret = fb_blank(info, (int)arg);
		info->flags &= ~FBINFO_MISC_USEREVENT;
		console_unlock();
		unlock_fb_info(info);
		return ret;
	default:
		if (!lock_fb_info(info))
			return -ENODEV;
		ret = info->fbops->fb_ioctl ? info->fbops->fb_ioctl(info, cmd, arg) : -ENOTTY;
		unlock_fb_info(info);
		return ret;
	}
}

static long fb_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	fb_info *info = file_fb_info(f);
	if (!info)
		return -ENODEV;
	return do_fb_ioctl(info, cmd, arg);
}

static int fb_mmap(file *f, vm_area_struct *vma)
{
	fb_info *info = file_fb_info(f);
	if (!info)
		return -ENODEV;
	// A larger page offset would overflow once turned into a byte offset.
	if (vma->vm_pgoff > (~0UL >> PAGE_SHIFT))
		return -EINVAL;
	mutex_lock(&info->mm_lock);
	if (info->fbops->fb_mmap) {
		int res = info->fbops->fb_mmap(info, vma);
		mutex_unlock(&info->mm_lock);
		return res;
	}
	unsigned long start = info->fix.smem_start;
	u32 len = info->fix.smem_len;
	// Counts the pages that screen memory touches, including the partial first one. With 4096-byte
	// pages, a start 0x100 into a page and length 0x2000 give 3 pages. Page offsets from 3 up then
	// map the registers, with offset 3 becoming register page 0.
	unsigned long mem_pages = (((start & ~PAGE_MASK) + len) + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (vma->vm_pgoff >= mem_pages) {
		vma->vm_pgoff -= mem_pages;
		start = info->fix.mmio_start;
		len = info->fix.mmio_len;
	}
	mutex_unlock(&info->mm_lock);
	const u32 shift = pte_bits().cache_shift;
	// Replaces the three-bit cache field of the page protection, so that the mapping bypasses the
	// CPU cache.
	vma->vm_page_prot = (vma->vm_page_prot & ~(7u << shift)) | (_CACHE_UNCACHED << shift);
	return vm_iomap_memory(vma, start, len);
}

// On success the file keeps the reference from get_fb_info and a hold on the driver's module until
// fb_release. A failure gives back whatever was taken, and the device reference goes only after
// unlocking because dropping it may destroy info.
static int fb_open(inode *i, file *f)
{
	unsigned fbidx = MINOR(i->i_rdev);
	if (fbidx >= FB_MAX)
		return -ENODEV;
	fb_info *info = get_fb_info(fbidx);
	if (!info) {
		request_module("fb%d", fbidx);
		info = get_fb_info(fbidx);
		if (!info)
			return -ENODEV;
	}
	/* A device whose driver took its operations away is gone. */
	if (!lock_fb_info(info)) {
		put_fb_info(info);
		return -ENODEV;
	}
	int res = 0;
	if (!try_module_get(info->fbops->owner)) {
		res = -ENODEV;
		goto out;
	}
	f->private_data = info;
	if (info->fbops->fb_open) {
		res = info->fbops->fb_open(info, 1);
		if (res)
			module_put(info->fbops->owner);
	}
out:
	unlock_fb_info(info);
	if (res)
		put_fb_info(info);
	return res;
}

static int fb_release(inode *, file *f)
{
	// Taken from the file rather than the table, so closing still drops the reference after the
	// device has been unregistered.
	fb_info *info = static_cast<fb_info *>(f->private_data);
	if (lock_fb_info(info)) {
		if (info->fbops->fb_release)
			info->fbops->fb_release(info, 1);
		module_put(info->fbops->owner);
		unlock_fb_info(info);
	}
	put_fb_info(info);
	return 0;
}

const file_operations fb_fops = {
	.llseek = default_llseek,
	.read = fb_read,
	.write = fb_write,
	.unlocked_ioctl = fb_ioctl,
	.mmap = fb_mmap,
	.open = fb_open,
	.release = fb_release,
};

/* /proc/fb */

static void *fb_seq_start(seq_file *, loff_t *pos)
{
	// seq_file calls stop even when start returns null, so the lock is taken unconditionally here
	// and released in fb_seq_stop.
	mutex_lock(&registration_lock);
	return *pos < FB_MAX ? pos : nullptr;
}

static void *fb_seq_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < FB_MAX ? pos : nullptr;
}

static void fb_seq_stop(seq_file *, void *) { mutex_unlock(&registration_lock); }

static int fb_seq_show(seq_file *m, void *v)
{
	int i = (int)*static_cast<loff_t *>(v);
	if (fb_info *fi = registered_fb[i])
		seq_printf(m, "%d %s\n", fi->node, fi->fix.id);
	return 0;
}

static const seq_operations proc_fb_seq_ops = { fb_seq_start, fb_seq_stop, fb_seq_next, fb_seq_show };

static int proc_fb_open(inode *, file *f) { return seq_open(f, &proc_fb_seq_ops); }

const file_operations fb_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_fb_open,
	.release = seq_release,
};

/* Registration. */

static bool apertures_overlap(const apertures_struct *gen, const apertures_struct *hw)
{
	for (u32 i = 0; i < hw->count; i++) {
		const aperture *h = &hw->ranges[i];
		for (u32 j = 0; j < gen->count; j++) {
			const aperture *g = &gen->ranges[j];
			printk(KERN_DEBUG "checking generic (%llx %llx) vs hw (%llx %llx)\n", (unsigned long long)g->base,
			       (unsigned long long)g->size, (unsigned long long)h->base, (unsigned long long)h->size);
			// A hit is a generic range whose base equals a hardware base or lies inside that
			// range. For hardware at 0xe0000000 of size 0x1000000, a generic base of 0xe0100000
			// hits and 0xe1000000 does not.
			if (g->base == h->base || (g->base > h->base && g->base < h->base + h->size))
				return true;
		}
	}
	return false;
}

static int do_unregister_framebuffer(fb_info *fb_info);

// Runs with registration_lock held, and therefore calls do_unregister_framebuffer directly: the
// public function would lock the mutex again. Only devices flagged as firmware are candidates.
static void do_remove_conflicting_framebuffers(apertures_struct *a, const char *name, bool primary)
{
	for (unsigned i = 0; i < FB_MAX; i++) {
		fb_info *old = registered_fb[i];
		if (!old || !(old->flags & FBINFO_MISC_FIRMWARE))
			continue;
		apertures_struct *gen = old->apertures;
		bool hit = (gen && a && apertures_overlap(gen, a)) ||
			   (primary && gen && gen->count && gen->ranges[0].base == 0xA0000);
		if (!hit)
			continue;
		printk(KERN_INFO "fb: conflicting fb hw usage %s vs %s - removing generic driver\n", name, old->fix.id);
		do_unregister_framebuffer(old);
	}
}

void remove_conflicting_framebuffers(apertures_struct *a, const char *name, bool primary)
{
	mutex_lock(&registration_lock);
	do_remove_conflicting_framebuffers(a, name, primary);
	mutex_unlock(&registration_lock);
}

static int do_register_framebuffer(fb_info *info)
{
	if (info->flags & FBINFO_FOREIGN_ENDIAN) {
		printk(KERN_ERR "%s: enable CONFIG_FB_BIG_ENDIAN to support this framebuffer\n", info->fix.id);
		return -ENOSYS;
	}
	// Done before the table is checked for room, since removing a generic driver can free a slot.
	do_remove_conflicting_framebuffers(info->apertures, info->fix.id, false);
	if (num_registered_fb == FB_MAX)
		return -ENXIO;
	num_registered_fb++;
	unsigned i = 0;
	// The count check above guarantees a null slot, so this search ends inside the table.
	while (registered_fb[i])
		i++;
	info->node = (int)i;
	info->count = 1;
	mutex_init(&info->lock);
	mutex_init(&info->mm_lock);

	info->dev = nullptr;
	// A failed device node is not fatal: info->dev stays null and the framebuffer works without
	// attribute files.
	if (fb_class) {
		device *d = device_create(fb_class, info->parent, MKDEV(FB_MAJOR, i), nullptr, "fb%d", i);
		if (IS_ERR(d))
			printk(KERN_WARNING "Unable to create device for framebuffer %d; errno = %ld\n", i, PTR_ERR(d));
		else
			info->dev = d;
	}
	if (info->dev)
		fb_init_device(info);
	if (!info->pixmap.addr) {
		info->pixmap.addr = static_cast<u8 *>(kmalloc(8192, GFP_KERNEL | __GFP_ZERO));
		if (info->pixmap.addr) {
			info->pixmap.size = 8192;
			info->pixmap.buf_align = 1;
			info->pixmap.scan_align = 1;
			info->pixmap.access_align = 32;
			// Marks the buffer as allocated here, which is how unregistration knows to free it. A
			// buffer supplied by the driver is left alone.
			info->pixmap.flags = FB_PIXMAP_DEFAULT;
		}
	}
	info->pixmap.offset = 0;
	if (!info->pixmap.blit_x)
		info->pixmap.blit_x = ~0u;
	if (!info->pixmap.blit_y)
		info->pixmap.blit_y = ~0u;
	if (!info->modelist.prev || !info->modelist.next)
		INIT_LIST_HEAD(&info->modelist);
	fb_videomode mode;
	fb_var_to_videomode(&mode, &info->var);
	fb_add_videomode(&mode, &info->modelist);
	// The slot is filled before clients hear of the device, so they can find it by number. Someone
	// opening the new node earlier waits in get_fb_info for registration_lock.
	registered_fb[i] = info;

	if (!lock_fb_info(info))
		return -ENODEV;
	console_lock();
	fb_notify(FB_EVENT_FB_REGISTERED, info, nullptr);
	console_unlock();
	unlock_fb_info(info);
	return 0;
}

// Removes only the class device. The table slot stays, so open files keep working, and the cleared
// info->dev makes a second call harmless.
static int do_unlink_framebuffer(fb_info *info)
{
	int i = info->node;
	if (i < 0 || i >= (int)FB_MAX || registered_fb[i] != info)
		return -EINVAL;
	if (info->dev) {
		device_destroy(fb_class, MKDEV(FB_MAJOR, i));
		info->dev = nullptr;
	}
	return 0;
}

static int do_unregister_framebuffer(fb_info *info)
{
	int i = info->node;
	if (i < 0 || i >= (int)FB_MAX || registered_fb[i] != info)
		return -EINVAL;
	if (!lock_fb_info(info))
		return -ENODEV;
	console_lock();
	// A client can refuse the removal by returning nonzero; nothing has been taken down at this
	// point.
	int ret = fb_notify(FB_EVENT_FB_UNBIND, info, nullptr);
	console_unlock();
	unlock_fb_info(info);
	if (ret)
		return -EINVAL;
	do_unlink_framebuffer(info);
	if (info->pixmap.addr && (info->pixmap.flags & FB_PIXMAP_DEFAULT)) {
		kfree(info->pixmap.addr);
		info->pixmap.addr = nullptr;
	}
	fb_destroy_modelist(&info->modelist);
	registered_fb[i] = nullptr;
	num_registered_fb--;
	fb_cleanup_device(info);
	console_lock();
	fb_notify(FB_EVENT_FB_UNREGISTERED, info, nullptr);
	console_unlock();
	// Drops the reference set at registration, after the last use of info. If files are still
	// open, fb_destroy waits for the last fb_release.
	put_fb_info(info);
	return 0;
}

int register_framebuffer(fb_info *info)
{
	mutex_lock(&registration_lock);
	int ret = do_register_framebuffer(info);
	mutex_unlock(&registration_lock);
	return ret;
}

int unregister_framebuffer(fb_info *info)
{
	mutex_lock(&registration_lock);
	int ret = do_unregister_framebuffer(info);
	mutex_unlock(&registration_lock);
	return ret;
}

int unlink_framebuffer(fb_info *info)
{
	mutex_lock(&registration_lock);
	int ret = do_unlink_framebuffer(info);
	mutex_unlock(&registration_lock);
	return ret;
}

// Each step goes on if the one before it failed. Without the class, fb_class stays null and
// do_register_framebuffer creates no device nodes.
static int __init fbmem_init()
{
	proc_create("fb", 0, nullptr, &fb_proc_fops);
	if (register_chrdev(FB_MAJOR, "fb", &fb_fops))
		printk("unable to get major %d for fb devs\n", FB_MAJOR);
	device_class *cls = class_create(nullptr, "graphics");
	if (IS_ERR(cls))
		printk(KERN_WARNING "Unable to create fb class; errno = %ld\n", PTR_ERR(cls));
	else
		fb_class = cls;
	return 0;
}
subsys_initcall(fbmem_init, 013);

static int __init video_setup(char *options)
{
	if (!options || !*options)
		return 1;
	if (!strncmp(options, "ofonly", 6)) {
		ofonly = 1;
		return 1;
	}
	// A colon marks options for one driver, kept in the first free slot; with all slots taken the
	// string is dropped. Text without a colon becomes the default mode string.
	if (strchr(options, ':')) {
		for (auto &opt : video_options) {
			if (!opt) {
				opt = options;
				break;
			}
		}
		return 1;
	}
	fb_mode_option = options;
	return 1;
}
__setup("video=", video_setup, 067);

/*
 * The attribute files of each frame-buffer class device ("fb%d"):
 * depth, virtual size, panning, rotation, blanking, suspend state and
 * the mode list, read and changed by user space.
 */
#include <qarno/console.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>

// Turns text written to a device's attribute files into framebuffer calls and prints the current
// state back. Most stores copy info->var, change a few fields and pass the copy through activate
// to fb_set_var, while panning, blanking and suspend call their own functions in the core. The
// device's driver data leads back to its fb_info, so fb_init_device sets it before creating any
// file. The mode files share info->modelist, and info->mode points into that list, so replacing
// the list must also move the pointer.
static fb_info *fb_of(device *dev) { return static_cast<fb_info *>(dev_get_drvdata(dev)); }

// FB_ACTIVATE_FORCE makes fb_set_var program the hardware even if var equals the current settings.
// The flag makes the core announce a user's mode change, and clearing it afterwards covers the
// paths where fb_set_var returned early.
static int activate(fb_info *info, fb_var_screeninfo *var)
{
	var->activate |= FB_ACTIVATE_FORCE;
	console_lock();
	info->flags |= FBINFO_MISC_USEREVENT;
	int err = fb_set_var(info, var);
	info->flags &= ~FBINFO_MISC_USEREVENT;
	console_unlock();
	return err;
}

/* One mode line into buf of size bytes: its length, as snprintf gives it. */
static int mode_string(char *buf, size_t size, const fb_videomode *mode)
{
	char m = 'U', v = 'p';
	// The first matching bit wins in the order 2, 4, 1, so a flag of 3 prints S. A progressive
	// 640x480 mode at 60 Hz with flag 1 prints "D:640x480p-60" and a newline.
	if (mode->flag & 2)
		m = 'S';
	else if (mode->flag & 4)
		m = 'V';
	else if (mode->flag & 1)
		m = 'D';
	if (mode->vmode & FB_VMODE_DOUBLE)
		v = 'd';
	else if (mode->vmode & FB_VMODE_INTERLACED)
		v = 'i';
	return snprintf(buf, size, "%c:%dx%d%c-%d\n", m, mode->xres, mode->yres, v, mode->refresh);
}

static ssize_t store_mode(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = fb_of(device);
	char mstr[100];
	fb_modelist *modelist;
	list_for_each_entry(modelist, &fb_info->modelist, list) {
		fb_videomode *mode = &modelist->mode;
		int i = mode_string(mstr, sizeof(mstr), mode);
		// Comparing over the longer of the two lengths rules out prefix matches: "U:640x480p-6"
		// does not select "U:640x480p-60". The input must include the newline that mode_string
		// adds.
		if (strncmp(mstr, buf, (size_t)i > count ? (size_t)i : count))
			continue;
		// Starting from the current settings keeps what a video mode does not describe, such as
		// the colour depth.
		fb_var_screeninfo var = fb_info->var;
		fb_videomode_to_var(&var, mode);
		int err = activate(fb_info, &var);
		if (err)
			return err;
		fb_info->mode = mode;
		return (ssize_t)count;
	}
	return -EINVAL;
}

static ssize_t show_mode(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = fb_of(device);
	return fb_info->mode ? mode_string(buf, PAGE_SIZE, fb_info->mode) : 0;
}

/* The entry of the list equal to mode, or null. */
static fb_videomode *equal_mode_in(const fb_videomode *mode, list_head *list)
{
	fb_modelist *m;
	list_for_each_entry(m, list, list)
		if (fb_mode_is_equal(&m->mode, mode))
			return &m->mode;
	return nullptr;
}

static ssize_t store_modes(device *device, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = fb_of(device);
	// The input is an array of binary fb_videomode records, not text, so a partial record is
	// refused.
	if (count % sizeof(fb_videomode))
		return -EINVAL;
	unsigned n = (unsigned)(count / sizeof(fb_videomode));
	if (!lock_fb_info(fb_info))
		return -ENODEV;
	console_lock();
	LIST_HEAD(old_list);
	// The old entries are set aside rather than freed, so they can be put back if the new list is
	// rejected.
	list_splice_init(&fb_info->modelist, &old_list);
	int i = 0;
	for (; (unsigned)i < n; i++) {
		fb_videomode mode;
		memcpy(&mode, buf + (size_t)i * sizeof(mode), sizeof(mode));
		/* The name came from user space: never keep its pointer. */
		mode.name = nullptr;
		if (fb_add_videomode(&mode, &fb_info->modelist))
			break;
	}
	// Nonzero means that no new mode survived the driver's test or that a client objected. Empty
	// input ends here too, since an empty list returns 1.
	if (fb_new_modelist(fb_info)) {
		fb_destroy_modelist(&fb_info->modelist);
		// Splicing moves the same nodes back, so info->mode still points at a valid entry.
		list_splice_init(&old_list, &fb_info->modelist);
	} else {
		/* The chosen mode pointed into the old list: its equal in the new one, or none. */
		if (fb_info->mode)
			fb_info->mode = equal_mode_in(fb_info->mode, &fb_info->modelist);
		// Must follow the search above, which reads the chosen mode out of the old list.
		fb_destroy_modelist(&old_list);
	}
	console_unlock();
	unlock_fb_info(fb_info);
	return 0;
}

static ssize_t show_modes(device *device, device_attribute *, char *buf)
{
	fb_info *fb_info = fb_of(device);
	size_t i = 0;
	fb_modelist *modelist;
	/* Whole lines only, as many as the page holds with the reader's NUL. */
	list_for_each_entry(modelist, &fb_info->modelist, list) {
		char line[64];
		size_t n = (size_t)mode_string(line, sizeof(line), &modelist->mode);
		// A length of 64 or more means snprintf cut the line short, so output stops before it. The
		// second test keeps one byte of the page free.
		if (n >= sizeof(line) || i + n >= PAGE_SIZE)
			break;
		memcpy(buf + i, line, n);
		i += n;
	}
	return (ssize_t)i;
}

/* Stores of one number into a var field, applied through fb_set_var. */
static ssize_t store_var_field(device *device, const char *buf, size_t count, u32 fb_var_screeninfo::*field)
{
	fb_info *fb_info = fb_of(device);
	fb_var_screeninfo var = fb_info->var;
	// Base 0 accepts decimal, hex and octal, so "32" and "0x20" set the same value.
	var.*field = (u32)simple_strtoul(buf, nullptr, 0);
	int err = activate(fb_info, &var);
	return err ? err : (ssize_t)count;
}

static ssize_t store_bpp(device *d, device_attribute *, const char *buf, size_t count)
{
	return store_var_field(d, buf, count, &fb_var_screeninfo::bits_per_pixel);
}

static ssize_t show_bpp(device *d, device_attribute *, char *buf)
{
	return snprintf(buf, 4096, "%d\n", fb_of(d)->var.bits_per_pixel);
}

static ssize_t store_rotate(device *d, device_attribute *, const char *buf, size_t count)
{
	return store_var_field(d, buf, count, &fb_var_screeninfo::rotate);
}

static ssize_t show_rotate(device *d, device_attribute *, char *buf)
{
	return snprintf(buf, 4096, "%d\n", fb_of(d)->var.rotate);
}

/* "X,Y": two numbers and one separator; 0 when nothing follows it. */
static bool parse_pair(const char *buf, unsigned long *x, unsigned long *y)
{
	char *last = nullptr;
	*x = simple_strtoul(buf, &last, 0);
	// Steps over the separator, which may be any single character. For "640,480" it lands on the
	// 4. For "640" it lands past the terminator, which the length test catches before *last is
	// read; "640," stops on the terminator and also fails.
	last++;
	if (last - buf >= (long)strlen(buf) + 1 || !*last)
		return false;
	*y = simple_strtoul(last, &last, 0);
	return true;
}

static ssize_t store_virtual(device *d, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = fb_of(d);
	fb_var_screeninfo var = fb_info->var;
	unsigned long x, y;
	if (!parse_pair(buf, &x, &y))
		return -EINVAL;
	var.xres_virtual = (u32)x;
	var.yres_virtual = (u32)y;
	int err = activate(fb_info, &var);
	return err ? err : (ssize_t)count;
}

static ssize_t show_virtual(device *d, device_attribute *, char *buf)
{
	fb_info *fb_info = fb_of(d);
	return snprintf(buf, 4096, "%d,%d\n", fb_info->var.xres_virtual, fb_info->var.yres_virtual);
}

static ssize_t show_stride(device *d, device_attribute *, char *buf)
{
	return snprintf(buf, 4096, "%d\n", fb_of(d)->fix.line_length);
}

static ssize_t store_blank(device *d, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = fb_of(d);
	console_lock();
	fb_info->flags |= FBINFO_MISC_USEREVENT;
	// Level names are not understood, only numbers; fb_blank lowers anything above
	// FB_BLANK_POWERDOWN to that level.
	int err = fb_blank(fb_info, (int)simple_strtoul(buf, nullptr, 0));
	fb_info->flags &= ~FBINFO_MISC_USEREVENT;
	console_unlock();
	return err < 0 ? err : (ssize_t)count;
}

static ssize_t show_empty(device *, device_attribute *, char *) { return 0; }
static ssize_t store_nothing(device *, device_attribute *, const char *, size_t) { return 0; }

static ssize_t store_pan(device *d, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = fb_of(d);
	// The copy carries the current vmode, so the wrap setting stays as it is while the offsets
	// change.
	fb_var_screeninfo var = fb_info->var;
	unsigned long x, y;
	if (!parse_pair(buf, &x, &y))
		return -EINVAL;
	var.xoffset = (u32)x;
	var.yoffset = (u32)y;
	console_lock();
	int err = fb_pan_display(fb_info, &var);
	console_unlock();
	return err < 0 ? err : (ssize_t)count;
}

static ssize_t show_pan(device *d, device_attribute *, char *buf)
{
	fb_info *fb_info = fb_of(d);
	return snprintf(buf, 4096, "%d,%d\n", fb_info->var.xoffset, fb_info->var.yoffset);
}

static ssize_t show_name(device *d, device_attribute *, char *buf)
{
	return snprintf(buf, 4096, "%s\n", fb_of(d)->fix.id);
}

static ssize_t store_fbstate(device *d, device_attribute *, const char *buf, size_t count)
{
	fb_info *fb_info = fb_of(d);
	u32 state = (u32)simple_strtoul(buf, nullptr, 0);
	if (!lock_fb_info(fb_info))
		return -ENODEV;
	console_lock();
	// Any nonzero number suspends, and the state is stored as 1: after writing 5, the file reads
	// 1.
	fb_set_suspend(fb_info, (int)state);
	console_unlock();
	unlock_fb_info(fb_info);
	return (ssize_t)count;
}

static ssize_t show_fbstate(device *d, device_attribute *, char *buf)
{
	return snprintf(buf, 4096, "%d\n", fb_of(d)->state);
}

static device_attribute device_attrs[] = {
	__ATTR(bits_per_pixel, 0644, show_bpp, store_bpp),
	__ATTR(blank, 0644, show_empty, store_blank),
	__ATTR(console, 0644, show_empty, store_nothing),
	__ATTR(cursor, 0644, show_empty, store_nothing),
	__ATTR(mode, 0644, show_mode, store_mode),
	__ATTR(modes, 0644, show_modes, store_modes),
	__ATTR(pan, 0644, show_pan, store_pan),
	__ATTR(virtual_size, 0644, show_virtual, store_virtual),
	__ATTR(name, 0444, show_name, nullptr),
	__ATTR(stride, 0444, show_stride, nullptr),
	__ATTR(rotate, 0644, show_rotate, store_rotate),
	__ATTR(state, 0644, show_fbstate, store_fbstate),
};

int fb_init_device(fb_info *fb_info)
{
	dev_set_drvdata(fb_info->dev, fb_info);
	fb_info->class_flag |= 1;
	for (unsigned i = 0; i < ARRAY_SIZE(device_attrs); i++) {
		if (device_create_file(fb_info->dev, &device_attrs[i])) {
			// Removes the files created so far, in reverse: a failure at index 3 removes 2, 1 and
			// 0. Clearing the class_flag bit then tells fb_cleanup_device that nothing is left to
			// remove, and registration carries on without the files.
			while (i--)
				device_remove_file(fb_info->dev, &device_attrs[i]);
			fb_info->class_flag &= ~1;
			break;
		}
	}
	return 0;
}

void fb_cleanup_device(fb_info *fb_info)
{
	// The bit is set only while the attribute files are in place, so a device that never got them,
	// or was already cleaned up, is skipped.
	if (!(fb_info->class_flag & 1))
		return;
	/* An unlinked device took its files with it. */
	if (fb_info->dev)
		for (auto &attr : device_attrs)
			device_remove_file(fb_info->dev, &attr);
	fb_info->class_flag &= ~1;
}

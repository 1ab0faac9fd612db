/*
 * The registry of display back-ends and the binding of consoles to them.
 * A slot filled at boot (by con_init) stays for good; one filled by
 * register_con_driver may be emptied again once no console uses it. Each
 * slot shows as a device "vtcon%i" of the class "vtconsole".
 */
#include "vc_life.h"
#include <qarno/console.h>
#include <qarno/consolemap.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/vt_kern.h>
#include <asm/page.h>

// Two tables work together here: the slots of known back-ends, and a map from console number to
// the back-end bound to it. A take-over passes through both: registering starts the back-end and
// fills a free slot, then binding points the consoles at it, sets up again those that exist and
// redraws the visible one. The do_ functions expect the console lock to be held, and their
// namesakes without the prefix take it. Binding gives each map entry, and conswitchp, its own
// reference on the owner's module; a slot by itself holds none.
con_driver_entry registered_con_driver[MAX_NR_CON_DRIVER];
const consw *con_driver_map[MAX_NR_CONSOLES];
static device_class *vtconsole_class;

void clear_buffer_attributes(vc_record *vc)
{
	// The low 8 bits of a cell are the glyph, or 9 with a high font bit; the rest is the
	// attribute, taken from erase_char. With keep 0xff and erase_char 0x0720, a cell 0x1f41
	// becomes 0x0741: same character, default colours.
	u16 keep = vc->hi_font_mask ? 0x1ff : 0xff;
	u16 *p = (u16 *)vc->origin;
	for (unsigned n = vc->screenbuf_size / 2; n; n--, p++)
		*p = (u16)((*p & keep) | (vc->erase_char & ~keep));
}

int con_is_bound(const consw *csw)
{
	for (const consw *c : con_driver_map)
		if (c == csw)
			return 1;
	return 0;
}

static ssize_t show_bind(device *dev, device_attribute *, char *buf)
{
	auto *con = (con_driver_entry *)dev_get_drvdata(dev);
	console_lock();
	int bound = con_is_bound(con->con);
	console_unlock();
	return snprintf(buf, PAGE_SIZE, "%i\n", bound);
}

/* Accepted and ignored: binding from user space is not offered. */
static ssize_t store_bind(device *, device_attribute *, const char *, size_t count) { return (ssize_t)count; }

static ssize_t show_name(device *dev, device_attribute *, char *buf)
{
	auto *con = (con_driver_entry *)dev_get_drvdata(dev);
	return snprintf(buf, PAGE_SIZE, "%s %s\n", (con->flag & CON_DRIVER_FLAG_MODULE) ? "(M)" : "(S)", con->desc);
}

static const device_attribute vt_bind_attr = __ATTR(bind, 0644, show_bind, store_bind);
static const device_attribute vt_name_attr = __ATTR(name, 0444, show_name, nullptr);

static void vtconsole_init_device(con_driver_entry *con)
{
	dev_set_drvdata(con->dev, con);
	// The flag stands for both files together: if either cannot be made it is cleared and neither
	// remains, so vtconsole_deinit_device removes both or nothing.
	con->flag |= CON_DRIVER_FLAG_ATTR;
	if (device_create_file(con->dev, &vt_bind_attr)) {
		con->flag &= ~CON_DRIVER_FLAG_ATTR;
		return;
	}
	if (device_create_file(con->dev, &vt_name_attr)) {
		device_remove_file(con->dev, &vt_bind_attr);
		con->flag &= ~CON_DRIVER_FLAG_ATTR;
	}
}

static void vtconsole_deinit_device(con_driver_entry *con)
{
	if (!(con->flag & CON_DRIVER_FLAG_ATTR))
		return;
	device_remove_file(con->dev, &vt_name_attr);
	device_remove_file(con->dev, &vt_bind_attr);
	con->flag &= ~CON_DRIVER_FLAG_ATTR;
}

/* The slot's device with its files; without the class it is made when the class is. */
static void vtconsole_add_device(con_driver_entry *con)
{
	if (!vtconsole_class)
		return;
	device *dev = device_create(vtconsole_class, nullptr, MKDEV(0, (u32)con->node), nullptr, "vtcon%i", con->node);
	if (IS_ERR(dev)) {
		printk(KERN_WARNING "Unable to create device for %s; errno = %ld\n", con->desc, PTR_ERR(dev));
		return;
	}
	con->dev = dev;
	vtconsole_init_device(con);
}

int do_register_con_driver(const consw *csw, int first, int last)
{
	if (!try_module_get(csw->owner))
		return -ENODEV;
	int retval = 0;
	// A back-end already in a slot is not started a second time; do_take_over_console relies on
	// this -EBUSY to go straight to binding.
	for (auto &con : registered_con_driver)
		if (con.con == csw)
			retval = -EBUSY;
	const char *desc = retval ? nullptr : csw->con_startup();
	if (desc) {
		// Stands as the result when the loop finds no free slot.
		retval = -EINVAL;
		for (int i = 0; i < MAX_NR_CON_DRIVER; i++) {
			con_driver_entry *con = &registered_con_driver[i];
			if (con->con)
				continue;
			/* Binding stays within the range: keep it within the console table. */
			if (first < 0)
				first = 0;
			if (last >= MAX_NR_CONSOLES)
				last = MAX_NR_CONSOLES - 1;
			*con = { csw, desc, nullptr, i, first, last, CON_DRIVER_FLAG_MODULE | CON_DRIVER_FLAG_INIT };
			vtconsole_add_device(con);
			retval = 0;
			break;
		}
	}
	module_put(csw->owner);
	return retval;
}

int register_con_driver(const consw *csw, int first, int last)
{
	console_lock();
	int ret = do_register_con_driver(csw, first, last);
	console_unlock();
	return ret;
}

int do_unregister_con_driver(const consw *csw)
{
	// Consoles still mapped to the back-end would be left calling into it, so it must be unbound
	// first.
	if (con_is_bound(csw))
		return -ENODEV;
	for (auto &con : registered_con_driver) {
		if (con.con != csw || !(con.flag & CON_DRIVER_FLAG_MODULE))
			continue;
		// Files, then device, then slot: the device number comes from node, which the reset wipes.
		// A null con afterwards marks the slot as free.
		vtconsole_deinit_device(&con);
		if (con.dev)
			device_destroy(vtconsole_class, MKDEV(0, (u32)con.node));
		con = {};
		return 0;
	}
	return -ENODEV;
}

int unregister_con_driver(const consw *csw)
{
	console_lock();
	int ret = do_unregister_con_driver(csw);
	console_unlock();
	return ret;
}

void give_up_console(const consw *csw) { unregister_con_driver(csw); }

/* Moves consoles first..last (within the slot's range) to csw and redraws the shown one. */
static void do_bind_con_driver(const consw *csw, int first, int last, int deflt)
{
	module *owner = csw->owner;
	if (!try_module_get(owner))
		return;
	con_driver_entry *con = nullptr;
	for (auto &c : registered_con_driver)
		if (c.con == csw)
			con = &c;
	if (!con) {
		module_put(owner);
		return;
	}
	if (!(con->flag & CON_DRIVER_FLAG_INIT)) {
		csw->con_startup();
		con->flag |= CON_DRIVER_FLAG_INIT;
	}
	if (deflt) {
		if (conswitchp)
			module_put(conswitchp->owner);
		try_module_get(owner);
		conswitchp = csw;
	}
	// Only the overlap with the slot's range is bound: a request for 3..62 on a slot registered
	// for 0..5 moves 3..5.
	if (first < con->first)
		first = con->first;
	if (last > con->last)
		last = con->last;

	int changed = -1, shown = -1;
	for (int i = first; i <= last; i++) {
		// If the old back-end belongs to the same module, the reference taken on entry keeps its
		// count from reaching zero here.
		if (con_driver_map[i])
			module_put(con_driver_map[i]->owner);
		try_module_get(owner);
		con_driver_map[i] = csw;
		vc_record *vc = vc_cons[i].d;
		if (!vc || !vc->sw)
			continue;
		changed = i;
		if (con_is_visible(vc)) {
			shown = i;
			// Must run while the old back-end is still attached: origin is pointed at screenbuf
			// below, so the shown text has to be there by then.
			if (vc->sw->con_save_screen)
				vc->sw->con_save_screen(vc);
		}
		unsigned old_was_color = vc->can_do_color;
		if (vc->sw->con_deinit)
			vc->sw->con_deinit(vc);
		/* visual_init forgets the console's own map: give its hold back first. */
		if (vc->uni_pagedir_loc == &vc->uni_pagedir)
			con_free_unimap(vc);
		vc->origin = (unsigned long)vc->screenbuf;
		visual_init(vc, i, 0);
		set_origin(vc);
		update_attr(vc);
		// The old attributes were written for the other kind of display, so the cells get the new
		// default while their characters stay.
		if (old_was_color != vc->can_do_color)
			clear_buffer_attributes(vc);
	}

	char range[32] = "";
	if (!deflt)
		snprintf(range, sizeof(range), "consoles %d-%d ", first + 1, last + 1);
	if (changed >= 0) {
		vc_record *vc = vc_cons[changed].d;
		printk(KERN_INFO "Console: switching %sto %s %s %dx%d\n", range, vc->can_do_color ? "colour" : "mono",
		       con->desc, vc->cols, vc->rows);
		if (shown >= 0)
			redraw_screen(vc_cons[shown].d, 0);
	} else {
		printk(KERN_INFO "Console: switching %sto %s\n", range, con->desc);
	}
	// Drops only the reference taken on entry; the map entries keep theirs.
	module_put(owner);
}

int do_take_over_console(const consw *csw, int first, int last, int deflt)
{
	int err = do_register_con_driver(csw, first, last);
	if (err == -EBUSY)
		err = 0;
	if (!err)
		do_bind_con_driver(csw, first, last, deflt);
	return err;
}

int take_over_console(const consw *csw, int first, int last, int deflt)
{
	console_lock();
	int err = do_take_over_console(csw, first, last, deflt);
	console_unlock();
	return err;
}

static int __init vtconsole_class_init()
{
	device_class *cls = class_create(nullptr, "vtconsole");
	if (IS_ERR(cls))
		printk(KERN_WARNING "Unable to create vt console class; errno = %ld\n", PTR_ERR(cls));
	else
		vtconsole_class = cls;
	// Back-ends registered before the class existed get their devices now. If the class could not
	// be made, vtconsole_add_device returns at once and the slots work without devices.
	for (auto &con : registered_con_driver)
		if (con.con && !con.dev)
			vtconsole_add_device(&con);
	return 0;
}
postcore_initcall(vtconsole_class_init, 005);

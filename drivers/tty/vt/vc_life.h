/*
 * What the console lifecycle files share: the 16 slots of display
 * back-ends (registry, boot set-up, redraw) and the tty0 device.
 * Locks: [C] console lock.
 */
#pragma once

#include <qarno/console_struct.h>

struct consw;
struct device;

constexpr int MAX_NR_CON_DRIVER = 16;

enum : unsigned {
	CON_DRIVER_FLAG_MODULE = 0x1, /* registered after boot: may be unregistered */
	CON_DRIVER_FLAG_INIT = 0x2,   /* its startup has run */
	CON_DRIVER_FLAG_ATTR = 0x4,   /* "bind" and "name" exist */
};

struct con_driver_entry {
	const consw *con;  /* [C] null: free slot */
	const char *desc;  /* [C] from the back-end's startup */
	device *dev;       /* [C] "vtcon%i", or null */
	int node;          /* [C] slot number; the device's minor (major 0) */
	int first, last;   /* [C] the consoles it may serve */
	unsigned flag;     /* [C] CON_DRIVER_FLAG_* */
};

extern con_driver_entry registered_con_driver[MAX_NR_CON_DRIVER];

/* Rewrites every cell's attribute from erase_char, keeping the glyph (and glyph bit 8). */
void clear_buffer_attributes(vc_record *vc);

/* /dev/tty0's device, whose "active" names the shown console; null without it. */
extern device *tty0dev;

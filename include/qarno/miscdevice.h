/*
 * Miscellaneous devices: single-minor devices on character major 10. A
 * driver fills a miscdevice and registers it; minor MISC_DYNAMIC_MINOR
 * asks for one of 63 down to 0, written back on success.
 *
 * Locks: [M] misc_mtx, a mutex, for the registered list and the minor
 * map; a driver's open runs with it held, so it must not register or
 * deregister misc devices.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct device;
struct file_operations;

constexpr int MISC_MAJOR = 10;
constexpr int MISC_DYNAMIC_MINOR = 255;
constexpr int HWRNG_MINOR = 183;

struct miscdevice {
	int minor;                   /* MISC_DYNAMIC_MINOR: assigned at registration */
	const char *name;            /* in /proc/misc; the node's name without node_name */
	const file_operations *fops;
	list_head list;              /* [M] in misc_list while registered, else empty */
	device *parent;              /* of the node, or null */
	device *dev;                 /* the node's device while registered (an error pointer after a failure) */
	const char *node_name;       /* the node's path when set */
	umode_t mode;                /* the node's mode when non-zero */
};

/* 0, -EINVAL (a negative minor), -EBUSY (no dynamic minor left, or the minor is taken) or device creation's error. */
int misc_register(miscdevice *misc);
/* 0, or -EINVAL with a warning for a record that is not registered. */
int misc_deregister(miscdevice *misc);

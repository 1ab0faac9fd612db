/*
 * Mounting a filesystem that lives on an MTD device: the device is named
 * "mtd:NAME", "mtdN" or by its block node (/dev/mtdblockN); the super block
 * holds one reference to the device for its whole life.
 */
#pragma once

#include <qarno/fs.h>

/* The root of the mounted filesystem with a reference, or an error value. */
dentry *mount_mtd(fs_type *type, int flags, const char *dev_name, void *data, fill_super_t fill_super);
/* The filesystem type's teardown: shuts the instance down and lets the device go. */
void kill_mtd_super(super_block *sb);

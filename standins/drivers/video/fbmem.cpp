/*
 * The frame-buffer files, until frame-buffer drivers exist: no device
 * opens, and /proc/fb lists nothing.
 */
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/fs.h>

static int fb_open(inode *, file *) { return -ENODEV; }
static ssize_t fb_proc_read(file *, char *, size_t, loff_t *) { return 0; }

const file_operations fb_fops = { .open = fb_open };
const file_operations fb_proc_fops = { .read = fb_proc_read };

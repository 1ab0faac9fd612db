/*
 * Directory notification: F_NOTIFY requests on open directories,
 * answered with the owner's signal while the event is dispatched.
 */
#pragma once

#include <qarno/types.h>

struct file;

/* The F_NOTIFY argument. */
constexpr unsigned long DN_ACCESS = 0x1, DN_MODIFY = 0x2, DN_CREATE = 0x4, DN_DELETE = 0x8, DN_RENAME = 0x10,
			DN_ATTRIB = 0x20, DN_MULTISHOT = 0x80000000;

/* /proc/sys/fs/dir-notify-enable. */
extern int dir_notify_enable;

/* F_NOTIFY on the directory open at fd: 0 or a negative error. */
long fcntl_dirnotify(int fd, file *f, unsigned long arg);

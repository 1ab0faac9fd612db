/*
 * The root options' state (start-up data, written by the general pass,
 * read by prepare_namespace).
 */
#pragma once

#include <qarno/types.h>

constexpr int ROOT_NAME_SIZE = 64;
extern char saved_root_name[ROOT_NAME_SIZE]; /* "root=", at most 63 characters; empty: none */
extern const char *root_device_name;         /* the name in messages: saved_root_name without "/dev/" */
extern char *root_fs_names;                  /* "rootfstype=": comma-separated, or NULL */
extern void *root_mount_data;                /* "rootflags=", or NULL */
extern int root_wait, root_delay, mount_initrd;

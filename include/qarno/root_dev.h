/*
 * The root device and its mount flags: set by the board, the RAM-disk
 * check and the root options during start-up, read when the root is
 * mounted.
 */
#pragma once

#include <qarno/kdev_t.h>

constexpr unsigned long MS_RDONLY = 1;
constexpr unsigned long MS_SILENT = 32768;

extern dev_t ROOT_DEV;
extern int root_mountflags; /* MS_*; starts read-only and silent */

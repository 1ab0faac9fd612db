/*
 * The root device and its mounting: the device number and mount flags set
 * by the board, the RAM-disk check and the root options during start-up,
 * and what process 1 calls once the initialisation levels are done.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/kdev_t.h>

/* The network root, the first RAM disk and the first floppy. */
constexpr dev_t Root_NFS = MKDEV(0, 255);
constexpr dev_t Root_RAM0 = MKDEV(1, 0);
constexpr dev_t Root_FD0 = MKDEV(2, 0);

extern dev_t ROOT_DEV;
extern int root_mountflags; /* MS_*; starts read-only and silent */

/*
 * The device number a root name gives ("/dev/sda1", "8:1", "801",
 * "PARTUUID=..."), 0 when it cannot be resolved.
 */
dev_t name_to_dev_t(const char *name);
/* Process 1, when the RAM filesystem holds no "/init": mounts the real root and makes it "/". */
void prepare_namespace();
/*
 * Mounts name (a device node) on "/root" trying the listed or registered
 * types; panics with the partition list when none takes it.
 */
void mount_block_root(const char *name, int flags);

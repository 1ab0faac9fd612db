/* The initial RAM filesystem: cpio archives unpacked into rootfs at start-up. */
#pragma once

#include <qarno/types.h>

/*
 * Unpacks one buffer of concatenated cpio ("070701") archives, each plain
 * or compressed, NUL padding between them, into the current directory.
 * NULL, or the first error met; what was made before it stays.
 */
const char *unpack_to_rootfs(char *buf, unsigned long len);

/* The external image (kernel addresses [start, end)), 0 when there is none. */
extern unsigned long initrd_start, initrd_end;
/* "retain_initrd": the external image's memory is not given back after unpacking. */
extern int do_retain_initrd;
/* The archive built into the image (start-up data). */
extern char __initramfs_start[];
extern const unsigned long __initramfs_size;

/* The rootfs-level call: the built-in archive (fatal when broken), then the external image; 0. */
int populate_rootfs();

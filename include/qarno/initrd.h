/* The initial RAM filesystem: cpio archives unpacked into rootfs at start-up. */
#pragma once

#include <qarno/types.h>

/*
 * Unpacks one buffer of concatenated cpio ("070701") archives, each plain
 * or compressed, NUL padding between them, into the current directory.
 * NULL, or the first error met; what was made before it stays.
 */
const char *unpack_to_rootfs(char *buf, unsigned long len);

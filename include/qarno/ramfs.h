/* The RAM filesystem, of which "rootfs", the root of the initial mount tree, is an instance. */
#pragma once

/* Registers the "rootfs" kind: 0 or a negative error. */
int init_rootfs();

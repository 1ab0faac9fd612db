/* The in-memory filesystems: "rootfs", the kind the initial mount tree is made of. */
#pragma once

/* Registers "rootfs": 0 or the registration's error. */
int init_rootfs();

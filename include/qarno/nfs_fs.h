/* The NFS client, as far as the root mount uses it. */
#pragma once

/*
 * The server-and-path name and the mount options of a network root,
 * through the two pointers; 0 when one is configured, else a negative
 * error (standins/fs/nfs/nfsroot.cpp until the NFS client exists).
 */
int nfs_root_data(char **root_device, char **root_data);

/* The network root, until there is a network and an NFS client: never configured. */
#include <qarno/errno.h>
#include <qarno/nfs_fs.h>

int nfs_root_data(char **, char **) { return -ENODEV; }

/* The process directories of /proc, until they exist. */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>

/* Looks a process number up among the process directories: here none exists. */
dentry *proc_pid_lookup(inode *, dentry *, unsigned) { return ERR_PTR<dentry>(-ENOENT); }
/* Lists the process directories of /proc after its entries: here there are none. */
int proc_pid_readdir(file *, void *, filldir_t) { return 0; }

/* Sockets, until they exist: a socket inode met in a filesystem cannot be opened. */
#include <qarno/errno.h>
#include <qarno/fs.h>

static int sock_no_open(inode *, file *) { return -ENXIO; }
const file_operations bad_sock_fops = { .open = sock_no_open };

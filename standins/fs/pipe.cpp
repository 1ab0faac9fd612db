/* FIFOs, until pipes exist: a FIFO inode cannot be opened. */
#include <qarno/errno.h>
#include <qarno/fs.h>

static int fifo_open(inode *, file *) { return -ENXIO; }
const file_operations def_fifo_fops = { .open = fifo_open };

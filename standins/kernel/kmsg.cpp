/* /dev/kmsg, until the log device exists: no operations, so reads and writes fail with -EINVAL. */
#include <qarno/fs.h>
#include <qarno/printk.h>

constinit const file_operations kmsg_fops = {};

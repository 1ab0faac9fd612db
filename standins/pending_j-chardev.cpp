#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/printk.h>

/* /dev/kmsg until the log device lands: no operations, so reads and writes fail with -EINVAL. */
constinit const file_operations kmsg_fops = {};

#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/printk.h>
#include <qarno/random.h>

/* /dev/random until the random pools land: no operations, so reads and writes fail with -EINVAL. */
constinit const file_operations random_fops = {};
/* /dev/urandom until the random pools land: the same. */
constinit const file_operations urandom_fops = {};
/* /dev/kmsg until the log device lands: the same. */
constinit const file_operations kmsg_fops = {};

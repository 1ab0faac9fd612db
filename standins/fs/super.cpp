/* Super blocks, until filesystems exist: there are none. */
#include <qarno/fs.h>

constinit LIST_HEAD(super_blocks);

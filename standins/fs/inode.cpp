/*
 * Inode times and set-id bits, until the filesystem core has them: no
 * access or modification time is kept, and nothing carries set-id bits
 * to remove.
 */
#include <qarno/fs.h>

void touch_atime(file *) {}
int file_update_time(file *) { return 0; }
int file_remove_suid(file *) { return 0; }

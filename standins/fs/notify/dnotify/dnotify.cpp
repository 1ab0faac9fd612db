/* Directory notification, until it exists: F_NOTIFY is refused. */
#include <qarno/errno.h>
#include <qarno/locks.h>

long fcntl_dirnotify(int, file *, unsigned long) { return -ENOLCK; }

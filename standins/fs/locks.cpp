/*
 * File locks, until they exist: no lock or lease is ever taken, so none is
 * removed, met or broken; the fcntl lock and lease commands are refused
 * with -ENOLCK.
 */
#include <qarno/errno.h>
#include <qarno/locks.h>

void locks_remove_posix(file *, void *) {}
void locks_remove_flock(file *) {}
int locks_mandatory_area(int, inode *, file *, loff_t, size_t) { return 0; }
int __break_lease(inode *, unsigned) { return 0; }
long fcntl_getlk(file *, void *) { return -ENOLCK; }
long fcntl_setlk(int, file *, unsigned, void *) { return -ENOLCK; }
long fcntl_getlk64(file *, void *) { return -ENOLCK; }
long fcntl_setlk64(int, file *, unsigned, void *) { return -ENOLCK; }
long fcntl_getlease(file *) { return -ENOLCK; }
long fcntl_setlease(int, file *, long) { return -ENOLCK; }

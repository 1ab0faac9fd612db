/* File locks, until they exist: no lock or lease is ever taken, so none is removed, met or broken. */
#include <qarno/locks.h>

void locks_remove_posix(file *, void *) {}
void locks_remove_flock(file *) {}
int locks_mandatory_area(int, inode *, file *, loff_t, size_t) { return 0; }
int __break_lease(inode *, unsigned) { return 0; }

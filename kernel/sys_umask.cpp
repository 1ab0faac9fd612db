/* The file-creation mask of the caller's filesystem context. */
#include <qarno/fs_struct.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>

long sys_umask(int mask) { return __atomic_exchange_n(&get_current()->fs->umask, mask & 0777, __ATOMIC_RELAXED); }

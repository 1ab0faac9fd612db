/*
 * Local/global locks: a local lock per processor for the common path and
 * all of them at once for the rare global one. One processor and kernel
 * code not preempted: each lock has nothing to hold and every operation
 * does nothing.
 */
#pragma once

struct lglock {};

#define DEFINE_LGLOCK(name) lglock name
#define DEFINE_STATIC_LGLOCK(name) static lglock name

inline void lg_lock_init(lglock *, const char *) {}
inline void lg_local_lock(lglock *) {}
inline void lg_local_unlock(lglock *) {}
inline void lg_local_lock_cpu(lglock *, int) {}
inline void lg_local_unlock_cpu(lglock *, int) {}
inline void lg_global_lock(lglock *) {}
inline void lg_global_unlock(lglock *) {}

/*
 * eventfd: a 64-bit counter behind a descriptor. A write adds to it, a read
 * takes all of it (one unit in semaphore mode); reads wait at 0, writes
 * wait where the sum would reach 2^64-1. Kernel code signals it too, even
 * from interrupt handlers, and may hold references on the counter.
 *
 * Locks: [Q] the counter's wait-queue lock (interrupt masking).
 */
#pragma once

#include <qarno/types.h>

struct eventfd_ctx;
struct file;
struct wait_queue_entry;

constexpr unsigned EFD_SEMAPHORE = 0x1, EFD_NONBLOCK = 0x80, EFD_CLOEXEC = 0x80000;

/* A new eventfd file, not installed: -EINVAL for other flag bits, -ENOMEM. */
file *eventfd_file_create(unsigned count, int flags);
/* The file at fd with a reference: -EBADF, -EINVAL when it is no eventfd. */
file *eventfd_fget(int fd);
/* The counter with a reference of its own: -EBADF (fdget only), -EINVAL when the file is no eventfd. */
eventfd_ctx *eventfd_ctx_fdget(int fd);
eventfd_ctx *eventfd_ctx_fileget(file *f);
eventfd_ctx *eventfd_ctx_get(eventfd_ctx *ctx);
void eventfd_ctx_put(eventfd_ctx *ctx);
/* Adds n, stopping at 2^64-1, and wakes readers: what was added. Any context. */
u64 eventfd_signal(eventfd_ctx *ctx, u64 n);
/* Takes a value as a read does: 0, -EAGAIN (no_wait and nothing there), -ERESTARTSYS. */
ssize_t eventfd_ctx_read(eventfd_ctx *ctx, int no_wait, u64 *cnt);
/* Takes a value without waiting and unhooks wait from the counter's queue: 0 or -EAGAIN. */
int eventfd_ctx_remove_wait_queue(eventfd_ctx *ctx, wait_queue_entry *wait, u64 *cnt);


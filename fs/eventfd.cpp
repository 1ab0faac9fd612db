/*
 * eventfd counters. Every change of the counter happens with interrupts
 * masked (the wait queue's lock), since eventfd_signal comes from
 * interrupt handlers too. Readers, writers and pollers share the one
 * queue: a wake-up reaches them all and each re-tests its own condition.
 */
#include <qarno/anon_inodes.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/eventfd.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

struct eventfd_ctx {
	int refs;            /* the file's and kernel users' */
	wait_queue_head wqh; /* [Q] readers, writers, pollers */
	u64 count;           /* [Q] */
	unsigned flags;      /* creation flags: EFD_SEMAPHORE counts */
};

namespace {

constexpr u64 ULLONG_MAX_ = ~0ull;
constexpr unsigned EFD_SHARED_FCNTL_FLAGS = O_CLOEXEC | O_NONBLOCK;
constexpr unsigned EFD_FLAGS_SET = EFD_SHARED_FCNTL_FLAGS | EFD_SEMAPHORE;

void wake_locked(eventfd_ctx *ctx, unsigned key)
{
	if (waitqueue_active(&ctx->wqh))
		__wake_up_locked_key(&ctx->wqh, WAKE_NORMAL, (void *)(uintptr_t)key);
}

/* [Q] held, counter above 0: the value a read takes. */
u64 take_locked(eventfd_ctx *ctx)
{
	u64 v = ctx->flags & EFD_SEMAPHORE ? 1 : ctx->count;
	ctx->count -= v;
	return v;
}

bool readable(const void *ctx, u64) { return static_cast<const eventfd_ctx *>(ctx)->count > 0; }
/* Writes never bring the counter to 2^64-1: that state is the signal path's. */
bool fits(const void *ctx, u64 v) { return ULLONG_MAX_ - static_cast<const eventfd_ctx *>(ctx)->count > v; }

void eventfd_free_ctx(eventfd_ctx *ctx) { kfree(ctx); }

int eventfd_release(inode *, file *f)
{
	eventfd_ctx *ctx = static_cast<eventfd_ctx *>(f->private_data);
	__wake_up(&ctx->wqh, WAKE_NORMAL, 0, (void *)(uintptr_t)POLLHUP);
	eventfd_ctx_put(ctx);
	return 0;
}

unsigned eventfd_poll(file *f, poll_table *wait)
{
	eventfd_ctx *ctx = static_cast<eventfd_ctx *>(f->private_data);
	poll_wait(f, &ctx->wqh, wait);
	unsigned long fl = local_irq_save();
	u64 c = ctx->count;
	local_irq_restore(fl);
	unsigned events = 0;
	if (c > 0)
		events |= POLLIN;
	if (c == ULLONG_MAX_)
		events |= POLLERR;
	if (ULLONG_MAX_ - 1 > c)
		events |= POLLOUT;
	return events;
}

ssize_t eventfd_read(file *f, char *buf, size_t count, loff_t *)
{
	if (count < sizeof(u64))
		return -EINVAL;
	eventfd_ctx *ctx = static_cast<eventfd_ctx *>(f->private_data);
	u64 v;
	ssize_t res = eventfd_ctx_read(ctx, f->f_flags & O_NONBLOCK, &v);
	if (res < 0)
		return res;
	if (user_write_block(buf, &v, sizeof(v))) {
		/* What the caller could not receive stays counted. */
		eventfd_signal(ctx, v);
		return -EFAULT;
	}
	return sizeof(v);
}

ssize_t eventfd_write(file *f, const char *buf, size_t count, loff_t *)
{
	if (count < sizeof(u64))
		return -EINVAL;
	u64 v;
	if (user_read_block(&v, buf, sizeof(v)))
		return -EFAULT;
	if (v == ULLONG_MAX_)
		return -EINVAL;
	eventfd_ctx *ctx = static_cast<eventfd_ctx *>(f->private_data);
	unsigned long fl = local_irq_save();
	int res = 0;
	if (!fits(ctx, v))
		res = f->f_flags & O_NONBLOCK ? -EAGAIN : wait_event_locked_irq(&ctx->wqh, &fl, fits, ctx, v);
	if (!res) {
		ctx->count += v;
		wake_locked(ctx, POLLIN);
	}
	local_irq_restore(fl);
	return res ? res : (ssize_t)sizeof(v);
}

int eventfd_show_fdinfo(seq_file *m, file *f)
{
	eventfd_ctx *ctx = static_cast<eventfd_ctx *>(f->private_data);
	unsigned long fl = local_irq_save();
	u64 c = ctx->count;
	local_irq_restore(fl);
	return seq_printf(m, "eventfd-count: %16llx\n", (unsigned long long)c);
}

constinit const file_operations eventfd_fops = {
	.llseek = noop_llseek,
	.read = eventfd_read,
	.write = eventfd_write,
	.poll = eventfd_poll,
	.release = eventfd_release,
	.show_fdinfo = eventfd_show_fdinfo,
};

} // namespace

eventfd_ctx *eventfd_ctx_get(eventfd_ctx *ctx)
{
	unsigned long fl = local_irq_save();
	/* Reported where every reference count reports it. */
	WARN_ON_AT(ctx->refs == 0, "include/qarno/kref", 43);
	ctx->refs++;
	local_irq_restore(fl);
	return ctx;
}

void eventfd_ctx_put(eventfd_ctx *ctx)
{
	unsigned long fl = local_irq_save();
	bool last = --ctx->refs == 0;
	local_irq_restore(fl);
	if (last)
		eventfd_free_ctx(ctx);
}

u64 eventfd_signal(eventfd_ctx *ctx, u64 n)
{
	unsigned long fl = local_irq_save();
	if (ULLONG_MAX_ - ctx->count < n)
		n = ULLONG_MAX_ - ctx->count;
	ctx->count += n;
	wake_locked(ctx, POLLIN);
	local_irq_restore(fl);
	return n;
}

ssize_t eventfd_ctx_read(eventfd_ctx *ctx, int no_wait, u64 *cnt)
{
	*cnt = 0;
	unsigned long fl = local_irq_save();
	int res = 0;
	if (!ctx->count)
		res = no_wait ? -EAGAIN : wait_event_locked_irq(&ctx->wqh, &fl, readable, ctx, 0);
	if (!res) {
		*cnt = take_locked(ctx);
		wake_locked(ctx, POLLOUT);
	}
	local_irq_restore(fl);
	return res;
}

int eventfd_ctx_remove_wait_queue(eventfd_ctx *ctx, wait_queue_entry *wait, u64 *cnt)
{
	unsigned long fl = local_irq_save();
	*cnt = ctx->count ? take_locked(ctx) : 0;
	__remove_wait_queue(&ctx->wqh, wait);
	if (*cnt)
		wake_locked(ctx, POLLOUT);
	local_irq_restore(fl);
	return *cnt ? 0 : -EAGAIN;
}

file *eventfd_fget(int fd) { return fget_of_kind(fd, &eventfd_fops); }

eventfd_ctx *eventfd_ctx_fileget(file *f)
{
	if (f->f_op != &eventfd_fops)
		return ERR_PTR<eventfd_ctx>(-EINVAL);
	return eventfd_ctx_get(static_cast<eventfd_ctx *>(f->private_data));
}

eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	file *f = eventfd_fget(fd);
	if (IS_ERR(f))
		return ERR_PTR<eventfd_ctx>(PTR_ERR(f));
	eventfd_ctx *ctx = eventfd_ctx_get(static_cast<eventfd_ctx *>(f->private_data));
	fput(f);
	return ctx;
}

namespace {

eventfd_ctx *eventfd_ctx_alloc(unsigned count, int flags)
{
	eventfd_ctx *ctx = static_cast<eventfd_ctx *>(kmalloc(sizeof(eventfd_ctx), GFP_KERNEL));
	if (!ctx)
		return nullptr;
	ctx->refs = 1;
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = (unsigned)flags;
	return ctx;
}

} // namespace

file *eventfd_file_create(unsigned count, int flags)
{
	if ((unsigned)flags & ~EFD_FLAGS_SET)
		return ERR_PTR<file>(-EINVAL);
	eventfd_ctx *ctx = eventfd_ctx_alloc(count, flags);
	if (!ctx)
		return ERR_PTR<file>(-ENOMEM);
	file *f = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx, O_RDWR | (flags & EFD_SHARED_FCNTL_FLAGS));
	if (IS_ERR(f))
		eventfd_free_ctx(ctx);
	return f;
}

long sys_eventfd2(unsigned count, int flags)
{
	int fd = get_unused_fd_flags((unsigned)flags & EFD_SHARED_FCNTL_FLAGS);
	if (fd < 0)
		return fd;
	file *f = eventfd_file_create(count, flags);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned)fd);
		return PTR_ERR(f);
	}
	fd_install((unsigned)fd, f);
	return fd;
}

long sys_eventfd(unsigned count) { return sys_eventfd2(count, 0); }

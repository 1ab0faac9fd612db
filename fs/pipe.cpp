/*
 * Pipes and FIFOs: the buffer ring, reading and writing with merging of
 * small writes, poll, the ends' opening and release, FIFO opens, resizing,
 * and the internal filesystem that anonymous pipes live on.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/pipe.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

// Moves bytes from writers to readers through a ring of page buffers, where curbuf is the oldest
// slot and nrbufs the number in use. pipe_write fills slots behind the newest and pipe_read
// empties them from curbuf, both under the inode's i_mutex, which pipe_wait gives up while it
// sleeps on the one queue both sides share. The readers and writers counts decide end of file,
// SIGPIPE and, when both reach zero, the freeing of the pipe. Slot indexes wrap by masking with
// buffers - 1, so the ring size has to stay a power of two. Anonymous pipes need the mount made by
// init_pipe_fs, while a FIFO gets its ring at its first open.
constexpr unsigned PIPE_PAGE = 4096;

static void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }
static int page_count(page *pg) { return __atomic_load_n(&compound_head(pg)->_count, __ATOMIC_RELAXED); }

constinit unsigned pipe_max_size = 1048576, pipe_min_size = PIPE_PAGE;

// Without an inode there is no mutex and the call does nothing, so users of such a pipe must keep
// others out by themselves.
void pipe_lock(pipe_info *pipe)
{
	if (pipe->inode)
		mutex_lock(&pipe->inode->i_mutex);
}

void pipe_unlock(pipe_info *pipe)
{
	if (pipe->inode)
		mutex_unlock(&pipe->inode->i_mutex);
}

void pipe_double_lock(pipe_info *a, pipe_info *b)
{
	BUG_ON(a == b);
	// Locking by address gives two tasks the same order whichever way they pass the pair, so they
	// cannot each hold one mutex and wait for the other.
	if (a < b) {
		pipe_lock(a);
		pipe_lock(b);
	} else {
		pipe_lock(b);
		pipe_lock(a);
	}
}

void pipe_wait(pipe_info *pipe)
{
	DEFINE_WAIT(wait);
	// The task is on the queue before the mutex is dropped, so a wake-up that comes before
	// schedule() makes it runnable again and is not lost. The caller must hold the lock, and must
	// look at the ring and the counts afresh afterwards, as others may have changed them.
	prepare_to_wait(&pipe->wait, &wait, TASK_INTERRUPTIBLE);
	pipe_unlock(pipe);
	schedule();
	finish_wait(&pipe->wait, &wait);
	pipe_lock(pipe);
}

static void wake_key(pipe_info *pipe, unsigned key)
{
	__wake_up_sync_key(&pipe->wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)key);
}

// Sleeps at most once, and 0 does not promise a free slot: the caller has to test again. Pending
// news for the readers goes out before the sleep, since otherwise they could sleep beside a full
// ring while the writer waits for them to empty it.
int pipe_wait_for_room(pipe_info *pipe, bool nonblock, bool *do_wakeup)
{
	if (nonblock)
		return -EAGAIN;
	if (signal_pending(get_current()))
		return -ERESTARTSYS;
	if (*do_wakeup) {
		wake_key(pipe, POLLIN | POLLRDNORM);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		*do_wakeup = false;
	}
	// A nonzero count makes pipe_read wait for this writer when the ring runs empty, where it
	// would else return a short count or -EAGAIN. Both changes happen with the lock held, because
	// pipe_wait takes it again before returning.
	pipe->waiting_writers++;
	pipe_wait(pipe);
	pipe->waiting_writers--;
	return 0;
}

/* Buffer operations. */

void *generic_pipe_buf_map(pipe_info *, pipe_buffer *buf, int atomic)
{
	if (atomic) {
		// The flag tells the unmap call that page faults were disabled here, so each atomic map
		// must be paired with an unmap of the same buffer.
		buf->flags |= PIPE_BUF_FLAG_ATOMIC;
		pagefault_disable();
	}
	return page_address(buf->pg);
}

void generic_pipe_buf_unmap(pipe_info *, pipe_buffer *buf, void *)
{
	if (buf->flags & PIPE_BUF_FLAG_ATOMIC) {
		buf->flags &= ~PIPE_BUF_FLAG_ATOMIC;
		pagefault_enable();
	}
}

int generic_pipe_buf_confirm(pipe_info *, pipe_buffer *) { return 0; }
void generic_pipe_buf_get(pipe_info *, pipe_buffer *buf) { get_page(buf->pg); }
void generic_pipe_buf_release(pipe_info *, pipe_buffer *buf) { put_page(buf->pg); }

// Returns 0 with the page locked when the buffer holds the sole reference, and 1 when the page is
// shared and cannot be taken over.
int generic_pipe_buf_steal(pipe_info *, pipe_buffer *buf)
{
	page *pg = compound_head(buf->pg);
	if (page_count(pg) == 1) {
		lock_page(pg);
		return 0;
	}
	return 1;
}

static void anon_pipe_buf_release(pipe_info *pipe, pipe_buffer *buf)
{
	page *pg = buf->pg;
	// A page nobody else refers to is kept as the pipe's one spare, which spares the next write an
	// allocation. A shared page must not be refilled under its other users, so only this reference
	// is dropped.
	if (page_count(pg) == 1 && !pipe->tmp_page)
		pipe->tmp_page = pg;
	else
		put_page(pg);
}

constinit const pipe_buf_operations anon_pipe_buf_ops = {
	.can_merge = 1,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = anon_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

// Differs from the table above in can_merge alone: a later write must not be added to a packet, or
// the reader would lose the boundary.
constinit const pipe_buf_operations packet_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = anon_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

/* Copies between user segments and the kernel, consuming the segments. */

/* An empty segment has no range: its base is no byte of the caller's buffer. */
static void iov_fault_in_pages_write(const iovec *iov, unsigned long len)
{
	for (; len > 0; iov++) {
		unsigned long n = (len < iov->iov_len ? len : iov->iov_len);
		if (!n)
			continue;
		char *base = static_cast<char *>(iov->iov_base);
		user_write_value((char)0, base);
		if (((uintptr_t)base >> 12) != (((uintptr_t)base + n - 1) >> 12))
			user_write_value((char)0, base + n - 1);
		len -= n;
	}
}

static void iov_fault_in_pages_read(const iovec *iov, unsigned long len)
{
	// Touching the first and last byte is enough because len is at most one page here, so a
	// segment's part spans two pages at most. Results are ignored: a page that still cannot be
	// read makes the atomic copy fail, and the slower copy then reports it. The segments must hold
	// at least len bytes, as nothing else ends the walk.
	for (; len > 0; iov++) {
		unsigned long n = (len < iov->iov_len ? len : iov->iov_len);
		if (!n)
			continue;
		const char *base = static_cast<const char *>(iov->iov_base);
		char c;
		user_read_value(c, base);
		if (((uintptr_t)base >> 12) != (((uintptr_t)base + n - 1) >> 12))
			user_read_value(c, base + n - 1);
		len -= n;
	}
}

/* The atomic attempt checks the range too: a segment array may come from a kernel caller unchecked. */
static int pipe_iov_copy_to_user(iovec *iov, const void *from, unsigned long len, bool atomic)
{
	const char *src = static_cast<const char *>(from);
	while (len > 0) {
		while (!iov->iov_len)
			iov++;
		unsigned long n = (len < iov->iov_len ? len : iov->iov_len);
		if (!user_range_ok(iov->iov_base, n))
			return -EFAULT;
		size_t left = atomic ? __copy_user(iov->iov_base, src, n, src + n) : user_write_block(iov->iov_base, src, n);
		if (left)
			return -EFAULT;
		src += n;
		len -= n;
		// The segment is used up in place, so the next call with the same array goes on where this
		// one stopped: 60 bytes put into a 100-byte segment leave base + 60 and 40 to go. After a
		// fault, segments already filled stay used up.
		iov->iov_base = static_cast<char *>(iov->iov_base) + n;
		iov->iov_len -= n;
	}
	return 0;
}

static int pipe_iov_copy_from_user(void *to, iovec *iov, unsigned long len, bool atomic)
{
	char *dst = static_cast<char *>(to);
	while (len > 0) {
		while (!iov->iov_len)
			iov++;
		unsigned long n = (len < iov->iov_len ? len : iov->iov_len);
		if (!user_range_ok(iov->iov_base, n))
			return -EFAULT;
		size_t left = atomic ? user_read_block_inatomic(dst, iov->iov_base, n)
				     : user_read_block(dst, iov->iov_base, n);
		if (left)
			return -EFAULT;
		dst += n;
		len -= n;
		iov->iov_base = static_cast<char *>(iov->iov_base) + n;
		iov->iov_len -= n;
	}
	return 0;
}

/* The segment state before a copy, to repeat it after an atomic attempt faulted. */
struct iov_mark {
	iovec *iov;
	unsigned long nr;
	iovec saved[UIO_FASTIOV];
	bool fits;
	void take(iovec *v, unsigned long n)
	{
		iov = v;
		nr = n;
		// A longer array is not saved and so could not be restored. Callers then skip the atomic
		// attempt, and put_back may be called only when fits is set.
		fits = n <= UIO_FASTIOV;
		if (fits)
			memcpy(saved, v, n * sizeof(*v));
	}
	void put_back() { memcpy(iov, saved, nr * sizeof(*iov)); }
};

/* Segments still holding bytes, from the first non-empty one. */
static unsigned long live_segments(iovec *iov, unsigned long nr, iovec **first)
{
	// Dropping segments used up by earlier copies also leaves fewer to save, so a long array can
	// come to fit in the mark later in the same transfer.
	while (nr && !iov->iov_len) {
		iov++;
		nr--;
	}
	*first = iov;
	return nr;
}

/* One copy out of or into a page: the atomic attempt, then the faulting one from the same state. */
static int copy_page_to_iov(pipe_info *pipe, pipe_buffer *buf, iovec *iov, unsigned long nr, size_t chars)
{
	const pipe_buf_operations *ops = buf->ops;
	iovec *first;
	nr = live_segments(iov, nr, &first);
	iov_mark mark;
	mark.take(first, nr);
	if (mark.fits) {
		// User pages are brought in before the atomic map, because with page faults disabled a
		// missing page makes the copy fail instead of being loaded.
		iov_fault_in_pages_write(first, chars);
		void *addr = ops->map(pipe, buf, 1);
		int err = pipe_iov_copy_to_user(first, (char *)addr + buf->offset, chars, true);
		ops->unmap(pipe, buf, addr);
		if (!err)
			return 0;
		mark.put_back();
	}
	// The second attempt may sleep on a fault. It repeats the whole copy from the start, which
	// works because the buffer's offset and length are moved by pipe_read only after success.
	void *addr = ops->map(pipe, buf, 0);
	int err = pipe_iov_copy_to_user(first, (char *)addr + buf->offset, chars, false);
	ops->unmap(pipe, buf, addr);
	return err;
}

static int copy_iov_to_page(void *dst, iovec *iov, unsigned long nr, size_t chars)
{
	iovec *first;
	nr = live_segments(iov, nr, &first);
	iov_mark mark;
	mark.take(first, nr);
	if (mark.fits) {
		iov_fault_in_pages_read(first, chars);
		// The destination already has a kernel address, so no map operation is involved and page
		// faults are disabled directly.
		pagefault_disable();
		int err = pipe_iov_copy_from_user(dst, first, chars, true);
		pagefault_enable();
		if (!err)
			return 0;
		mark.put_back();
	}
	return pipe_iov_copy_from_user(dst, first, chars, false);
}

// Empties buffers until the request is met or the ring is empty, then returns or sleeps depending
// on the writers. Once some bytes have been copied, a later error or signal ends the read with the
// short count and does not replace it.
static ssize_t pipe_read(kiocb *iocb, const iovec *_iov, unsigned long nr_segs, loff_t)
{
	file *filp = iocb->ki_filp;
	pipe_info *pipe = file_inode(filp)->i_pipe;
	iovec *iov = const_cast<iovec *>(_iov);
	size_t total_len = iov_length(iov, nr_segs);
	if (!total_len)
		return 0;
	bool do_wakeup = false;
	ssize_t ret = 0;
	pipe_lock(pipe);
	for (;;) {
		unsigned bufs = pipe->nrbufs;
		if (bufs) {
			unsigned curbuf = pipe->curbuf;
			pipe_buffer *buf = pipe->bufs + curbuf;
			const pipe_buf_operations *ops = buf->ops;
			size_t chars = buf->len < total_len ? buf->len : total_len;
			int error = ops->confirm(pipe, buf);
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			error = copy_page_to_iov(pipe, buf, iov, nr_segs, chars);
			if (unlikely(error)) {
				if (!ret)
					ret = error;
				break;
			}
			ret += chars;
			buf->offset += chars;
			buf->len -= chars;
			/* A packet goes whole, read in full or not. */
			if (buf->flags & PIPE_BUF_FLAG_PACKET) {
				// Makes the subtraction below reach zero, which ends the read. Reading 10 bytes of
				// a 100-byte packet returns 10 and discards 90, and asking for 200 returns just
				// the 100.
				total_len = chars;
				buf->len = 0;
			}
			if (!buf->len) {
				// A null ops marks the slot as empty for __free_pipe_info, which would otherwise
				// release the page a second time. The release still goes through the local copy of
				// the pointer.
				buf->ops = nullptr;
				ops->release(pipe, buf);
				curbuf = (curbuf + 1) & (pipe->buffers - 1);
				pipe->curbuf = curbuf;
				pipe->nrbufs = --bufs;
				do_wakeup = true;
			}
			total_len -= chars;
			if (!total_len)
				break;
		}
		if (bufs)
			continue;
		// An empty ring without writers is end of file: ret is 0 if this call has read nothing.
		if (!pipe->writers)
			break;
		// With a writer asleep for room more data is on its way, so the reader stays, even if it
		// has bytes already or is non-blocking.
		if (!pipe->waiting_writers) {
			if (ret)
				break;
			if (filp->f_flags & O_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
		}
		if (signal_pending(get_current())) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		// Writers must hear of the freed slots before this task sleeps, or both sides could wait
		// for each other.
		if (do_wakeup) {
			wake_key(pipe, POLLOUT);
			kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
		}
		pipe_wait(pipe);
	}
	pipe_unlock(pipe);
	if (do_wakeup) {
		wake_key(pipe, POLLOUT);
		kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	}
	if (ret > 0)
		file_accessed(filp);
	return ret;
}

static inline bool is_packetized(const file *f) { return f->f_flags & O_DIRECT; }

static ssize_t pipe_write(kiocb *iocb, const iovec *_iov, unsigned long nr_segs, loff_t)
{
	file *filp = iocb->ki_filp;
	pipe_info *pipe = file_inode(filp)->i_pipe;
	iovec *iov = const_cast<iovec *>(_iov);
	size_t total_len = iov_length(iov, nr_segs);
	if (!total_len)
		return 0;
	bool do_wakeup = false;
	ssize_t ret = 0;
	pipe_lock(pipe);
	// Tested before anything is queued and again on each turn of the loop, since the last reader
	// can leave while the writer sleeps.
	if (!pipe->readers) {
		send_sig(SIGPIPE, get_current(), 0);
		ret = -EPIPE;
		goto out;
	}
	{
		/* Merge the part that would end in a partly filled page into the newest buffer. */
		size_t chars = total_len & (PIPE_PAGE - 1);
		// Takes the odd bytes from the front of the data, so order is kept. A 5000-byte write has
		// 904 over a full page: if the newest buffer ends at 3000, 3000 + 904 = 3904 fits, and the
		// 4096 left fill exactly one new page. A write of whole pages gives 0 and skips this.
		if (pipe->nrbufs && chars) {
			unsigned lastbuf = (pipe->curbuf + pipe->nrbufs - 1) & (pipe->buffers - 1);
			pipe_buffer *buf = pipe->bufs + lastbuf;
			const pipe_buf_operations *ops = buf->ops;
			unsigned offset = buf->offset + buf->len;
			if (ops->can_merge && offset + chars <= PIPE_PAGE) {
				int error = ops->confirm(pipe, buf);
				if (error) {
					ret = error;
					goto out;
				}
				error = copy_iov_to_page((char *)page_address(buf->pg) + offset, iov, nr_segs, chars);
				if (error) {
					ret = error;
					goto out;
				}
				do_wakeup = true;
				buf->len += chars;
				total_len -= chars;
				ret = chars;
				if (!total_len)
					goto out;
			}
		}
	}
	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, get_current(), 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		unsigned bufs = pipe->nrbufs;
		if (bufs < pipe->buffers) {
			unsigned newbuf = (pipe->curbuf + bufs) & (pipe->buffers - 1);
			pipe_buffer *buf = pipe->bufs + newbuf;
			page *pg = pipe->tmp_page;
			if (!pg) {
				pg = alloc_page(GFP_USER | __GFP_HIGHMEM);
				if (unlikely(!pg)) {
					ret = ret ? ret : -ENOMEM;
					break;
				}
				// The page belongs to the pipe before the copy starts, so a failed copy leaves it
				// as the spare and leaks nothing. It passes to the buffer when tmp_page is cleared
				// below.
				pipe->tmp_page = pg;
			}
			do_wakeup = true;
			size_t chars = total_len < PIPE_PAGE ? total_len : PIPE_PAGE;
			int error = copy_iov_to_page(page_address(pg), iov, nr_segs, chars);
			if (unlikely(error)) {
				if (!ret)
					ret = error;
				break;
			}
			ret += chars;
			buf->pg = pg;
			buf->offset = 0;
			buf->len = chars;
			buf->flags = 0;
			// Each page of a packet write is a packet of its own: 5000 bytes become packets of
			// 4096 and 904.
			if (is_packetized(filp)) {
				buf->ops = &packet_pipe_buf_ops;
				buf->flags = PIPE_BUF_FLAG_PACKET;
			} else {
				buf->ops = &anon_pipe_buf_ops;
			}
			pipe->nrbufs = ++bufs;
			pipe->tmp_page = nullptr;
			total_len -= chars;
			if (!total_len)
				break;
		}
		if (bufs < pipe->buffers)
			continue;
		// If part of the data is already queued, a full ring or a signal gives the caller that
		// short count and not the error.
		if (int err = pipe_wait_for_room(pipe, filp->f_flags & O_NONBLOCK, &do_wakeup)) {
			if (!ret)
				ret = err;
			break;
		}
	}
out:
	pipe_unlock(pipe);
	if (do_wakeup) {
		wake_key(pipe, POLLIN | POLLRDNORM);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
	}
	if (ret > 0) {
		int err = file_update_time(filp);
		if (err)
			ret = err;
	}
	return ret;
}

static ssize_t bad_pipe_r(file *, char *, size_t, loff_t *) { return -EBADF; }
static ssize_t bad_pipe_w(file *, const char *, size_t, loff_t *) { return -EBADF; }

static long pipe_ioctl(file *filp, unsigned cmd, unsigned long arg)
{
	// FIONREAD adds up the unread bytes of every occupied slot. The sum is taken under the mutex,
	// but stored to user memory after unlocking, so a page fault there does not hold up the pipe.
	if (cmd != FIONREAD)
		return -ENOIOCTLCMD;
	inode *i = file_inode(filp);
	mutex_lock(&i->i_mutex);
	pipe_info *pipe = i->i_pipe;
	int count = 0;
	unsigned buf = pipe->curbuf;
	for (unsigned n = pipe->nrbufs; n; n--) {
		count += pipe->bufs[buf].len;
		buf = (buf + 1) & (pipe->buffers - 1);
	}
	mutex_unlock(&i->i_mutex);
	return user_write_value(count, reinterpret_cast<int *>(arg));
}

static unsigned pipe_poll(file *filp, poll_table *wait)
{
	pipe_info *pipe = file_inode(filp)->i_pipe;
	// Registering on the queue comes before the state is read. No lock is taken, so a change after
	// the reads is noticed through the wake-up it sends.
	poll_wait(filp, &pipe->wait, wait);
	unsigned nrbufs = pipe->nrbufs, mask = 0;
	if (filp->f_mode & FMODE_READ) {
		mask = nrbufs ? POLLIN | POLLRDNORM : 0;
		// A reader that opened a FIFO without blocking and without a writer has saved w_counter in
		// f_version, which hides the hang-up until a writer's open moves the counter. Other
		// readers have 0 there, while the counter starts at 1.
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= POLLHUP;
	}
	if (filp->f_mode & FMODE_WRITE) {
		mask |= nrbufs < pipe->buffers ? POLLOUT | POLLWRNORM : 0;
		if (!pipe->readers)
			mask |= POLLERR;
	}
	return mask;
}

static int pipe_release(inode *i, int decr, int decw)
{
	mutex_lock(&i->i_mutex);
	pipe_info *pipe = i->i_pipe;
	pipe->readers -= decr;
	pipe->writers -= decw;
	if (!pipe->readers && !pipe->writers) {
		free_pipe_info(i);
	} else {
		// The remaining ends are woken to look at the counts again: a sleeping reader then finds
		// end of file, and a sleeping writer gets SIGPIPE.
		wake_key(pipe, POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM | POLLERR | POLLHUP);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	}
	mutex_unlock(&i->i_mutex);
	return 0;
}

static int pipe_read_release(inode *i, file *) { return pipe_release(i, 1, 0); }
static int pipe_write_release(inode *i, file *) { return pipe_release(i, 0, 1); }
static int pipe_rdwr_release(inode *i, file *f)
{
	// Turns each mode bit into 0 or 1, matching what the open added, so that the counts come back
	// to zero and the pipe is freed.
	return pipe_release(i, !!(f->f_mode & FMODE_READ), !!(f->f_mode & FMODE_WRITE));
}

static int pipe_list_fasync(int fd, file *filp, int on, fasync_struct *pipe_info::*list)
{
	inode *i = file_inode(filp);
	mutex_lock(&i->i_mutex);
	int ret = fasync_helper(fd, filp, on, &(i->i_pipe->*list));
	mutex_unlock(&i->i_mutex);
	return ret;
}

static int pipe_read_fasync(int fd, file *filp, int on)
{
	return pipe_list_fasync(fd, filp, on, &pipe_info::fasync_readers);
}

static int pipe_write_fasync(int fd, file *filp, int on)
{
	return pipe_list_fasync(fd, filp, on, &pipe_info::fasync_writers);
}

static int pipe_rdwr_fasync(int fd, file *filp, int on)
{
	inode *i = file_inode(filp);
	pipe_info *pipe = i->i_pipe;
	mutex_lock(&i->i_mutex);
	int ret = fasync_helper(fd, filp, on, &pipe->fasync_readers);
	if (ret >= 0) {
		ret = fasync_helper(fd, filp, on, &pipe->fasync_writers);
		// Takes the file off the readers' list again, so that a failed call does not leave it
		// registered on one side.
		if (ret < 0)
			fasync_helper(-1, filp, 0, &pipe->fasync_readers);
	}
	mutex_unlock(&i->i_mutex);
	return ret;
}

static int pipe_open_count(inode *i, file *f, int r, int w)
{
	mutex_lock(&i->i_mutex);
	int ret = -ENOENT;
	// The pipe is gone once its last end was released, and an open arriving after that gets
	// -ENOENT.
	if (i->i_pipe) {
		ret = 0;
		if (r < 0) {
			/* Read-write: each side the mode names. */
			if (!(f->f_mode & (FMODE_READ | FMODE_WRITE)))
				ret = -EINVAL;
			r = !!(f->f_mode & FMODE_READ);
			w = !!(f->f_mode & FMODE_WRITE);
		}
		if (!ret) {
			i->i_pipe->readers += r;
			i->i_pipe->writers += w;
		}
	}
	mutex_unlock(&i->i_mutex);
	return ret;
}

static int pipe_read_open(inode *i, file *f) { return pipe_open_count(i, f, 1, 0); }
static int pipe_write_open(inode *i, file *f) { return pipe_open_count(i, f, 0, 1); }
static int pipe_rdwr_open(inode *i, file *f) { return pipe_open_count(i, f, -1, -1); }

// Ordinary reads and writes reach pipe_read and pipe_write through the do_sync wrappers, and the
// direction an end lacks answers -EBADF.
constinit const file_operations read_pipefifo_fops = {
	.llseek = no_llseek,
	.read = do_sync_read,
	.write = bad_pipe_w,
	.aio_read = pipe_read,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_read_open,
	.release = pipe_read_release,
	.fasync = pipe_read_fasync,
};

constinit const file_operations write_pipefifo_fops = {
	.llseek = no_llseek,
	.read = bad_pipe_r,
	.write = do_sync_write,
	.aio_write = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_write_open,
	.release = pipe_write_release,
	.fasync = pipe_write_fasync,
};

constinit const file_operations rdwr_pipefifo_fops = {
	.llseek = no_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = pipe_read,
	.aio_write = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = pipe_rdwr_open,
	.release = pipe_rdwr_release,
	.fasync = pipe_rdwr_fasync,
};

// Zeroed memory makes every slot empty (ops null) and both end counts 0. The caller must store the
// result in i_pipe and count its own ends.
pipe_info *alloc_pipe_info(inode *i)
{
	pipe_info *pipe = static_cast<pipe_info *>(kzalloc(sizeof(pipe_info), GFP_KERNEL));
	if (!pipe)
		return nullptr;
	pipe->bufs = static_cast<pipe_buffer *>(kzalloc(sizeof(pipe_buffer) * PIPE_DEF_BUFFERS, GFP_KERNEL));
	if (!pipe->bufs) {
		kfree(pipe);
		return nullptr;
	}
	init_waitqueue_head(&pipe->wait);
	pipe->r_counter = pipe->w_counter = 1;
	pipe->buffers = PIPE_DEF_BUFFERS;
	pipe->inode = i;
	return pipe;
}

void __free_pipe_info(pipe_info *pipe)
{
	for (unsigned n = 0; n < pipe->buffers; n++) {
		pipe_buffer *buf = pipe->bufs + n;
		if (buf->ops)
			buf->ops->release(pipe, buf);
	}
	// Has to follow the loop, because releasing a buffer can park its page in tmp_page.
	if (pipe->tmp_page)
		__free_page(pipe->tmp_page);
	kfree(pipe->bufs);
	kfree(pipe);
}

void free_pipe_info(inode *i)
{
	__free_pipe_info(i->i_pipe);
	i->i_pipe = nullptr;
}

pipe_info *get_pipe_info(file *f)
{
	inode *i = file_inode(f);
	return S_ISFIFO(i->i_mode) ? i->i_pipe : nullptr;
}

/* FIFO opens. */

static int wait_for_partner(inode *i, unsigned *cnt)
{
	// Watches the count of arrivals, not of open ends, so a partner that opens and closes again
	// before this task runs still ends the wait. If the counter has moved, the result is 0 even
	// with a signal pending.
	unsigned cur = *cnt;
	while (cur == *cnt) {
		pipe_wait(i->i_pipe);
		if (signal_pending(get_current()))
			break;
	}
	return cur == *cnt ? -ERESTARTSYS : 0;
}

static void wake_up_partner(inode *i) { wake_up_interruptible(&i->i_pipe->wait); }

static int fifo_open(inode *i, file *filp)
{
	int ret;
	mutex_lock(&i->i_mutex);
	pipe_info *pipe = i->i_pipe;
	if (!pipe) {
		ret = -ENOMEM;
		pipe = alloc_pipe_info(i);
		if (!pipe)
			goto err_nocleanup;
		i->i_pipe = pipe;
	}
	filp->f_version = 0;
	filp->f_mode &= FMODE_READ | FMODE_WRITE;
	switch (filp->f_mode) {
	case FMODE_READ:
		filp->f_op = &read_pipefifo_fops;
		// The reader is counted before it may sleep, so an arriving writer finds it, and the pipe
		// cannot be freed while it waits.
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(i);
		if (!pipe->writers) {
			if (filp->f_flags & O_NONBLOCK) {
				/* No hang-up reported until a writer has come. */
				filp->f_version = pipe->w_counter;
			} else if (wait_for_partner(i, &pipe->w_counter)) {
				goto err_rd;
			}
		}
		break;
	case FMODE_WRITE:
		ret = -ENXIO;
		// Refused before the writer is counted, so there is nothing to undo, and a ring allocated
		// just above is freed at err.
		if ((filp->f_flags & O_NONBLOCK) && !pipe->readers)
			goto err;
		filp->f_op = &write_pipefifo_fops;
		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(i);
		if (!pipe->readers && wait_for_partner(i, &pipe->r_counter))
			goto err_wr;
		break;
	case FMODE_READ | FMODE_WRITE:
		filp->f_op = &rdwr_pipefifo_fops;
		// Opening for both directions never waits, as the file is its own partner.
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(i);
		break;
	default:
		ret = -EINVAL;
		goto err;
	}
	mutex_unlock(&i->i_mutex);
	return 0;

err_rd:
	if (!--pipe->readers)
		wake_up_interruptible(&pipe->wait);
	ret = -ERESTARTSYS;
	goto err;
err_wr:
	if (!--pipe->writers)
		wake_up_interruptible(&pipe->wait);
	ret = -ERESTARTSYS;
err:
	// With no end left, a ring that this open created or was the last to use is freed. An open
	// that fails beside other ends leaves it alone.
	if (!pipe->readers && !pipe->writers)
		free_pipe_info(i);
err_nocleanup:
	mutex_unlock(&i->i_mutex);
	return ret;
}

constinit const file_operations def_fifo_fops = {
	.llseek = noop_llseek,
	.open = fifo_open,
};

/* pipefs. */

static constinit vfsmount *pipe_mnt;

static char *pipefs_dname(dentry *d, char *buffer, int buflen)
{
	// The longest text fits: 6 characters, 20 digits of a 64-bit number, the bracket and the
	// terminator make 28. It is placed at the end of the caller's buffer, so the returned pointer
	// is usually not the buffer's start.
	char name[32];
	int len = snprintf(name, sizeof(name), "pipe:[%lu]", d->d_inode->i_ino) + 1;
	if (len > buflen)
		return ERR_PTR<char>(-ENAMETOOLONG);
	char *start = buffer + buflen - len;
	memcpy(start, name, len);
	return start;
}

static constinit const dentry_operations pipefs_dentry_operations = {
	.d_dname = pipefs_dname,
};

static constinit const super_operations pipefs_ops = {
	.destroy_inode = free_inode_nonrcu,
	.statfs = simple_statfs,
};

static dentry *pipefs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "pipe:", &pipefs_ops, &pipefs_dentry_operations, 0x50495045);
}

static constinit fs_type pipe_fs_type = {
	.name = "pipefs",
	.mount = pipefs_mount,
	.kill_sb = kill_anon_super,
};

static inode *get_pipe_inode()
{
	inode *i = new_inode_pseudo(pipe_mnt->mnt_sb);
	if (!i)
		return nullptr;
	i->i_ino = get_next_ino();
	pipe_info *pipe = alloc_pipe_info(i);
	if (!pipe) {
		iput(i);
		return nullptr;
	}
	i->i_pipe = pipe;
	// Both ends are counted here because create_pipe_files makes the files directly, without
	// calling the open operations.
	pipe->readers = pipe->writers = 1;
	i->i_fop = &rdwr_pipefifo_fops;
	/* All dirty: never queued for writeback. */
	i->i_state = I_DIRTY;
	i->i_mode = S_IFIFO | 0600;
	const cred *c = current_cred();
	i->i_uid = c->fsuid;
	i->i_gid = c->fsgid;
	i->i_atime = i->i_mtime = i->i_ctime = current_kernel_time();
	return i;
}

int create_pipe_files(file **res, int flags)
{
	inode *i = get_pipe_inode();
	if (!i)
		return -ENFILE;
	static const hashed_name name = {};
	path p;
	p.dentry = d_alloc_pseudo(pipe_mnt->mnt_sb, &name);
	if (!p.dentry) {
		free_pipe_info(i);
		iput(i);
		return -ENOMEM;
	}
	p.mnt = mntget(pipe_mnt);
	d_instantiate(p.dentry, i);
	file *f = alloc_file(&p, FMODE_WRITE, &write_pipefifo_fops);
	if (IS_ERR(f)) {
		// The dentry owns the inode since d_instantiate, so path_put drops both, and the pipe has
		// to be freed while the inode is still held. Before that point the inode needs its own
		// iput.
		free_pipe_info(i);
		path_put(&p);
		return -ENFILE;
	}
	// O_DIRECT goes to the write end alone: the writer marks the packets, and the reader obeys the
	// mark on each buffer.
	f->f_flags = O_WRONLY | (flags & (O_NONBLOCK | O_DIRECT));
	// Each file owns a reference to the path, so the second one needs its own.
	path_get(&p);
	file *r = alloc_file(&p, FMODE_READ, &read_pipefifo_fops);
	if (IS_ERR(r)) {
		path_put(&p);
		/* The write end's release frees the pipe with the last end. */
		i->i_pipe->readers = 0;
		fput(f);
		return -ENFILE;
	}
	r->f_flags = O_RDONLY | (flags & O_NONBLOCK);
	res[0] = r;
	res[1] = f;
	return 0;
}

// Descriptors are only reserved here. Until the caller installs the files, everything can still be
// undone with fput and put_unused_fd.
static int __do_pipe_flags(int *fd, file **files, int flags)
{
	if (flags & ~(O_CLOEXEC | O_NONBLOCK | O_DIRECT))
		return -EINVAL;
	int error = create_pipe_files(files, flags);
	if (error)
		return error;
	error = get_unused_fd_flags(flags);
	if (error < 0)
		goto err_read_pipe;
	fd[0] = error;
	error = get_unused_fd_flags(flags);
	if (error < 0)
		goto err_fdr;
	fd[1] = error;
	return 0;
err_fdr:
	put_unused_fd(fd[0]);
err_read_pipe:
	fput(files[0]);
	fput(files[1]);
	return error;
}

int do_pipe_flags(int *fd, int flags)
{
	file *files[2];
	int error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		fd_install(fd[0], files[0]);
		fd_install(fd[1], files[1]);
	}
	return error;
}

long sys_pipe2(int *fildes, int flags)
{
	file *files[2];
	int fd[2];
	int error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		// The numbers are written out before the files are installed. After installing, another
		// thread could already use or close the descriptors, and a failed copy could not be taken
		// back.
		if (user_write_block(fildes, fd, sizeof(fd))) {
			fput(files[0]);
			fput(files[1]);
			put_unused_fd(fd[0]);
			put_unused_fd(fd[1]);
			error = -EFAULT;
		} else {
			fd_install(fd[0], files[0]);
			fd_install(fd[1], files[1]);
		}
	}
	return error;
}

long sys_pipe(int *fildes) { return sys_pipe2(fildes, 0); }

/* Resizing. */

static long pipe_set_size(pipe_info *pipe, unsigned long nr_pages)
{
	/* The occupied buffers go to the start of the new ring, in order. */
	if (nr_pages < pipe->nrbufs)
		return -EBUSY;
	pipe_buffer *bufs = static_cast<pipe_buffer *>(kzalloc(nr_pages * sizeof(pipe_buffer), GFP_KERNEL | __GFP_NOWARN));
	if (unlikely(!bufs))
		return -ENOMEM;
	if (pipe->nrbufs) {
		unsigned head = pipe->curbuf + pipe->nrbufs, tail;
		// The occupied run may wrap. With 16 slots, curbuf 14 and nrbufs 5, head is 19, so tail
		// becomes 3 and head 2: slots 14 and 15 go to 0 and 1, and slots 0 to 2 follow at 2 to 4.
		if (head > pipe->buffers) {
			tail = head & (pipe->buffers - 1);
			head = pipe->buffers - pipe->curbuf;
		} else {
			head = pipe->nrbufs;
			tail = 0;
		}
		memcpy(bufs, pipe->bufs + pipe->curbuf, head * sizeof(pipe_buffer));
		if (tail)
			memcpy(bufs + head, pipe->bufs, tail * sizeof(pipe_buffer));
	}
	// The caller must hold the pipe lock, since the ring, its start and its size have to change as
	// one. Slots past the copied ones are zeroed and so count as empty.
	pipe->curbuf = 0;
	kfree(pipe->bufs);
	pipe->bufs = bufs;
	pipe->buffers = nr_pages;
	return nr_pages * PIPE_PAGE;
}

/*
 * Pages for a requested size, a power of two, or 0 for a size that does not
 * fit: computed in 64 bits, so that a request near 4 GB cannot wrap to a
 * one-page (or zero-slot) ring.
 */
static unsigned long round_pipe_size(unsigned long size)
{
	// A size of 9000 needs 3 pages and gets 4, while a size of 0 gets one page. The largest ring
	// allowed is 2^31 / 4096 = 524288 pages.
	u64 pages = ((u64)size + PIPE_PAGE - 1) / PIPE_PAGE;
	if (!pages)
		pages = 1;
	u64 p = 1;
	while (p < pages)
		p <<= 1;
	if (p > (1ull << 31) / PIPE_PAGE)
		return 0;
	return (unsigned long)p;
}

long pipe_fcntl(file *f, unsigned cmd, unsigned long arg)
{
	pipe_info *pipe = get_pipe_info(f);
	if (!pipe)
		return -EBADF;
	long ret;
	pipe_lock(pipe);
	switch (cmd) {
	case F_SETPIPE_SZ: {
		unsigned long nr_pages = round_pipe_size(arg);
		if (!nr_pages) {
			ret = -EINVAL;
			break;
		}
		// The unrounded request is compared. With the limit at its starting 1048576, a request of
		// 1048000 passes and rounds up to 256 pages, exactly the limit.
		if (!capable(CAP_SYS_RESOURCE) && arg > pipe_max_size) {
			ret = -EPERM;
			break;
		}
		ret = pipe_set_size(pipe, nr_pages);
		break;
	}
	case F_GETPIPE_SZ:
		ret = pipe->buffers * PIPE_PAGE;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	pipe_unlock(pipe);
	return ret;
}

int pipe_proc_fn(ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buf, lenp, ppos);
	if (ret < 0 || !write)
		return ret;
	// Rounds the stored limit up to a ring size that can exist: 100000 needs 25 pages, so it
	// becomes 32 pages, or 131072.
	pipe_max_size = round_pipe_size(pipe_max_size) * PIPE_PAGE;
	return ret;
}

int init_pipe_fs()
{
	int err = register_filesystem(&pipe_fs_type);
	if (!err) {
		// The type is registered before it is mounted, and a failed mount takes the registration
		// back.
		pipe_mnt = kern_mount(&pipe_fs_type);
		if (IS_ERR(pipe_mnt)) {
			err = PTR_ERR(pipe_mnt);
			unregister_filesystem(&pipe_fs_type);
		}
	}
	return err;
}
fs_initcall(init_pipe_fs, 002);

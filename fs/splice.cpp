/*
 * Splice: file pages into pipe buffers, pipe buffers out to files, to
 * other pipes and to user memory, and file to file through the task's
 * internal pipe for sendfile.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/pipe.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/writeback.h>

// Moves data between files, pipes and user memory by passing page references through pipe buffers
// where it can. Producers gather pages in a splice_spd and hand them to splice_to_pipe, which
// fills the ring and releases what did not fit. Consumers run __splice_from_pipe or the same
// begin, next, feed, end sequence under the pipe lock, with an actor that takes the bytes of one
// buffer at a time. A buffer's ops decide how its page is checked, stolen and released, so whoever
// empties a slot clears ops first. File to file transfers chain both halves through a pipe kept in
// the task.
constexpr unsigned SPLICE_PAGE = 4096;
/* The flag word of sendpage. */
constexpr int MSG_MORE = 0x8000, MSG_SENDPAGE_NOTLAST = 0x20000;

static unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }

static void wakeup_pipe_readers(pipe_info *pipe)
{
	__wake_up_sync_key(&pipe->wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)(POLLIN | POLLRDNORM));
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
}

static void wakeup_pipe_writers(pipe_info *pipe)
{
	__wake_up_sync_key(&pipe->wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLOUT);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
}

/* Buffer operations for page-cache and user pages. */

static int page_cache_pipe_buf_confirm(pipe_info *, pipe_buffer *buf)
{
	page *pg = buf->pg;
	// An up-to-date page needs no lock. Otherwise taking the lock waits for a read in progress,
	// since the page stays locked until that read ends.
	if (PageUptodate(pg))
		return 0;
	lock_page(pg);
	int err = 0;
	if (!pg->mapping)
		err = -ENODATA; /* truncated: the transfer ends quietly */
	else if (!PageUptodate(pg))
		err = -EIO;
	unlock_page(pg);
	return err;
}

static void page_cache_pipe_buf_release(pipe_info *, pipe_buffer *buf)
{
	page_cache_release(buf->pg);
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

// Returns 0 with the page still locked and out of the page cache, so that the caller owns it
// alone; returns 1 with the page unlocked when it could not be taken.
static int page_cache_pipe_buf_steal(pipe_info *, pipe_buffer *buf)
{
	page *pg = buf->pg;
	lock_page(pg);
	if (pg->mapping) {
		WARN_ON(!PageUptodate(pg));
		// Writeback has to finish before private data is released and the mapping removed, because
		// the page is still being written from until then.
		wait_on_page_writeback(pg);
		if (page_has_private(pg) && !try_to_release_page(pg, GFP_KERNEL))
			goto out_unlock;
		if (remove_mapping(pg->mapping, pg)) {
			buf->flags |= PIPE_BUF_FLAG_LRU;
			return 0;
		}
	}
out_unlock:
	unlock_page(pg);
	return 1;
}

static int user_page_pipe_buf_steal(pipe_info *pipe, pipe_buffer *buf)
{
	// Without the gift flag the page still belongs to the user's memory, and taking it would
	// change what the process sees there.
	if (!(buf->flags & PIPE_BUF_FLAG_GIFT))
		return 1;
	buf->flags |= PIPE_BUF_FLAG_LRU;
	return generic_pipe_buf_steal(pipe, buf);
}

/* Tables that cannot merge, with the generic mapping and reference slots. */
static constexpr pipe_buf_operations unmergeable_ops(int (*confirm)(pipe_info *, pipe_buffer *),
						     void (*release)(pipe_info *, pipe_buffer *),
						     int (*steal)(pipe_info *, pipe_buffer *))
{
	return { 0, generic_pipe_buf_map, generic_pipe_buf_unmap, confirm, release, steal, generic_pipe_buf_get };
}

constinit const pipe_buf_operations page_cache_pipe_buf_ops =
	unmergeable_ops(page_cache_pipe_buf_confirm, page_cache_pipe_buf_release, page_cache_pipe_buf_steal);
constinit const pipe_buf_operations user_page_pipe_buf_ops =
	unmergeable_ops(generic_pipe_buf_confirm, page_cache_pipe_buf_release, user_page_pipe_buf_steal);
constinit const pipe_buf_operations default_pipe_buf_ops =
	unmergeable_ops(generic_pipe_buf_confirm, generic_pipe_buf_release, generic_pipe_buf_steal);

static void spd_release_page(splice_spd *spd, unsigned i) { page_cache_release(spd->pages[i]); }

/* Into a pipe. */

ssize_t splice_to_pipe(pipe_info *pipe, splice_spd *spd)
{
	// The count is saved because the loop decrements spd->nr_pages, while the release at the end
	// needs the original number.
	unsigned spd_pages = spd->nr_pages;
	ssize_t ret = 0;
	bool do_wakeup = false;
	int page_nr = 0;

	pipe_lock(pipe);
	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, get_current(), 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (pipe->nrbufs < pipe->buffers) {
			// The first free slot of the ring. The mask needs buffers to be a power of two: with
			// 16 slots, curbuf 14 and nrbufs 3, the slot is 17 & 15 = 1.
			pipe_buffer *buf = pipe->bufs + ((pipe->curbuf + pipe->nrbufs) & (pipe->buffers - 1));
			buf->pg = spd->pages[page_nr];
			buf->offset = spd->partial[page_nr].offset;
			buf->len = spd->partial[page_nr].len;
			buf->private_ = spd->partial[page_nr].private_;
			buf->ops = spd->ops;
			buf->flags = spd->flags & SPLICE_F_GIFT ? PIPE_BUF_FLAG_GIFT : 0;
			pipe->nrbufs++;
			page_nr++;
			ret += buf->len;
			if (pipe->inode)
				do_wakeup = true;
			if (!--spd->nr_pages)
				break;
			// A ring that fills after some progress ends the call with a short count; waiting
			// happens only when the ring is already full on entry.
			if (pipe->nrbufs < pipe->buffers)
				continue;
			break;
		}
		if (int err = pipe_wait_for_room(pipe, spd->flags & SPLICE_F_NONBLOCK, &do_wakeup)) {
			if (!ret)
				ret = err;
			break;
		}
	}
	pipe_unlock(pipe);
	// Readers are woken after the unlock, so they do not wake only to block on the pipe lock.
	if (do_wakeup)
		wakeup_pipe_readers(pipe);
	// Pages that did not get into the pipe still carry the caller's references, and they are
	// dropped here on success and on error alike. The caller must not release them again.
	while (page_nr < (int)spd_pages)
		spd->spd_release(spd, page_nr++);
	return ret;
}

// Replaces the caller's default-sized arrays when the pipe has more slots than they hold. After a
// failure both allocations are gone and splice_shrink_spd must not be called.
int splice_grow_spd(const pipe_info *pipe, splice_spd *spd)
{
	unsigned buffers = pipe->buffers;
	spd->nr_pages_max = buffers;
	if (buffers <= PIPE_DEF_BUFFERS)
		return 0;
	spd->pages = static_cast<page **>(kmalloc(buffers * sizeof(page *), GFP_KERNEL));
	spd->partial = static_cast<partial_page *>(kmalloc(buffers * sizeof(partial_page), GFP_KERNEL));
	if (spd->pages && spd->partial)
		return 0;
	kfree(spd->pages);
	kfree(spd->partial);
	return -ENOMEM;
}

void splice_shrink_spd(splice_spd *spd)
{
	// The test uses the size recorded by splice_grow_spd and not the pipe's present one, so it
	// matches what was allocated even if the pipe is resized in between.
	if (spd->nr_pages_max <= PIPE_DEF_BUFFERS)
		return;
	kfree(spd->pages);
	kfree(spd->partial);
}

/* A set on the caller's stack of the default size. */
struct stack_spd {
	page *pages[PIPE_DEF_BUFFERS];
	partial_page partial[PIPE_DEF_BUFFERS];
	splice_spd spd;
	// The spd points into this very object, so a stack_spd must not be copied or moved while in
	// use.
	stack_spd(unsigned flags, const pipe_buf_operations *ops)
		: spd{ pages, partial, 0, PIPE_DEF_BUFFERS, flags, ops, spd_release_page }
	{
	}
};

// Works in two passes: the first collects a reference to each page of the range, adding missing
// ones to the cache; the second starts reads and trims to the file size. The pipe may receive
// pages still being read, since the confirm operation waits for them. Returns the bytes queued, 0
// or a negative error.
static ssize_t __generic_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	address_space *mapping = in->f_mapping;
	stack_spd s(flags, &page_cache_pipe_buf_ops);
	splice_spd *spd = &s.spd;
	if (splice_grow_spd(pipe, spd))
		return -ENOMEM;

	pgoff_t index = *ppos >> PAGE_SHIFT;
	unsigned loff = *ppos & (SPLICE_PAGE - 1);
	// The offset in the first page counts too: position 5000 and length 8000 give loff 904 and
	// three pages, carrying 3192, 4096 and 712 bytes.
	unsigned req_pages = (len + loff + SPLICE_PAGE - 1) >> PAGE_SHIFT;
	unsigned nr_pages = min_u(req_pages, spd->nr_pages_max);

	// Takes the unbroken run of cached pages from index on; the loop below fills the rest one at a
	// time.
	spd->nr_pages = find_get_pages_contig(mapping, index, nr_pages, spd->pages);
	index += spd->nr_pages;
	if (spd->nr_pages < (int)nr_pages)
		page_cache_sync_readahead(mapping, &in->f_ra, in, index, req_pages - spd->nr_pages);

	int error = 0;
	while (spd->nr_pages < (int)nr_pages) {
		page *pg = find_get_page(mapping, index);
		if (!pg) {
			pg = page_cache_alloc_cold(mapping);
			if (!pg)
				break;
			error = add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL);
			if (unlikely(error)) {
				page_cache_release(pg);
				// Someone else added this page first, so the lookup is repeated and finds theirs.
				if (error == -EEXIST)
					continue;
				break;
			}
			// The page comes locked from being added to the cache, and the second pass locks it
			// again before reading.
			unlock_page(pg);
		}
		spd->pages[spd->nr_pages++] = pg;
		index++;
	}

	/* Now make each page valid, up to the inode's size. */
	index = *ppos >> PAGE_SHIFT;
	unsigned page_nr = 0;
	while (page_nr < nr_pages && len) {
		page *pg = spd->pages[page_nr];
		if ((int)page_nr >= spd->nr_pages)
			break;
		unsigned this_len = min_u(len, SPLICE_PAGE - loff);
		if (PageReadahead(pg))
			page_cache_async_readahead(mapping, &in->f_ra, in, pg, index, req_pages - page_nr);
		if (!PageUptodate(pg)) {
			lock_page(pg);
			// The page was truncated from the file after it was collected. A fresh one for the
			// same index takes its place, and the old reference is dropped only once the new page
			// is in hand.
			if (!pg->mapping) {
				unlock_page(pg);
				pg = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
				if (!pg) {
					error = -ENOMEM;
					break;
				}
				page_cache_release(spd->pages[page_nr]);
				spd->pages[page_nr] = pg;
			}
			if (PageUptodate(pg)) {
				unlock_page(pg);
			} else {
				// This only starts the read, and the page is unlocked when it completes. The loop
				// does not wait here, which lets several reads run at once.
				error = mapping->a_ops->readpage(in, pg);
				if (unlikely(error)) {
					if (error == AOP_TRUNCATED_PAGE)
						error = 0;
					break;
				}
			}
		}
		// The size is read after the page is brought in, so a truncation in the meantime is
		// noticed and stale bytes past the end are not passed on.
		loff_t isize = i_size_read(mapping->host);
		pgoff_t end_index = (isize - 1) >> PAGE_SHIFT;
		if (unlikely(!isize || index > end_index))
			break;
		if (end_index == index) {
			// Valid bytes in the last page, from 1 to 4096. A size of 10000 gives 1808; a size of
			// 8192 gives 4096 and not 0, thanks to the -1 and +1.
			unsigned plen = ((isize - 1) & (SPLICE_PAGE - 1)) + 1;
			if (plen <= loff)
				break;
			this_len = min_u(this_len, plen - loff);
			// Nothing follows the last page, so len is cut to make the loop stop after it.
			len = this_len;
		}
		spd->partial[page_nr].offset = loff;
		spd->partial[page_nr].len = this_len;
		len -= this_len;
		loff = 0;
		page_nr++;
		index++;
	}

	/* Pages collected but not used go back. */
	for (int i = page_nr; i < spd->nr_pages; i++)
		page_cache_release(spd->pages[i]);
	in->f_ra.last_pos = (loff_t)index << PAGE_SHIFT;
	spd->nr_pages = page_nr;
	// If any page is ready, an error met on a later one is dropped in favour of the transfer; it
	// shows up again when the caller comes back for that page.
	if (spd->nr_pages)
		error = splice_to_pipe(pipe, spd);
	splice_shrink_spd(spd);
	return error;
}

ssize_t generic_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	loff_t isize = i_size_read(in->f_mapping->host);
	if (unlikely(*ppos >= isize))
		return 0;
	// The cut to the file size keeps a large request from collecting pages beyond the end.
	if (unlikely(len > (u64)(isize - *ppos)))
		len = isize - *ppos;
	ssize_t ret = __generic_file_splice_read(in, ppos, pipe, len, flags);
	if (ret > 0) {
		*ppos += ret;
		file_accessed(in);
	}
	return ret;
}

// The fallback for files without splice_read: reads into freshly allocated pages with vfs_readv,
// then gives those pages to the pipe. The data is copied once, but no page cache is needed.
ssize_t default_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	stack_spd s(flags, &default_pipe_buf_ops);
	splice_spd *spd = &s.spd;
	if (splice_grow_spd(pipe, spd))
		return -ENOMEM;
	iovec iov_stack[PIPE_DEF_BUFFERS], *vec = iov_stack;
	ssize_t res = -ENOMEM;
	if (spd->nr_pages_max > PIPE_DEF_BUFFERS) {
		vec = static_cast<iovec *>(kmalloc(spd->nr_pages_max * sizeof(iovec), GFP_KERNEL));
		if (!vec)
			goto shrink;
	}
	{
		unsigned offset = *ppos & (SPLICE_PAGE - 1);
		unsigned nr_pages = min_u((len + offset + SPLICE_PAGE - 1) >> PAGE_SHIFT, spd->nr_pages_max);
		unsigned i;
		for (i = 0; i < nr_pages && i < spd->nr_pages_max && len; i++) {
			page *pg = alloc_page(GFP_USER);
			if (!pg)
				goto err;
			unsigned this_len = min_u(len, SPLICE_PAGE - offset);
			vec[i].iov_base = page_address(pg);
			vec[i].iov_len = this_len;
			spd->pages[i] = pg;
			spd->nr_pages++;
			len -= this_len;
			offset = 0;
		}
		unsigned long old = get_addr_limit();
		// The vector holds kernel addresses, which the user-copy checks would refuse under the
		// normal limit. The old limit must come back before anything else runs, whatever the read
		// returned.
		set_addr_limit(KERNEL_ADDR_LIMIT);
		res = vfs_readv(in, vec, spd->nr_pages, ppos);
		set_addr_limit(old);
		if (res <= 0)
			goto err;
		// Spreads the bytes read over the pages: 5000 bytes over three full pages give 4096, 904
		// and 0, and the third page is freed at once.
		size_t left = res;
		for (i = 0; i < (unsigned)spd->nr_pages; i++) {
			unsigned this_len = min_u(vec[i].iov_len, left);
			spd->partial[i].offset = 0;
			spd->partial[i].len = this_len;
			if (!this_len) {
				__free_page(spd->pages[i]);
				spd->pages[i] = nullptr;
			}
			left -= this_len;
		}
		// Empty pages can only be at the tail, so cutting from the end leaves no gap in the set.
		while (spd->nr_pages && !spd->pages[spd->nr_pages - 1])
			spd->nr_pages--;
		/* *ppos was advanced by the read; step it back to what the pipe took. */
		*ppos -= res;
		res = splice_to_pipe(pipe, spd);
		if (res > 0)
			*ppos += res;
		// splice_to_pipe has taken over or released every page, so the path that frees them has to
		// be skipped.
		goto out;
	}
err:
	for (int i = 0; i < spd->nr_pages; i++)
		__free_page(spd->pages[i]);
out:
	if (vec != iov_stack)
		kfree(vec);
shrink:
	splice_shrink_spd(spd);
	return res;
}

/* -EBADF unless readable; the file's splice_read or the fallback. */
static long do_splice_to(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	if (unlikely(!(in->f_mode & FMODE_READ)))
		return -EBADF;
	int ret = rw_verify_area(READ, in, ppos, len);
	if (unlikely(ret < 0))
		return ret;
	auto splice_read = in->f_op->splice_read ? in->f_op->splice_read : default_file_splice_read;
	return splice_read(in, ppos, pipe, len, flags);
}

/* Out of a pipe. */

static void splice_from_pipe_begin(splice_desc *sd)
{
	sd->num_spliced = 0;
	sd->need_wakeup = false;
}

// Returns 1 when a buffer is ready, 0 when the transfer should end, or a negative error. It runs
// with the pipe locked, and pipe_wait may let others change the pipe, so the conditions are tested
// again after each sleep.
static int splice_from_pipe_next(pipe_info *pipe, splice_desc *sd)
{
	while (!pipe->nrbufs) {
		if (!pipe->writers)
			return 0;
		// With something already moved and no writer blocked, a short count is returned instead of
		// waiting for more.
		if (!pipe->waiting_writers && sd->num_spliced)
			return 0;
		if (sd->flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(get_current()))
			return -ERESTARTSYS;
		// Writers have to hear of the freed slots before this side sleeps, or both sides could
		// wait for each other.
		if (sd->need_wakeup) {
			wakeup_pipe_writers(pipe);
			sd->need_wakeup = false;
		}
		pipe_wait(pipe);
	}
	return 1;
}

// Feeds buffers to the actor until the pipe is empty (1, ask for more), the request is met or the
// actor takes nothing (0), or an error occurs. The actor may take less than sd->len; the rest
// stays in the buffer for the next turn.
static int splice_from_pipe_feed(pipe_info *pipe, splice_desc *sd, splice_actor actor)
{
	while (pipe->nrbufs) {
		pipe_buffer *buf = pipe->bufs + pipe->curbuf;
		// The actor never sees more than is still wanted: with 4096 bytes in the buffer and 1000
		// wanted it gets 1000, and 3096 stay behind at an advanced offset.
		sd->len = min_u(buf->len, sd->total_len);
		int ret = buf->ops->confirm(pipe, buf);
		if (unlikely(ret))
			return ret == -ENODATA ? 0 : ret;
		ret = actor(pipe, buf, sd);
		if (ret <= 0)
			return ret;
		buf->offset += ret;
		buf->len -= ret;
		sd->num_spliced += ret;
		sd->len -= ret;
		sd->pos += ret;
		sd->total_len -= ret;
		if (!buf->len) {
			const pipe_buf_operations *ops = buf->ops;
			// The slot is marked empty before the release, because splice_direct_to_actor takes a
			// non-null ops to mean that a page is still held.
			buf->ops = nullptr;
			ops->release(pipe, buf);
			pipe->curbuf = (pipe->curbuf + 1) & (pipe->buffers - 1);
			pipe->nrbufs--;
			if (pipe->inode)
				sd->need_wakeup = true;
		}
		if (!sd->total_len)
			return 0;
	}
	return 1;
}

static void splice_from_pipe_end(pipe_info *pipe, splice_desc *sd)
{
	if (sd->need_wakeup)
		wakeup_pipe_writers(pipe);
}

ssize_t __splice_from_pipe(pipe_info *pipe, splice_desc *sd, splice_actor actor)
{
	int ret;
	splice_from_pipe_begin(sd);
	do {
		ret = splice_from_pipe_next(pipe, sd);
		if (ret > 0)
			ret = splice_from_pipe_feed(pipe, sd, actor);
	} while (ret > 0);
	splice_from_pipe_end(pipe, sd);
	// Progress wins over an error: the caller gets the bytes moved, and the error only if there
	// were none.
	return sd->num_spliced ? (ssize_t)sd->num_spliced : ret;
}

ssize_t splice_from_pipe(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags,
			 splice_actor actor)
{
	splice_desc sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.filp = out;
	pipe_lock(pipe);
	ssize_t ret = __splice_from_pipe(pipe, &sd, actor);
	pipe_unlock(pipe);
	return ret;
}

/* Into the page cache at sd->pos, at most to the end of that page. */
static int pipe_to_file(pipe_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	file *f = sd->u.filp;
	address_space *mapping = f->f_mapping;
	unsigned offset = sd->pos & (SPLICE_PAGE - 1);
	// A buffer may straddle two pages of the file: at position 4000 with 500 bytes, this call
	// takes 96 and the feed loop calls again for the other 404.
	unsigned this_len = min_u(sd->len, SPLICE_PAGE - offset);
	page *pg;
	void *fsdata;
	int ret = pagecache_write_begin(f, mapping, sd->pos, this_len, AOP_FLAG_UNINTERRUPTIBLE, &pg, &fsdata);
	if (unlikely(ret))
		return ret;
	// When the filesystem handed back the buffer's own page, the data is already in place.
	if (buf->pg != pg) {
		char *src = static_cast<char *>(buf->ops->map(pipe, buf, 1));
		char *dst = static_cast<char *>(page_address(pg));
		memcpy(dst + offset, src + buf->offset, this_len);
		buf->ops->unmap(pipe, buf, src);
	}
	// Its return value, the bytes accepted or an error, is what the feed loop advances by.
	return pagecache_write_end(f, mapping, sd->pos, this_len, this_len, pg, fsdata);
}

// Follows the same steps as __splice_from_pipe, but takes the inode mutex around each feed only.
// Waiting for pipe data happens without it, so a slow writer to the pipe does not block other
// users of the file.
ssize_t generic_file_splice_write(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags)
{
	address_space *mapping = out->f_mapping;
	inode *i = mapping->host;
	splice_desc sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.filp = out;

	sb_start_write(i->i_sb);
	pipe_lock(pipe);
	splice_from_pipe_begin(&sd);
	ssize_t ret;
	do {
		ret = splice_from_pipe_next(pipe, &sd);
		if (ret <= 0)
			break;
		mutex_lock(&i->i_mutex);
		// Done again on every round, since the mutex was dropped while waiting and the mode may
		// have changed.
		ret = file_remove_suid(out);
		if (!ret) {
			ret = file_update_time(out);
			if (!ret)
				ret = splice_from_pipe_feed(pipe, &sd, pipe_to_file);
		}
		mutex_unlock(&i->i_mutex);
	} while (ret > 0);
	splice_from_pipe_end(pipe, &sd);
	pipe_unlock(pipe);
	if (sd.num_spliced)
		ret = sd.num_spliced;
	if (ret > 0) {
		// Files opened for synchronous writing are flushed here. If that fails, the error replaces
		// the count and *ppos stays put, though the pipe data has been consumed.
		int err = generic_write_sync(out, *ppos, ret);
		if (err)
			ret = err;
		else
			*ppos += ret;
		balance_dirty_pages_ratelimited(mapping);
	}
	sb_end_write(i->i_sb);
	return ret;
}

static int write_pipe_buf(pipe_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	char *data = static_cast<char *>(buf->ops->map(pipe, buf, 0));
	// The write advances a copy, because the feed loop moves sd->pos itself by the returned count.
	loff_t tmp = sd->pos;
	int ret = __kernel_write(sd->u.filp, data + buf->offset, sd->len, &tmp);
	buf->ops->unmap(pipe, buf, data);
	return ret;
}

ssize_t default_file_splice_write(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags)
{
	ssize_t ret = splice_from_pipe(pipe, out, ppos, len, flags, write_pipe_buf);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

static int pipe_to_sendpage(pipe_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	file *f = sd->u.filp;
	if (!f->f_op->sendpage)
		return -EINVAL;
	int more = sd->flags & SPLICE_F_MORE ? MSG_MORE : 0;
	// More data follows at once only if this piece does not finish the request and another buffer
	// is already queued.
	if (sd->len < sd->total_len && pipe->nrbufs > 1)
		more |= MSG_SENDPAGE_NOTLAST;
	loff_t pos = sd->pos;
	return f->f_op->sendpage(f, buf->pg, buf->offset, sd->len, &pos, more);
}

ssize_t generic_splice_sendpage(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags)
{
	// Unlike the file writers, this leaves *ppos as it was.
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_sendpage);
}

/* -EBADF unless writable, -EINVAL for O_APPEND; the file's splice_write or the fallback. */
static long do_splice_from(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags)
{
	if (unlikely(!(out->f_mode & FMODE_WRITE)))
		return -EBADF;
	// An explicit position makes no sense when every write goes to the end.
	if (unlikely(out->f_flags & O_APPEND))
		return -EINVAL;
	int ret = rw_verify_area(WRITE, out, ppos, len);
	if (unlikely(ret < 0))
		return ret;
	auto splice_write = out->f_op->splice_write ? out->f_op->splice_write : default_file_splice_write;
	return splice_write(pipe, out, ppos, len, flags);
}

/* File to file. */

ssize_t splice_direct_to_actor(file *in, splice_desc *sd, splice_direct_actor actor)
{
	// Only regular files and block devices qualify, since bytes read but not delivered are thrown
	// away below and must be readable again at their old position.
	auto i_mode = file_inode(in)->i_mode;
	if (unlikely(!S_ISREG(i_mode) && !S_ISBLK(i_mode)))
		return -EINVAL;
	task_struct *me = get_current();
	// The pipe stays with the task for later calls, so every exit has to leave it empty.
	pipe_info *pipe = me->splice_pipe;
	if (unlikely(!pipe)) {
		pipe = alloc_pipe_info(nullptr);
		if (!pipe)
			return -ENOMEM;
		// Without a reader splice_to_pipe would send SIGPIPE and fail with -EPIPE.
		pipe->readers = 1; /* the reading side is always there */
		me->splice_pipe = pipe;
	}

	ssize_t ret = 0;
	size_t bytes = 0, len = sd->total_len;
	// The local copy keeps the nonblocking flag for the reading side.
	unsigned flags = sd->flags;
	sd->flags &= ~SPLICE_F_NONBLOCK; /* the output side always blocks */
	// Each round begins with an empty pipe, because the loop goes on only when the actor took
	// everything that was read.
	while (len) {
		loff_t pos = sd->pos, prev_pos = pos;
		ret = do_splice_to(in, &pos, pipe, len, flags);
		if (unlikely(ret <= 0))
			goto out_release;
		size_t read_len = ret;
		sd->total_len = read_len;
		ret = actor(pipe, sd);
		if (unlikely(ret <= 0)) {
			sd->pos = prev_pos;
			goto out_release;
		}
		bytes += ret;
		len -= ret;
		sd->pos = pos;
		if (ret < (ssize_t)read_len) {
			// The input position follows what was delivered, not what was read: 4096 bytes read
			// from 8192 with 1000 written leave it at 9192.
			sd->pos = prev_pos + ret;
			goto out_release;
		}
	}
done:
	pipe->nrbufs = pipe->curbuf = 0;
	file_accessed(in);
	// Bytes from earlier rounds hide a later error or end of file.
	return bytes ? (ssize_t)bytes : ret;

out_release:
	/* An incomplete transfer: what is left in the pipe goes. */
	for (unsigned i = 0; i < pipe->buffers; i++) {
		pipe_buffer *buf = pipe->bufs + i;
		if (buf->ops) {
			buf->ops->release(pipe, buf);
			buf->ops = nullptr;
		}
	}
	goto done;
}

static int direct_splice_actor(pipe_info *pipe, splice_desc *sd)
{
	file *f = sd->u.filp;
	// The output advances its own file position, while sd->pos follows the input.
	return do_splice_from(pipe, f, &f->f_pos, sd->total_len, sd->flags);
}

long do_splice_direct(file *in, loff_t *ppos, file *out, size_t len, unsigned flags)
{
	splice_desc sd = {};
	sd.len = len;
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.filp = out;
	long ret = splice_direct_to_actor(in, &sd, direct_splice_actor);
	if (ret > 0)
		*ppos = sd.pos;
	return ret;
}

/* Pipe to pipe. */

static int ipipe_prep(pipe_info *pipe, unsigned flags)
{
	// A quick look without the lock. It may be out of date by the time both pipes are locked, so
	// splice_pipe_to_pipe and link_pipe check again.
	if (pipe->nrbufs)
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (!pipe->nrbufs) {
		if (signal_pending(get_current())) {
			ret = -ERESTARTSYS;
			break;
		}
		// No data and no writers is end of file: the result is 0 and the caller finds the pipe
		// empty.
		if (!pipe->writers)
			break;
		// A blocked writer is about to supply data, so even a nonblocking caller waits for it.
		if (!pipe->waiting_writers && (flags & SPLICE_F_NONBLOCK)) {
			ret = -EAGAIN;
			break;
		}
		pipe_wait(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

static int opipe_prep(pipe_info *pipe, unsigned flags)
{
	if (pipe->nrbufs < pipe->buffers)
		return 0;
	int ret = 0;
	pipe_lock(pipe);
	while (pipe->nrbufs >= pipe->buffers) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, get_current(), 0);
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(get_current())) {
			ret = -ERESTARTSYS;
			break;
		}
		// Counted while asleep, so that the reading side knows a writer is waiting and does not
		// settle for a short count.
		pipe->waiting_writers++;
		pipe_wait(pipe);
		pipe->waiting_writers--;
	}
	pipe_unlock(pipe);
	return ret;
}

static pipe_buffer *next_free(pipe_info *pipe) { return pipe->bufs + ((pipe->curbuf + pipe->nrbufs) & (pipe->buffers - 1)); }

// Moves buffers from one ring to the other without copying data. The prep calls sleep with one
// pipe locked at a time; the real work needs both locks and never sleeps under them, so a state
// that changed in between sends it back to retry.
static long splice_pipe_to_pipe(pipe_info *ipipe, pipe_info *opipe, size_t len, unsigned flags)
{
	long ret = 0;
	bool input_wakeup = false;
retry:
	ret = ipipe_prep(ipipe, flags);
	if (ret)
		return ret;
	ret = opipe_prep(opipe, flags);
	if (ret)
		return ret;
	// Both locks are taken through one helper, so that two calls working in opposite directions do
	// not deadlock.
	pipe_double_lock(ipipe, opipe);
	do {
		if (!opipe->readers) {
			send_sig(SIGPIPE, get_current(), 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (!ipipe->nrbufs && !ipipe->writers)
			break;
		if (!ipipe->nrbufs || opipe->nrbufs >= opipe->buffers) {
			// After some progress a short count is returned rather than a wait.
			if (ret)
				break;
			if (flags & SPLICE_F_NONBLOCK) {
				ret = -EAGAIN;
				break;
			}
			pipe_unlock(ipipe);
			pipe_unlock(opipe);
			goto retry;
		}
		pipe_buffer *ibuf = ipipe->bufs + ipipe->curbuf;
		pipe_buffer *obuf = next_free(opipe);
		if (len >= ibuf->len) {
			/* The whole buffer moves. */
			*obuf = *ibuf;
			// The page reference went along with the copy, so the input slot must not release it
			// as well.
			ibuf->ops = nullptr;
			opipe->nrbufs++;
			ipipe->curbuf = (ipipe->curbuf + 1) & (ipipe->buffers - 1);
			ipipe->nrbufs--;
			input_wakeup = true;
		} else {
			/* Only some of it: both share the page. */
			ibuf->ops->get(ipipe, ibuf);
			*obuf = *ibuf;
			// The page now has two users, so neither may take it from the other as a gift.
			obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
			obuf->len = len;
			opipe->nrbufs++;
			// The input keeps the tail: with offset 100, length 500 and 200 wanted, the output
			// gets 100 to 299 and the input goes on at 300 with 300 bytes.
			ibuf->offset += obuf->len;
			ibuf->len -= obuf->len;
		}
		ret += obuf->len;
		len -= obuf->len;
	} while (len);
	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	if (input_wakeup)
		wakeup_pipe_writers(ipipe);
	return ret;
}

// Duplicates input buffers into the output for tee. Nothing is consumed: curbuf and nrbufs of the
// input stay as they are, and each copy takes its own page reference. It does not wait, so the
// result may be short or 0.
static long link_pipe(pipe_info *ipipe, pipe_info *opipe, size_t len, unsigned flags)
{
	long ret = 0;
	pipe_double_lock(ipipe, opipe);
	for (unsigned i = 0;; i++) {
		if (!opipe->readers) {
			send_sig(SIGPIPE, get_current(), 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (i >= ipipe->nrbufs || opipe->nrbufs >= opipe->buffers)
			break;
		pipe_buffer *ibuf = ipipe->bufs + ((ipipe->curbuf + i) & (ipipe->buffers - 1));
		// The reference is taken before the copy exists, so the page cannot go away when one of
		// the pipes releases it.
		ibuf->ops->get(ipipe, ibuf);
		pipe_buffer *obuf = next_free(opipe);
		*obuf = *ibuf;
		obuf->flags &= ~PIPE_BUF_FLAG_GIFT;
		// Only the copy is shortened; the input buffer keeps its full length.
		if (obuf->len > len)
			obuf->len = len;
		opipe->nrbufs++;
		ret += obuf->len;
		len -= obuf->len;
		if (!len)
			break;
	}
	// The input was found empty although a writer is waiting, so more is coming; a 0 here would
	// look like end of file.
	if (!ret && ipipe->waiting_writers && (flags & SPLICE_F_NONBLOCK))
		ret = -EAGAIN;
	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	return ret;
}

/* The system calls. */

/* The offset a caller gave for the file side, or its own position; 0 or -errno. */
static int take_offset(file *f, const loff_t *uoff, unsigned need, loff_t *pos)
{
	if (!uoff) {
		*pos = f->f_pos;
		return 0;
	}
	// A given offset needs a file that supports positioned access.
	if (!(f->f_mode & need))
		return -EINVAL;
	return user_read_block(pos, uoff, sizeof(*pos)) ? -EFAULT : 0;
}

static long put_offset(file *f, loff_t *uoff, loff_t pos, long ret)
{
	// Counterpart of take_offset, also run after a failed transfer, when pos holds whatever the
	// transfer left in it. A failed copy to the user turns even a successful transfer into
	// -EFAULT.
	if (!uoff)
		f->f_pos = pos;
	else if (user_write_block(uoff, &pos, sizeof(pos)))
		ret = -EFAULT;
	return ret;
}

static long do_splice(file *in, loff_t *off_in, file *out, loff_t *off_out, size_t len, unsigned flags)
{
	pipe_info *ipipe = get_pipe_info(in), *opipe = get_pipe_info(out);
	loff_t pos;
	long ret;
	// At least one end has to be a pipe, and a pipe has no position, so an offset for it gives
	// -ESPIPE. Splicing a pipe to itself is refused, as the two ends would share one ring and one
	// lock.
	if (ipipe && opipe) {
		if (off_in || off_out)
			return -ESPIPE;
		if (ipipe == opipe)
			return -EINVAL;
		return splice_pipe_to_pipe(ipipe, opipe, len, flags);
	}
	if (ipipe) {
		if (off_in)
			return -ESPIPE;
		ret = take_offset(out, off_out, FMODE_PWRITE, &pos);
		if (ret)
			return ret;
		ret = do_splice_from(ipipe, out, &pos, len, flags);
		return put_offset(out, off_out, pos, ret);
	}
	if (opipe) {
		if (off_out)
			return -ESPIPE;
		ret = take_offset(in, off_in, FMODE_PREAD, &pos);
		if (ret)
			return ret;
		ret = do_splice_to(in, &pos, opipe, len, flags);
		return put_offset(in, off_in, pos, ret);
	}
	return -EINVAL;
}

/* The two files of splice and tee: -EBADF unless in is readable and out writable. */
template <typename Fn> static long with_ends(int fd_in, int fd_out, Fn fn)
{
	long error = -EBADF;
	int fput_in, fput_out;
	file *in = fget_light(fd_in, &fput_in);
	if (in) {
		if (in->f_mode & FMODE_READ) {
			file *out = fget_light(fd_out, &fput_out);
			if (out) {
				if (out->f_mode & FMODE_WRITE)
					error = fn(in, out);
				fput_light(out, fput_out);
			}
		}
		fput_light(in, fput_in);
	}
	return error;
}

long sys_splice(int fd_in, loff_t *off_in, int fd_out, loff_t *off_out, size_t len, unsigned flags)
{
	if (unlikely(!len))
		return 0;
	return with_ends(fd_in, fd_out, [&](file *in, file *out) { return do_splice(in, off_in, out, off_out, len, flags); });
}

static long do_tee(file *in, file *out, size_t len, unsigned flags)
{
	pipe_info *ipipe = get_pipe_info(in), *opipe = get_pipe_info(out);
	// tee duplicates buffers between rings, so both ends must be pipes, and different ones.
	if (!ipipe || !opipe || ipipe == opipe)
		return -EINVAL;
	long ret = ipipe_prep(ipipe, flags);
	if (!ret) {
		ret = opipe_prep(opipe, flags);
		if (!ret)
			ret = link_pipe(ipipe, opipe, len, flags);
	}
	return ret;
}

long sys_tee(int fdin, int fdout, size_t len, unsigned flags)
{
	if (unlikely(!len))
		return 0;
	return with_ends(fdin, fdout, [&](file *in, file *out) { return do_tee(in, out, len, flags); });
}

/* User memory into a pipe: the pages themselves become buffers. */
static long vmsplice_to_pipe(file *f, const iovec *uiov, unsigned long nr_segs, unsigned flags)
{
	pipe_info *pipe = get_pipe_info(f);
	// The set never leaves this call, but the pages in it do: their pins pass to the pipe and are
	// dropped by the buffer's release.
	stack_spd s(flags, &user_page_pipe_buf_ops);
	splice_spd *spd = &s.spd;
	if (splice_grow_spd(pipe, spd))
		return -ENOMEM;
	int error = 0, buffers = 0;
	while (nr_segs) {
		iovec entry;
		if (user_read_block(&entry, uiov, sizeof(entry))) {
			error = -EFAULT;
			break;
		}
		unsigned long base = (unsigned long)entry.iov_base;
		size_t len = entry.iov_len;
		// An empty segment ends the walk, and segments after it are ignored.
		if (unlikely(!len))
			break;
		if (unlikely(!user_range_ok(entry.iov_base, len))) {
			error = -EFAULT;
			break;
		}
		unsigned off = base & (SPLICE_PAGE - 1);
		/* A gifted page may be stolen whole: it must hold nothing but the segment. */
		if ((flags & SPLICE_F_GIFT) && (off || (len & (SPLICE_PAGE - 1)))) {
			error = -EINVAL;
			break;
		}
		// Pages touched, not len / 4096: an offset of 3840 with 1000 bytes touches two pages,
		// holding 256 and 744.
		int npages = (off + len + SPLICE_PAGE - 1) >> PAGE_SHIFT;
		// Cut to the free places in the arrays, which hold as many pages as the pipe has slots.
		if (npages > (int)spd->nr_pages_max - buffers)
			npages = spd->nr_pages_max - buffers;
		error = get_user_pages_fast(base, npages, 0, spd->pages + buffers);
		if (unlikely(error <= 0))
			break;
		/* npages covers the segment exactly, so every pinned page carries data. */
		for (int i = 0; i < error; i++) {
			unsigned plen = min_u(len, SPLICE_PAGE - off);
			spd->partial[buffers].offset = off;
			spd->partial[buffers].len = plen;
			off = 0;
			len -= plen;
			buffers++;
		}
		// Goes on only if the whole segment was pinned and there is room left. Otherwise the pipe
		// would receive data with a hole in it.
		if (len || error < npages || buffers == (int)spd->nr_pages_max)
			break;
		nr_segs--;
		uiov++;
	}
	long ret;
	// Pages already pinned are sent even if a later segment failed; the error counts only when
	// there are none.
	if (buffers) {
		spd->nr_pages = buffers;
		ret = splice_to_pipe(pipe, spd);
	} else {
		ret = error > 0 ? 0 : error;
	}
	splice_shrink_spd(spd);
	return ret;
}

// Copies one piece and moves the user pointer on for the next. A partly failed copy counts as a
// failure of the whole piece, so the buffer keeps its bytes.
static int pipe_to_user(pipe_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	char *src = static_cast<char *>(buf->ops->map(pipe, buf, 0));
	size_t left = user_write_block(sd->u.userptr, src + buf->offset, sd->len);
	buf->ops->unmap(pipe, buf, src);
	if (left)
		return -EFAULT;
	sd->u.userptr = static_cast<char *>(sd->u.userptr) + sd->len;
	return sd->len;
}

// Copies pipe data out, one __splice_from_pipe run per segment, with the pipe locked throughout so
// that no other reader takes bytes from the middle.
static long vmsplice_to_user(file *f, const iovec *uiov, unsigned long nr_segs, unsigned flags)
{
	pipe_info *pipe = get_pipe_info(f);
	long ret = 0;
	pipe_lock(pipe);
	while (nr_segs) {
		iovec entry;
		if (user_read_block(&entry, uiov, sizeof(entry))) {
			if (!ret)
				ret = -EFAULT;
			break;
		}
		if (unlikely(!entry.iov_len))
			break;
		if (unlikely(!entry.iov_base) || unlikely(!user_range_ok(entry.iov_base, entry.iov_len))) {
			if (!ret)
				ret = -EFAULT;
			break;
		}
		splice_desc sd = {};
		sd.total_len = entry.iov_len;
		sd.flags = flags;
		sd.u.userptr = entry.iov_base;
		ssize_t n = __splice_from_pipe(pipe, &sd, pipe_to_user);
		if (n < 0) {
			if (!ret)
				ret = n;
			break;
		}
		ret += n;
		// The pipe ran dry before the segment was full, so going on would leave a gap in the
		// user's data.
		if ((size_t)n < entry.iov_len)
			break;
		nr_segs--;
		uiov++;
	}
	pipe_unlock(pipe);
	return ret;
}

long sys_vmsplice(int fd, const iovec *iov, unsigned long nr_segs, unsigned flags)
{
	if (unlikely(nr_segs > UIO_MAXIOV))
		return -EINVAL;
	if (unlikely(!nr_segs))
		return 0;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long error = -EBADF;
	// The open mode picks the direction: a writable end takes user pages in, a readable end gives
	// data out. A descriptor that is no pipe gives -EBADF.
	if (get_pipe_info(f)) {
		if (f->f_mode & FMODE_WRITE)
			error = vmsplice_to_pipe(f, iov, nr_segs, flags);
		else if (f->f_mode & FMODE_READ)
			error = vmsplice_to_user(f, iov, nr_segs, flags);
	}
	fput_light(f, fput_needed);
	return error;
}

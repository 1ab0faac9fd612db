/*
 * Relay channels: sub-buffered kernel-to-user buffers, their reading
 * through read, poll, mmap and splice, and the channels' lifetime. The
 * writer takes no lock and never sleeps; readers are woken by the
 * buffer's timer a jiffy after a sub-buffer switch.
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/pipe.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/relay.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>

constexpr size_t U32_LIMIT = 0xffffffffu;

constinit LIST_HEAD(relay_channels);
constinit DEFINE_MUTEX(relay_channels_mutex);

static void kref_get(int *ref) { __atomic_add_fetch(ref, 1, __ATOMIC_RELAXED); }
static bool kref_put(int *ref) { return __atomic_sub_fetch(ref, 1, __ATOMIC_ACQ_REL) == 0; }

static void relay_destroy_channel(rchan *chan) { kfree(chan); }

static void put_channel(rchan *chan)
{
	if (kref_put(&chan->kref))
		relay_destroy_channel(chan);
}

/* Page-pointer arrays over a page come from vmalloc. */
static page **relay_alloc_page_array(unsigned n_pages)
{
	size_t size = n_pages * sizeof(page *);
	if (size > PAGE_SIZE)
		return static_cast<page **>(vzalloc(size));
	return static_cast<page **>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
}

static void relay_free_page_array(page **array, unsigned n_pages)
{
	if (n_pages * sizeof(page *) > PAGE_SIZE)
		vfree(array);
	else
		kfree(array);
}

/* The buffer's pages, each knowing its buffer, mapped in one zeroed range; *size rounded to whole pages. */
static void *relay_alloc_buf(rchan_buf *buf, size_t *size)
{
	*size = (*size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	unsigned n_pages = unsigned(*size >> PAGE_SHIFT);
	buf->page_array = relay_alloc_page_array(n_pages);
	if (!buf->page_array)
		return nullptr;
	unsigned i = 0;
	for (; i < n_pages; i++) {
		buf->page_array[i] = alloc_page(GFP_KERNEL);
		if (!buf->page_array[i])
			break;
		buf->page_array[i]->private_ = reinterpret_cast<unsigned long>(buf);
	}
	if (i == n_pages) {
		void *mem = vmap(buf->page_array, n_pages, VM_MAP, vmalloc_prot());
		if (mem) {
			memset(mem, 0, *size);
			buf->page_count = n_pages;
			return mem;
		}
	}
	while (i--)
		__free_page(buf->page_array[i]);
	relay_free_page_array(buf->page_array, n_pages);
	buf->page_array = nullptr;
	return nullptr;
}

static rchan_buf *relay_create_buf(rchan *chan)
{
	/* The padding array's size must stay within 32 bits. */
	if (chan->n_subbufs > U32_LIMIT / sizeof(size_t))
		return nullptr;
	rchan_buf *buf = static_cast<rchan_buf *>(kmalloc(sizeof(rchan_buf), GFP_KERNEL | __GFP_ZERO));
	if (!buf)
		return nullptr;
	buf->padding = static_cast<size_t *>(kmalloc(chan->n_subbufs * sizeof(size_t), GFP_KERNEL));
	if (buf->padding) {
		buf->start = relay_alloc_buf(buf, &chan->alloc_size);
		if (buf->start) {
			buf->chan = chan;
			kref_get(&chan->kref);
			return buf;
		}
	}
	kfree(buf->padding);
	kfree(buf);
	return nullptr;
}

static void relay_destroy_buf(rchan_buf *buf)
{
	rchan *chan = buf->chan;
	vunmap(buf->start);
	for (unsigned i = 0; i < buf->page_count; i++)
		__free_page(buf->page_array[i]);
	relay_free_page_array(buf->page_array, buf->page_count);
	chan->buf = nullptr;
	kfree(buf->padding);
	kfree(buf);
	put_channel(chan);
}

static int remove_buf_file_default_callback(dentry *) { return -EINVAL; }

/* The last reference: the client removes the file, then the buffer goes. */
static void relay_remove_buf(rchan_buf *buf)
{
	if (buf->chan->cb->remove_buf_file != remove_buf_file_default_callback)
		buf->chan->cb->remove_buf_file(buf->file_entry);
	relay_destroy_buf(buf);
}

static void put_buf(rchan_buf *buf)
{
	if (kref_put(&buf->kref))
		relay_remove_buf(buf);
}

static int relay_buf_empty(rchan_buf *buf) { return buf->subbufs_produced == buf->subbufs_consumed; }

int relay_buf_full(rchan_buf *buf)
{
	size_t ready = buf->subbufs_produced - buf->subbufs_consumed;
	return ready >= buf->chan->n_subbufs;
}

/* Old data is never overwritten: a full buffer refuses the switch. */
static int subbuf_start_default_callback(rchan_buf *buf, void *, void *, size_t)
{
	return relay_buf_full(buf) ? 0 : 1;
}

static void buf_mapped_default_callback(rchan_buf *, file *) {}
static void buf_unmapped_default_callback(rchan_buf *, file *) {}

static dentry *create_buf_file_default_callback(const char *, dentry *, u16, rchan_buf *, int *) { return nullptr; }

static constinit rchan_callbacks default_channel_callbacks = {
	.subbuf_start = subbuf_start_default_callback,
	.buf_mapped = buf_mapped_default_callback,
	.buf_unmapped = buf_unmapped_default_callback,
	.create_buf_file = create_buf_file_default_callback,
	.remove_buf_file = remove_buf_file_default_callback,
};

static void wakeup_readers(unsigned long data)
{
	rchan_buf *buf = reinterpret_cast<rchan_buf *>(data);
	wake_up_interruptible(&buf->read_wait);
}

static void __relay_reset(rchan_buf *buf, bool init)
{
	if (init) {
		init_waitqueue_head(&buf->read_wait);
		buf->kref = 1;
		setup_timer(&buf->timer, wakeup_readers, reinterpret_cast<unsigned long>(buf));
	} else {
		del_timer_sync(&buf->timer);
	}
	buf->subbufs_produced = 0;
	buf->subbufs_consumed = 0;
	buf->bytes_consumed = 0;
	buf->finalized = 0;
	buf->data = buf->start;
	buf->offset = 0;
	for (size_t i = 0; i < buf->chan->n_subbufs; i++)
		buf->padding[i] = 0;
	buf->chan->cb->subbuf_start(buf, buf->data, nullptr, 0);
}

void relay_reset(rchan *chan)
{
	if (!chan)
		return;
	if (chan->is_global && chan->buf) {
		__relay_reset(chan->buf, false);
		return;
	}
	mutex_lock(&relay_channels_mutex);
	if (chan->buf)
		__relay_reset(chan->buf, false);
	mutex_unlock(&relay_channels_mutex);
}

static void __relay_set_buf_dentry(rchan_buf *buf, dentry *file_entry)
{
	buf->file_entry = file_entry;
	i_size_write(file_entry->d_inode, loff_t(buf->early_bytes));
}

static dentry *relay_create_buf_file(rchan *chan, rchan_buf *buf, unsigned cpu)
{
	char *name = static_cast<char *>(kmalloc(RELAY_NAME_LEN + 1, GFP_KERNEL | __GFP_ZERO));
	if (!name)
		return nullptr;
	snprintf(name, RELAY_NAME_LEN, "%s%d", chan->base_filename, int(cpu));
	dentry *d = chan->cb->create_buf_file(name, chan->parent, 0400, buf, &chan->is_global);
	kfree(name);
	return d;
}

/* relay_channels_mutex held. */
static rchan_buf *relay_open_buf(rchan *chan, unsigned cpu)
{
	if (chan->is_global)
		return chan->buf;
	rchan_buf *buf = relay_create_buf(chan);
	if (!buf)
		return nullptr;
	if (chan->has_base_filename) {
		dentry *d = relay_create_buf_file(chan, buf, cpu);
		if (!d) {
			relay_destroy_buf(buf);
			return nullptr;
		}
		__relay_set_buf_dentry(buf, d);
	}
	buf->cpu = cpu;
	__relay_reset(buf, true);
	if (chan->is_global)
		buf->cpu = 0;
	return buf;
}

static void relay_close_buf(rchan_buf *buf)
{
	buf->finalized = 1;
	del_timer_sync(&buf->timer);
	put_buf(buf);
}

static void setup_callbacks(rchan *chan, rchan_callbacks *cb)
{
	if (!cb) {
		chan->cb = &default_channel_callbacks;
		return;
	}
	if (!cb->subbuf_start)
		cb->subbuf_start = subbuf_start_default_callback;
	if (!cb->buf_mapped)
		cb->buf_mapped = buf_mapped_default_callback;
	if (!cb->buf_unmapped)
		cb->buf_unmapped = buf_unmapped_default_callback;
	if (!cb->create_buf_file)
		cb->create_buf_file = create_buf_file_default_callback;
	if (!cb->remove_buf_file)
		cb->remove_buf_file = remove_buf_file_default_callback;
	chan->cb = cb;
}

rchan *relay_open(const char *base_filename, dentry *parent, size_t subbuf_size, size_t n_subbufs,
		  rchan_callbacks *cb, void *private_data)
{
	if (!subbuf_size || !n_subbufs)
		return nullptr;
	/* The product, and its rounding up to whole pages, must fit in 32 bits. */
	if (subbuf_size > U32_LIMIT / n_subbufs || subbuf_size * n_subbufs > U32_LIMIT - (PAGE_SIZE - 1))
		return nullptr;
	rchan *chan = static_cast<rchan *>(kmalloc(sizeof(rchan), GFP_KERNEL | __GFP_ZERO));
	if (!chan)
		return nullptr;
	chan->version = RELAYFS_CHANNEL_VERSION;
	chan->n_subbufs = n_subbufs;
	chan->subbuf_size = subbuf_size;
	chan->alloc_size = (subbuf_size * n_subbufs + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	chan->parent = parent;
	chan->private_data = private_data;
	if (base_filename) {
		chan->has_base_filename = 1;
		strlcpy(chan->base_filename, base_filename, RELAY_NAME_LEN);
	}
	setup_callbacks(chan, cb);
	chan->kref = 1;

	mutex_lock(&relay_channels_mutex);
	chan->buf = relay_open_buf(chan, 0);
	if (!chan->buf) {
		put_channel(chan);
		mutex_unlock(&relay_channels_mutex);
		return nullptr;
	}
	list_add(&chan->list, &relay_channels);
	mutex_unlock(&relay_channels_mutex);
	return chan;
}

int relay_late_setup_files(rchan *chan, const char *base_filename, dentry *parent)
{
	if (!chan || !base_filename)
		return -EINVAL;
	strlcpy(chan->base_filename, base_filename, RELAY_NAME_LEN);
	mutex_lock(&relay_channels_mutex);
	int err = 0;
	if (chan->has_base_filename) {
		err = -EEXIST;
	} else {
		chan->has_base_filename = 1;
		chan->parent = parent;
		if (!chan->buf) {
			WARN_ONCE(1, "CPU has no buffer!\n");
			err = -EINVAL;
		} else {
			dentry *d = relay_create_buf_file(chan, chan->buf, 0);
			if (!d) {
				err = -EINVAL;
			} else {
				guard<irqsave> g;
				__relay_set_buf_dentry(chan->buf, d);
			}
		}
	}
	mutex_unlock(&relay_channels_mutex);
	return err;
}

size_t relay_switch_subbuf(rchan_buf *buf, size_t length)
{
	rchan *chan = buf->chan;
	if (length > chan->subbuf_size) {
		chan->last_toobig = length;
		return 0;
	}
	if (buf->offset != chan->subbuf_size + 1) {
		buf->prev_padding = chan->subbuf_size - buf->offset;
		size_t old_subbuf = buf->subbufs_produced % chan->n_subbufs;
		buf->padding[old_subbuf] = buf->prev_padding;
		buf->subbufs_produced++;
		size_t used = chan->subbuf_size - buf->padding[old_subbuf];
		if (buf->file_entry) {
			inode *i = buf->file_entry->d_inode;
			i_size_write(i, i_size_read(i) + loff_t(used));
		} else {
			buf->early_bytes += used;
		}
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (waitqueue_active(&buf->read_wait))
			mod_timer(&buf->timer, jiffies + 1);
	}
	void *old = buf->data;
	size_t new_subbuf = buf->subbufs_produced % chan->n_subbufs;
	void *next = static_cast<char *>(buf->start) + new_subbuf * chan->subbuf_size;
	buf->offset = 0;
	if (!chan->cb->subbuf_start(buf, next, old, buf->prev_padding)) {
		buf->offset = chan->subbuf_size + 1;
		return 0;
	}
	buf->data = next;
	buf->padding[new_subbuf] = 0;
	if (length + buf->offset > chan->subbuf_size) {
		chan->last_toobig = length;
		return 0;
	}
	return length;
}

void relay_subbufs_consumed(rchan *chan, unsigned cpu, size_t consumed)
{
	if (!chan || cpu != 0 || !chan->buf || consumed > chan->n_subbufs)
		return;
	rchan_buf *buf = chan->buf;
	if (consumed > buf->subbufs_produced - buf->subbufs_consumed)
		buf->subbufs_consumed = buf->subbufs_produced;
	else
		buf->subbufs_consumed += consumed;
}

void relay_close(rchan *chan)
{
	if (!chan)
		return;
	mutex_lock(&relay_channels_mutex);
	if (chan->buf)
		relay_close_buf(chan->buf);
	if (chan->last_toobig)
		printk(KERN_WARNING "relay: one or more items not logged [item size (%Zd) > sub-buffer size (%Zd)]\n",
		       chan->last_toobig, chan->subbuf_size);
	list_del(&chan->list);
	put_channel(chan);
	mutex_unlock(&relay_channels_mutex);
}

void relay_flush(rchan *chan)
{
	if (!chan)
		return;
	if (chan->is_global && chan->buf) {
		relay_switch_subbuf(chan->buf, 0);
		return;
	}
	mutex_lock(&relay_channels_mutex);
	if (chan->buf)
		relay_switch_subbuf(chan->buf, 0);
	mutex_unlock(&relay_channels_mutex);
}

/* Mapping: the area is the buffer's size; a page beyond the buffer is a bus error. */
static int relay_buf_fault(vm_area_struct *vma, vm_fault *vmf)
{
	rchan_buf *buf = static_cast<rchan_buf *>(vma->vm_private_data);
	if (!buf)
		return VM_FAULT_OOM;
	if (vmf->pgoff >= buf->page_count)
		return VM_FAULT_SIGBUS;
	page *pg = vmalloc_to_page(static_cast<char *>(buf->start) + (vmf->pgoff << PAGE_SHIFT));
	if (!pg)
		return VM_FAULT_SIGBUS;
	get_page(pg);
	vmf->page = pg;
	return 0;
}

static void relay_file_mmap_close(vm_area_struct *vma)
{
	rchan_buf *buf = static_cast<rchan_buf *>(vma->vm_private_data);
	buf->chan->cb->buf_unmapped(buf, vma->vm_file);
}

static constinit const vm_operations_struct relay_file_mmap_ops = {
	.close = relay_file_mmap_close,
	.fault = relay_buf_fault,
};

static int relay_file_mmap(file *filp, vm_area_struct *vma)
{
	rchan_buf *buf = static_cast<rchan_buf *>(filp->private_data);
	if (!buf)
		return -EBADF;
	/* Any offset: the fault handler never reaches past the buffer's pages. */
	if (vma->vm_end - vma->vm_start != buf->chan->alloc_size)
		return -EINVAL;
	vma->vm_ops = &relay_file_mmap_ops;
	vma->vm_flags |= VM_DONTEXPAND;
	vma->vm_private_data = buf;
	buf->chan->cb->buf_mapped(buf, filp);
	return 0;
}

static int relay_file_open(inode *i, file *filp)
{
	rchan_buf *buf = static_cast<rchan_buf *>(i->i_private);
	WARN_ON(__atomic_fetch_add(&buf->kref, 1, __ATOMIC_RELAXED) == 0);
	filp->private_data = buf;
	return nonseekable_open(i, filp);
}

static unsigned relay_file_poll(file *filp, poll_table *wait)
{
	rchan_buf *buf = static_cast<rchan_buf *>(filp->private_data);
	if (buf->finalized)
		return POLLERR;
	unsigned mask = 0;
	if (filp->f_mode & FMODE_READ) {
		poll_wait(filp, &buf->read_wait, wait);
		if (!relay_buf_empty(buf))
			mask |= POLLIN | POLLRDNORM;
	}
	return mask;
}

static int relay_file_release(inode *, file *filp)
{
	put_buf(static_cast<rchan_buf *>(filp->private_data));
	return 0;
}

/* Counts bytes_consumed read at read_pos, releasing sub-buffers the reader has finished. */
static void relay_file_read_consume(rchan_buf *buf, size_t read_pos, size_t bytes_consumed)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	if (buf->subbufs_produced == buf->subbufs_consumed && buf->offset == buf->bytes_consumed)
		return;
	if (buf->bytes_consumed + bytes_consumed > subbuf_size) {
		relay_subbufs_consumed(buf->chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
	buf->bytes_consumed += bytes_consumed;
	size_t read_subbuf = read_pos ? read_pos / subbuf_size : buf->subbufs_consumed % n_subbufs;
	if (buf->bytes_consumed + buf->padding[read_subbuf] == subbuf_size) {
		if (read_subbuf == buf->subbufs_produced % n_subbufs && buf->offset == subbuf_size)
			return;
		relay_subbufs_consumed(buf->chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
}

/* Whether there is data at read_pos; a reader the writer lapped moves to the oldest sub-buffer left. */
static bool relay_file_read_avail(rchan_buf *buf, size_t read_pos)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	size_t produced = buf->subbufs_produced;
	relay_file_read_consume(buf, read_pos, 0);
	size_t consumed = buf->subbufs_consumed;
	if (buf->offset > subbuf_size)
		return produced != consumed;
	if (produced - consumed >= n_subbufs) {
		consumed = produced - n_subbufs + 1;
		buf->subbufs_consumed = consumed;
		buf->bytes_consumed = 0;
	}
	produced = (produced % n_subbufs) * subbuf_size + buf->offset;
	consumed = (consumed % n_subbufs) * subbuf_size + buf->bytes_consumed;
	if (consumed > produced)
		produced += n_subbufs * subbuf_size;
	if (consumed == produced)
		return buf->offset == subbuf_size && buf->subbufs_produced > buf->subbufs_consumed;
	return true;
}

/* The bytes readable from read_pos to the end of its sub-buffer's data. */
static size_t relay_file_read_subbuf_avail(size_t read_pos, rchan_buf *buf)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t write_subbuf = size_t(static_cast<char *>(buf->data) - static_cast<char *>(buf->start)) / subbuf_size;
	size_t write_offset = buf->offset > subbuf_size ? subbuf_size : buf->offset;
	size_t read_subbuf = read_pos / subbuf_size;
	size_t read_offset = read_pos % subbuf_size;
	size_t padding = buf->padding[read_subbuf];
	if (read_subbuf == write_subbuf)
		return read_offset + padding < write_offset ? write_offset - (read_offset + padding) : 0;
	return subbuf_size - padding - read_offset;
}

/* Where a read at read_pos starts: the reader's position for 0, never inside padding. */
static size_t relay_file_read_start_pos(size_t read_pos, rchan_buf *buf)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t n_subbufs = buf->chan->n_subbufs;
	if (!read_pos)
		read_pos = (buf->subbufs_consumed % n_subbufs) * subbuf_size + buf->bytes_consumed;
	size_t read_subbuf = read_pos / subbuf_size;
	size_t padding_end = (read_subbuf + 1) * subbuf_size;
	size_t padding_start = padding_end - buf->padding[read_subbuf];
	if (read_pos >= padding_start && read_pos < padding_end)
		read_pos = ((read_subbuf + 1) % n_subbufs) * subbuf_size;
	return read_pos;
}

/* The file position after count bytes read at read_pos: past the padding it reached, wrapped at the end. */
static size_t relay_file_read_end_pos(rchan_buf *buf, size_t read_pos, size_t count)
{
	size_t subbuf_size = buf->chan->subbuf_size;
	size_t read_subbuf = read_pos / subbuf_size;
	size_t end_pos;
	if (read_pos % subbuf_size + count + buf->padding[read_subbuf] == subbuf_size)
		end_pos = (read_subbuf + 1) * subbuf_size;
	else
		end_pos = read_pos + count;
	if (end_pos >= subbuf_size * buf->chan->n_subbufs)
		end_pos = 0;
	return end_pos;
}

/*
 * A file position inside the sub-buffers. Splicing on the same descriptor
 * advances it past the last one; it wraps there as the splice's own does.
 */
static size_t relay_file_pos(rchan_buf *buf, loff_t pos)
{
	u64 p = u64(pos);
	return do_div(p, u32(buf->chan->subbuf_size * buf->chan->n_subbufs));
}

static ssize_t relay_file_read(file *filp, char *buffer, size_t count, loff_t *ppos)
{
	rchan_buf *buf = static_cast<rchan_buf *>(filp->private_data);
	if (!count)
		return 0;
	size_t written = 0;
	inode *i = file_inode(filp);
	mutex_lock(&i->i_mutex);
	do {
		size_t pos = relay_file_pos(buf, *ppos);
		if (!relay_file_read_avail(buf, pos))
			break;
		size_t read_start = relay_file_read_start_pos(pos, buf);
		size_t avail = relay_file_read_subbuf_avail(read_start, buf);
		if (!avail)
			break;
		if (avail > count)
			avail = count;
		if (user_write_block(buffer, static_cast<char *>(buf->start) + read_start, avail))
			break;
		buffer += avail;
		written += avail;
		count -= avail;
		relay_file_read_consume(buf, read_start, avail);
		*ppos = loff_t(relay_file_read_end_pos(buf, read_start, avail));
	} while (count);
	mutex_unlock(&i->i_mutex);
	return ssize_t(written);
}

static void relay_consume_bytes(rchan_buf *rbuf, size_t bytes_consumed)
{
	rbuf->bytes_consumed += bytes_consumed;
	if (rbuf->bytes_consumed >= rbuf->chan->subbuf_size) {
		relay_subbufs_consumed(rbuf->chan, rbuf->cpu, 1);
		rbuf->bytes_consumed %= rbuf->chan->subbuf_size;
	}
}

/*
 * Every page offered to a pipe holds a reference on its buffer, so that
 * closing the file and the channel cannot free the pages a pipe still
 * reads, nor the buffer its release counts into.
 */
static rchan_buf *page_buf(const page *pg) { return reinterpret_cast<rchan_buf *>(pg->private_); }

static void relay_pipe_buf_release(pipe_info *, pipe_buffer *buf)
{
	rchan_buf *rbuf = page_buf(buf->pg);
	relay_consume_bytes(rbuf, buf->private_);
	put_buf(rbuf);
}

/* tee's copy is released as the original is: it holds its own buffer reference. */
static void relay_pipe_buf_get(pipe_info *, pipe_buffer *buf) { kref_get(&page_buf(buf->pg)->kref); }

static constinit const pipe_buf_operations relay_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = relay_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = relay_pipe_buf_get,
};

/* A page the pipe did not take: the pages stay the buffer's, only the reference goes. */
static void relay_page_release(splice_spd *spd, unsigned i) { put_buf(page_buf(spd->pages[i])); }

/* One sub-buffer's data offered to the pipe: the bytes moved (with the padding when its end was reached). */
static ssize_t subbuf_splice_actor(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags,
				   size_t *nonpad_ret)
{
	rchan_buf *rbuf = static_cast<rchan_buf *>(in->private_data);
	size_t subbuf_size = rbuf->chan->subbuf_size;
	/* Positions wrap at the end of the sub-buffers, which may lie short of the pages' end. */
	u64 pos = u64(*ppos);
	size_t read_start = do_div(pos, u32(subbuf_size * rbuf->chan->n_subbufs));
	size_t read_subbuf = read_start / subbuf_size;
	size_t padding = rbuf->padding[read_subbuf];
	size_t subbuf_end = (read_subbuf + 1) * subbuf_size;
	size_t nonpad_end = subbuf_end - padding;
	if (rbuf->subbufs_produced == rbuf->subbufs_consumed)
		return 0;

	page *pages[PIPE_DEF_BUFFERS];
	partial_page partial[PIPE_DEF_BUFFERS];
	splice_spd spd = { pages, partial, 0, PIPE_DEF_BUFFERS, flags, &relay_pipe_buf_ops, relay_page_release };
	if (splice_grow_spd(pipe, &spd))
		return -ENOMEM;
	if (len > subbuf_size - read_start % subbuf_size)
		len = subbuf_size - read_start % subbuf_size;
	unsigned subbuf_pages = unsigned(rbuf->chan->alloc_size >> PAGE_SHIFT);
	unsigned pidx = unsigned(read_start / PAGE_SIZE) % subbuf_pages;
	unsigned poff = unsigned(read_start & (PAGE_SIZE - 1));
	unsigned nr_pages = subbuf_pages < spd.nr_pages_max ? subbuf_pages : spd.nr_pages_max;
	size_t total_len = 0;
	for (; unsigned(spd.nr_pages) < nr_pages; spd.nr_pages++) {
		if (!len)
			break;
		size_t cur_pos = read_start + total_len;
		size_t this_len = len < PAGE_SIZE - poff ? len : PAGE_SIZE - poff;
		size_t priv = this_len;
		spd.pages[spd.nr_pages] = rbuf->page_array[pidx];
		kref_get(&rbuf->kref);
		spd.partial[spd.nr_pages].offset = poff;
		size_t this_end = cur_pos + this_len;
		if (this_end >= nonpad_end) {
			/*
			 * The page releases the rest of the sub-buffer. A start past
			 * the data (an earlier splice moved part of the sub-buffer
			 * then being written, which was finished shorter) offers none.
			 */
			this_len = cur_pos < nonpad_end ? nonpad_end - cur_pos : 0;
			priv = subbuf_end - cur_pos;
		}
		spd.partial[spd.nr_pages].len = unsigned(this_len);
		spd.partial[spd.nr_pages].private_ = priv;
		len -= this_len;
		total_len += this_len;
		poff = 0;
		pidx = (pidx + 1) % subbuf_pages;
		if (this_end >= nonpad_end) {
			spd.nr_pages++;
			break;
		}
	}
	ssize_t ret = 0;
	if (spd.nr_pages) {
		ret = splice_to_pipe(pipe, &spd);
		*nonpad_ret = ret > 0 ? size_t(ret) : 0;
		if (ret >= 0 && size_t(ret) >= total_len && read_start + size_t(ret) >= nonpad_end)
			ret = ssize_t(subbuf_end - read_start);
	}
	splice_shrink_spd(&spd);
	return ret;
}

static ssize_t relay_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	ssize_t ret = 0;
	size_t spliced = 0;
	while (len && !spliced) {
		size_t nonpad_ret = 0;
		ret = subbuf_splice_actor(in, ppos, pipe, len, flags, &nonpad_ret);
		if (ret < 0)
			break;
		if (!ret) {
			if (flags & SPLICE_F_NONBLOCK)
				ret = -EAGAIN;
			break;
		}
		*ppos += ret;
		len = size_t(ret) > len ? 0 : len - size_t(ret);
		spliced += nonpad_ret;
	}
	return spliced ? ssize_t(spliced) : ret;
}

constinit const file_operations relay_file_operations = {
	.llseek = no_llseek,
	.read = relay_file_read,
	.poll = relay_file_poll,
	.mmap = relay_file_mmap,
	.open = relay_file_open,
	.release = relay_file_release,
	.splice_read = relay_file_splice_read,
};

static int __init relay_init() { return 0; }
early_initcall(relay_init, 004);

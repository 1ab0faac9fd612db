/* Relay channels: sub-buffer switching, full buffers, reading without padding, poll, mmap and lifetime. */
#include <qarno/bootmem.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/poll.h>
#include <qarno/pipe.h>
#include <qarno/relay.h>
#include <qarno/splice.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include "tests/ktest/log_text.h"

extern list_head relay_channels;

namespace {

/* The buffer's file as a client's filesystem would make it, with what the callbacks saw. */
struct relay_file {
	inode ino;
	dentry d;
	file f;
	char name[64];
	u16 mode;
	int created, removed, mapped, unmapped;
	bool overwrite; /* subbuf_start accepts every switch */
	int starts;
};
constinit relay_file rf = {};

dentry *create(const char *name, dentry *, u16 mode, rchan_buf *buf, int *)
{
	strlcpy(rf.name, name, sizeof(rf.name));
	rf.mode = mode;
	rf.ino.i_private = buf;
	rf.d.d_inode = &rf.ino;
	rf.created++;
	return &rf.d;
}
int remove(dentry *d)
{
	/* A channel that never had a file is told of none. */
	KT_EXPECT_EQ(d, rf.created ? &rf.d : nullptr);
	rf.removed++;
	return 0;
}
void mapped(rchan_buf *, file *) { rf.mapped++; }
void unmapped(rchan_buf *, file *) { rf.unmapped++; }
int start(rchan_buf *buf, void *, void *, size_t)
{
	rf.starts++;
	return rf.overwrite || !relay_buf_full(buf);
}

struct fresh {
	rchan_callbacks cb = { start, mapped, unmapped, create, remove };
	fresh()
	{
		memset(&rf, 0, sizeof(rf));
		mutex_init(&rf.ino.i_mutex);
	}
};

/* The file opened as a reader; kernel buffers stand for user memory. */
struct reader {
	unsigned long old_limit = get_addr_limit();
	reader()
	{
		set_addr_limit(KERNEL_ADDR_LIMIT);
		rf.f.f_inode = &rf.ino;
		rf.f.f_mode = FMODE_READ;
		KT_EXPECT_EQ(relay_file_operations.open(&rf.ino, &rf.f), 0);
	}
	~reader()
	{
		relay_file_operations.release(&rf.ino, &rf.f);
		set_addr_limit(old_limit);
	}
	ssize_t read(char *out, size_t n) { return relay_file_operations.read(&rf.f, out, n, &rf.f.f_pos); }
};

void fill(rchan *chan, char c, size_t n)
{
	char rec[256];
	memset(rec, c, n);
	relay_write(chan, rec, n);
}

} // namespace

KTEST(relay, open_sizes_and_refusals)
{
	fresh fx;
	rchan *chan = relay_open(nullptr, nullptr, 100, 3, nullptr, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	KT_EXPECT_EQ(chan->version, 7u);
	KT_EXPECT_EQ(chan->alloc_size, 4096u);
	KT_EXPECT_EQ(chan->buf->page_count, 1u);
	KT_EXPECT_EQ(relay_channels.next, &chan->list);
	KT_EXPECT_EQ(chan->buf->data, chan->buf->start);
	relay_close(chan);
	KT_EXPECT_NE(relay_channels.next, &chan->list);

	static const struct {
		size_t subbuf_size, n_subbufs;
	} refused[] = {
		{ 0, 3 }, { 100, 0 }, { 0x10000, 0x10000 }, /* the product overflows */
		{ 0xfffff001, 1 },                          /* fits, but not once rounded to pages */
	};
	for (auto &c : refused)
		KT_EXPECT_NULL(relay_open(nullptr, nullptr, c.subbuf_size, c.n_subbufs, nullptr, nullptr));
	/* A name with the default callbacks: no file is made, so no channel. */
	KT_EXPECT_NULL(relay_open("cpu", nullptr, 100, 3, nullptr, nullptr));

	/* Missing callbacks get the defaults, written into the client's table. */
	rchan_callbacks partial = { .create_buf_file = create };
	chan = relay_open("trace", nullptr, 8192, 2, &partial, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	KT_EXPECT_NOT_NULL(partial.subbuf_start);
	KT_EXPECT_NOT_NULL(partial.buf_mapped);
	KT_EXPECT_NOT_NULL(partial.remove_buf_file);
	KT_EXPECT_STREQ(rf.name, "trace0");
	KT_EXPECT_EQ(rf.mode, 0400);
	KT_EXPECT_EQ(chan->buf->page_count, 4u);
	KT_EXPECT_EQ(relay_late_setup_files(chan, "again", nullptr), -EEXIST);
	relay_close(chan);
	relay_close(nullptr);
}

/* The default start refuses a switch while every sub-buffer is unread: writing stops until the reader frees one. */
KTEST(relay, a_full_buffer_suspends_writing_until_a_sub_buffer_is_consumed)
{
	fresh fx;
	fx.cb.subbuf_start = nullptr;
	rchan *chan = relay_open(nullptr, nullptr, 100, 3, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	rchan_buf *buf = chan->buf;
	fill(chan, 'a', 60);
	KT_EXPECT_EQ(buf->offset, 60u);
	fill(chan, 'b', 60);
	KT_EXPECT_EQ(buf->subbufs_produced, 1u);
	KT_EXPECT_EQ(buf->padding[0], 40u);
	KT_EXPECT_EQ(buf->early_bytes, 60u);
	KT_EXPECT_EQ(buf->offset, 60u);
	KT_EXPECT_EQ(static_cast<char *>(buf->data)[0], 'b');
	fill(chan, 'c', 100);
	fill(chan, 'd', 100);
	KT_EXPECT_EQ(buf->subbufs_produced, 3u);
	KT_EXPECT_EQ(buf->offset, 101u);
	KT_EXPECT_EQ(relay_buf_full(buf), 1);
	KT_EXPECT_EQ(static_cast<char *>(buf->start)[0], 'a'); /* nothing overwritten */
	fill(chan, 'e', 10);
	KT_EXPECT_EQ(buf->subbufs_produced, 3u);
	KT_EXPECT_EQ(static_cast<char *>(buf->start)[0], 'a');

	relay_subbufs_consumed(chan, 0, 4); /* more than there are: ignored */
	KT_EXPECT_EQ(buf->subbufs_consumed, 0u);
	relay_subbufs_consumed(chan, 1, 1); /* no such processor */
	KT_EXPECT_EQ(buf->subbufs_consumed, 0u);
	relay_subbufs_consumed(chan, 0, 1);
	fill(chan, 'f', 10);
	KT_EXPECT_EQ(buf->subbufs_produced, 3u); /* the suspended sub-buffer is not counted again */
	KT_EXPECT_EQ(buf->offset, 10u);
	KT_EXPECT_EQ(static_cast<char *>(buf->start)[0], 'f');

	/* Larger than a sub-buffer: dropped, and told at close. */
	u64 mark = ring_mark();
	fill(chan, 'g', 150);
	KT_EXPECT_EQ(buf->offset, 10u);
	KT_EXPECT_EQ(chan->last_toobig, 150u);
	relay_close(chan);
	KT_EXPECT_TRUE(ring_logged_since(mark,
					 "relay: one or more items not logged [item size (150) > sub-buffer size (100)]\n"));
}

/* Reads skip the padding of finished sub-buffers and continue in the next. */
KTEST(relay, reads_never_return_padding)
{
	fresh fx;
	rchan *chan = relay_open(nullptr, nullptr, 100, 3, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	fill(chan, 'x', 90);
	fill(chan, 'y', 20);
	KT_EXPECT_EQ(chan->buf->early_bytes, 90u);
	KT_ASSERT_EQ(relay_late_setup_files(chan, "late", nullptr), 0);
	KT_EXPECT_STREQ(rf.name, "late0");
	KT_EXPECT_EQ(i_size_read(&rf.ino), 90);
	relay_flush(chan);
	KT_EXPECT_EQ(i_size_read(&rf.ino), 110);
	KT_EXPECT_EQ(relay_late_setup_files(chan, "late", nullptr), -EEXIST);
	{
		reader r;
		static char out[512];
		memset(out, 0, sizeof(out));
		KT_EXPECT_EQ(r.read(out, 50), 50l);
		KT_EXPECT_EQ(r.read(out + 50, 400), 60l);
		char want[110];
		memset(want, 'x', 90);
		memset(want + 90, 'y', 20);
		KT_EXPECT_MEMEQ(out, want, 110);
		KT_EXPECT_EQ(r.read(out, 400), 0l);
		KT_EXPECT_EQ(chan->buf->subbufs_consumed, 2u);
		/* New data in the sub-buffer being written is readable as it comes. */
		fill(chan, 'z', 5);
		KT_EXPECT_EQ(r.read(out, 400), 5l);
		KT_EXPECT_MEMEQ(out, "zzzzz", 5);
		KT_EXPECT_EQ(relay_file_operations.read(&rf.f, out, 0, &rf.f.f_pos), 0l);
	}
	KT_EXPECT_EQ(rf.removed, 0); /* the channel still holds the buffer */
	relay_close(chan);
	KT_EXPECT_EQ(rf.removed, 1);
}

/* Overwriting clients: a reader the writer lapped starts at the oldest sub-buffer still there. */
KTEST(relay, a_lapped_reader_starts_at_the_oldest_surviving_sub_buffer)
{
	fresh fx;
	rf.overwrite = true;
	rchan *chan = relay_open("lap", nullptr, 100, 3, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	for (int i = 0; i < 10; i++)
		fill(chan, char('A' + i), 100);
	KT_EXPECT_EQ(chan->buf->subbufs_produced, 9u);
	reader r;
	static char out[512];
	KT_EXPECT_EQ(r.read(out, sizeof(out)), 300l);
	char want[300];
	memset(want, 'H', 100);
	memset(want + 100, 'I', 100);
	memset(want + 200, 'J', 100);
	KT_EXPECT_MEMEQ(out, want, 300);
	KT_EXPECT_EQ(r.read(out, sizeof(out)), 0l);
	relay_reset(chan);
	KT_EXPECT_EQ(chan->buf->subbufs_produced, 0u);
	KT_EXPECT_EQ(chan->buf->offset, 0u);
	KT_EXPECT_EQ(chan->buf->data, chan->buf->start);
	relay_close(chan);
}

/* Poll reports finished sub-buffers, and an error once closed; the buffer outlives the channel while open. */
KTEST(relay, poll_and_the_buffer_after_close)
{
	fresh fx;
	rchan *chan = relay_open("p", nullptr, 64, 4, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	{
		reader r;
		KT_EXPECT_EQ(relay_file_operations.poll(&rf.f, nullptr), 0u);
		fill(chan, 'q', 10);
		KT_EXPECT_EQ(relay_file_operations.poll(&rf.f, nullptr), 0u);
		relay_flush(chan);
		KT_EXPECT_EQ(relay_file_operations.poll(&rf.f, nullptr), 0x41u);
		relay_close(chan);
		KT_EXPECT_EQ(relay_file_operations.poll(&rf.f, nullptr), unsigned(POLLERR));
		KT_EXPECT_EQ(rf.removed, 0);
		char out[16];
		KT_EXPECT_EQ(r.read(out, sizeof(out)), 10l);
	}
	KT_EXPECT_EQ(rf.removed, 1);
}

/* A mapping is the buffer's size, from any offset, and faults never reach past the buffer. */
KTEST(relay, mmap_takes_exactly_the_buffer)
{
	fresh fx;
	rchan *chan = relay_open("m", nullptr, 4096, 2, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	/* A neighbour in the mapped area, likely placed right after the first buffer's guard page. */
	rchan *next = relay_open(nullptr, nullptr, 4096, 2, nullptr, nullptr);
	KT_ASSERT_NOT_NULL(next);
	reader r;
	vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = vma.vm_start + 4096;
	KT_EXPECT_EQ(relay_file_operations.mmap(&rf.f, &vma), -EINVAL);
	KT_EXPECT_EQ(rf.mapped, 0);
	vma.vm_end = vma.vm_start + 8192;
	/* From an offset too: its last page lies past the buffer. */
	vma.vm_pgoff = 1;
	KT_ASSERT_EQ(relay_file_operations.mmap(&rf.f, &vma), 0);
	KT_EXPECT_EQ(rf.mapped, 1);
	vma.vm_ops->close(&vma);
	vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = vma.vm_start + 8192;
	KT_ASSERT_EQ(relay_file_operations.mmap(&rf.f, &vma), 0);
	KT_EXPECT_EQ(rf.mapped, 2);
	KT_EXPECT_TRUE(vma.vm_flags & VM_DONTEXPAND);
	KT_ASSERT_NOT_NULL(vma.vm_ops);
	for (unsigned long i = 0; i < 2; i++) {
		vm_fault vmf = {};
		vmf.pgoff = i;
		KT_EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), 0);
		KT_EXPECT_EQ(vmf.page, chan->buf->page_array[i]);
		put_page(vmf.page);
	}
	/* Past the end, and where the neighbour's pages lie. */
	unsigned long neighbour = (reinterpret_cast<unsigned long>(next->buf->start) -
				   reinterpret_cast<unsigned long>(chan->buf->start)) >> PAGE_SHIFT;
	for (unsigned long i : (unsigned long[]){ 2, 3, neighbour, neighbour + 1 }) {
		vm_fault vmf = {};
		vmf.pgoff = i;
		KT_EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), VM_FAULT_SIGBUS);
	}
	vma.vm_ops->close(&vma);
	KT_EXPECT_EQ(rf.unmapped, 2);
	relay_close(next);
	relay_close(chan);
}

namespace {
int take_all(pipe_info *, pipe_buffer *, splice_desc *sd) { return int(sd->len); }
}

/* Splicing hands the buffer's pages to a pipe, a sub-buffer at a time; releasing them consumes the sub-buffer. */
KTEST(relay, splice_offers_each_sub_buffer_and_wraps_at_the_last)
{
	fresh fx;
	fx.cb.subbuf_start = nullptr;
	rchan *chan = relay_open("s", nullptr, 100, 3, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	fill(chan, 'a', 100);
	fill(chan, 'b', 70);
	fill(chan, 'c', 100);
	relay_flush(chan);
	KT_EXPECT_EQ(chan->buf->subbufs_produced, 3u);
	reader r;
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_NOT_NULL(pipe);
	pipe->readers = 1;
	loff_t pos = 0;
	static const struct {
		long spliced;
		loff_t pos;
		char c;
	} steps[] = { { 100, 100, 'a' }, { 70, 200, 'b' }, { 100, 300, 'c' } };
	for (auto &s : steps) {
		KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 1000, 0), s.spliced);
		KT_EXPECT_EQ(pos, s.pos);
		KT_ASSERT_EQ(pipe->nrbufs, 1u);
		pipe_buffer *b = &pipe->bufs[pipe->curbuf];
		KT_EXPECT_EQ(b->len, unsigned(s.spliced));
		KT_EXPECT_EQ(b->private_, 100ul); /* the padding goes with the last page */
		KT_EXPECT_EQ(static_cast<char *>(page_address(b->pg))[b->offset], s.c);
		pipe->writers = 1;
		KT_EXPECT_EQ(splice_from_pipe(pipe, nullptr, &pos, 4096, SPLICE_F_NONBLOCK, take_all), s.spliced);
		pos = s.pos;
	}
	KT_EXPECT_EQ(chan->buf->subbufs_consumed, 3u);
	KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 1000, 0), 0l);
	KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 1000, SPLICE_F_NONBLOCK), long(-EAGAIN));

	/* Writing resumes in the first sub-buffer; the position past the last sub-buffer wraps to it. */
	fill(chan, 'd', 50);
	relay_flush(chan);
	KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 1000, 0), 50l);
	KT_EXPECT_EQ(pos, 400);
	KT_ASSERT_EQ(pipe->nrbufs, 1u);
	pipe_buffer *b = &pipe->bufs[pipe->curbuf];
	KT_EXPECT_EQ(b->offset, 0u);
	KT_EXPECT_EQ(static_cast<char *>(page_address(b->pg))[0], 'd');
	KT_EXPECT_EQ(splice_from_pipe(pipe, nullptr, &pos, 4096, SPLICE_F_NONBLOCK, take_all), 50l);
	KT_EXPECT_EQ(chan->buf->subbufs_consumed, 4u);

	/* A read on a descriptor whose position splicing took past the last sub-buffer wraps as splicing does. */
	fill(chan, 'e', 30);
	relay_flush(chan);
	rf.f.f_pos = pos;
	static char out[512];
	KT_EXPECT_EQ(r.read(out, sizeof(out)), 30l);
	KT_EXPECT_MEMEQ(out, "eeeeeeeeeeeeeeeeeeeeeeeeeeeeee", 30);
	KT_EXPECT_EQ(rf.f.f_pos, 200);
	__free_pipe_info(pipe);
	relay_close(chan);
}

/*
 * A splice that moved only part of the sub-buffer being written leaves the
 * position where, once the writer finishes that sub-buffer shorter, only
 * padding lies: the next splice steps over it and offers no bytes.
 */
KTEST(relay, splice_from_inside_the_padding_offers_nothing_and_steps_over_it)
{
	fresh fx;
	fx.cb.subbuf_start = nullptr;
	rchan *chan = relay_open("s", nullptr, 8192, 2, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	rchan_buf *buf = chan->buf;
	reader r;
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_NOT_NULL(pipe);
	pipe->readers = 1;
	pipe->writers = 1;
	pipe->buffers = 2; /* a pipe of two pages */
	fill(chan, 'a', 100);
	relay_flush(chan);
	loff_t pos = 0;
	KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 100000, SPLICE_F_NONBLOCK), 100l);
	KT_EXPECT_EQ(pos, 8192);
	/* The sub-buffer being written is offered whole; one page fits. */
	fill(chan, 'b', 10);
	KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 100000, SPLICE_F_NONBLOCK), 4096l);
	KT_EXPECT_EQ(pos, 12288);
	relay_flush(chan);
	KT_EXPECT_EQ(buf->padding[1], 8182u);
	KT_EXPECT_EQ(splice_from_pipe(pipe, nullptr, &pos, 100000, SPLICE_F_NONBLOCK, take_all), 4196l);
	KT_EXPECT_EQ(buf->subbufs_consumed, 1u);
	KT_EXPECT_EQ(buf->bytes_consumed, 4096u);

	pos = 12288;
	KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 4096, SPLICE_F_NONBLOCK), 4096l);
	KT_EXPECT_EQ(pos, 16384);
	KT_ASSERT_EQ(pipe->nrbufs, 1u);
	KT_EXPECT_EQ(pipe->bufs[pipe->curbuf].len, 0u); /* as after an empty sub-buffer */
	__free_pipe_info(pipe);
	KT_EXPECT_EQ(buf->subbufs_consumed, 2u);
	KT_EXPECT_EQ(buf->bytes_consumed, 0u);
	relay_close(chan);
}

/* Pages a pipe holds keep their buffer alive after the file and the channel are closed, tee's copies too. */
KTEST(relay, pages_in_a_pipe_keep_the_buffer)
{
	fresh fx;
	rchan *chan = relay_open("k", nullptr, 100, 3, &fx.cb, nullptr);
	KT_ASSERT_NOT_NULL(chan);
	fill(chan, 'a', 100);
	relay_flush(chan);
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_NOT_NULL(pipe);
	pipe->readers = 1;
	{
		reader r;
		loff_t pos = 0;
		KT_EXPECT_EQ(relay_file_operations.splice_read(&rf.f, &pos, pipe, 1000, 0), 100l);
	}
	relay_close(chan);
	KT_ASSERT_EQ(rf.removed, 0);
	KT_ASSERT_EQ(pipe->nrbufs, 1u);
	pipe_buffer copy = pipe->bufs[pipe->curbuf];
	copy.ops->get(pipe, &copy); /* as tee takes it */
	__free_pipe_info(pipe);
	KT_ASSERT_EQ(rf.removed, 0);
	KT_EXPECT_EQ(static_cast<char *>(page_address(copy.pg))[copy.offset], 'a');
	copy.ops->release(nullptr, &copy);
	KT_EXPECT_EQ(rf.removed, 1);
}

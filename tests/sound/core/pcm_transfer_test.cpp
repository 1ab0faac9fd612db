/*
 * Reads, writes and the requests of the PCM nodes against the test card,
 * whose ring advances on the virtual clock while a transfer sleeps.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <asm/page.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/sound/info.h>
#include <qarno/sound/timer.h>
#include "tests/sound/core/pcm_card_fixture.h"

using xfert::config;

namespace {

/* The test signal of frames [first, first + count), as the ring must have received it. */
bool record_holds(const qtest_pcm::chip &ch, unsigned long first, unsigned long count)
{
	static s16 want[2 * 4096];
	for (unsigned long done = 0; done < count;) {
		unsigned long n = count - done < 4096 ? count - done : 4096;
		xfert::pattern(want, first + done, n);
		if (memcmp(ch.record + (first + done) * 4, want, n * 4) != 0)
			return false;
		done += n;
	}
	return true;
}

} // namespace

KTEST(snd_pcm_transfer, written_frames_reach_the_ring_in_order)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	auto &cd = o.cd;
	KT_EXPECT_EQ(s.write("abcd", 4), ssize_t(-EBADFD)); /* no configuration yet */
	KT_ASSERT_EQ(s.setup(config{}), 0l);
	KT_EXPECT_EQ(s.write("abcdef", 6), ssize_t(-EINVAL)); /* not whole stereo 16-bit frames */

	/* 10,000 frames, ten times the buffer, in writes of uneven size. */
	static s16 buf[2 * 3000];
	unsigned long done = 0;
	while (done < 10000) {
		unsigned long n = done % 3 ? 3000 : 1337;
		if (n > 10000 - done)
			n = 10000 - done;
		xfert::pattern(buf, done, n);
		KT_ASSERT_EQ(s.write(buf, n * 4), ssize_t(n * 4));
		done += n;
	}
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_RUNNING));
	KT_EXPECT_EQ(cd.chip().played_frames, 10000ul);
	KT_EXPECT_TRUE(record_holds(cd.chip(), 0, 10000));
	/*
	 * The ring went round, a period at a time: the hardware pointer came
	 * within a buffer of the last frame, by period interrupts. A late tick
	 * of a loaded emulator host passes several period ends in one, so
	 * their number is not known.
	 */
	KT_EXPECT_GE(s.runtime()->status->hw_ptr, 10000ul - 1024);
	KT_EXPECT_GE(cd.chip().period_interrupts, 1ul);
	KT_EXPECT_LE(cd.chip().period_interrupts, cd.chip().clock_periods);
}

KTEST(snd_pcm_transfer, underrun_stops_the_stream_and_prepare_recovers)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{});
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	auto &cd = o.cd;
	static s16 buf[2 * 1024];
	xfert::pattern(buf, 0, 1024);
	KT_ASSERT_EQ(s.write(buf, 4096), ssize_t(4096));
	/* Nothing more for 100 ms: the buffer (21 ms) plays out. */
	msleep(100);
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_XRUN));
	xfert::pattern(buf, 1024, 512);
	KT_EXPECT_EQ(s.write(buf, 2048), ssize_t(-EPIPE));
	KT_ASSERT_EQ(s.ioctl(SND_PCM_REQ_PREPARE), 0l);
	KT_EXPECT_EQ(s.write(buf, 2048), ssize_t(2048));
	/* What reached the ring is the whole signal, the xrun notwithstanding. */
	KT_EXPECT_EQ(cd.chip().played_frames, 1536ul);
	KT_EXPECT_TRUE(record_holds(cd.chip(), 0, 1536));
}

KTEST(snd_pcm_transfer, nonblocking_writes_stop_at_a_full_buffer)
{
	/* Never started by the writes: the buffer only fills. */
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{}, 0x7fffffff, O_RDWR | O_NONBLOCK);
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	static s16 buf[2 * 1200];
	xfert::pattern(buf, 0, 1200);
	KT_EXPECT_EQ(s.write(buf, 924 * 4), ssize_t(924 * 4));
	KT_EXPECT_EQ(s.write(buf, 1200 * 4), ssize_t(100 * 4)); /* what fitted */
	KT_EXPECT_EQ(s.write(buf, 4), ssize_t(-EAGAIN));
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_PREPARED));
	KT_EXPECT_EQ(s.write(buf, 0), ssize_t(0));
}

KTEST(snd_pcm_transfer, start_threshold_starts_the_stream)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{}, 512);
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	static s16 buf[2 * 512];
	xfert::pattern(buf, 0, 512);
	KT_EXPECT_EQ(s.write(buf, 511 * 4), ssize_t(511 * 4));
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_PREPARED));
	KT_EXPECT_EQ(s.write(buf, 4), ssize_t(4));
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_RUNNING));
}

KTEST(snd_pcm_transfer, capture_reads_the_cards_tone)
{
	static constexpr struct {
		int format;
		unsigned bytes;
	} formats[] = {{2, 2}, {1, 1}, {32, 3}, {10, 4}};
	for (const auto &fm : formats) {
		config c;
		c.format = fm.format;
		xfert::opened o(SND_PCM_STREAM_CAPTURE, c);
		KT_ASSERT_EQ(o.err, 0l);
		auto &s = o.s;
		static unsigned char buf[2 * 4 * 3000];
		unsigned long frames = 0;
		while (frames < 3000) {
			ssize_t r = s.read(buf + frames * 2 * fm.bytes, 700 * 2 * fm.bytes);
			KT_ASSERT_GT(r, 0l);
			frames += size_t(r) / (2 * fm.bytes);
		}
		bool same = true;
		for (unsigned long f = 0; f < 3000 && same; f++)
			for (unsigned ch = 0; ch < 2; ch++) {
				u16 v = qtest_pcm::qtest_pcm_tone(f, ch);
				const unsigned char *p = buf + (f * 2 + ch) * fm.bytes;
				u16 got = fm.bytes == 1 ? u16((p[0] ^ 0x80) << 8) : u16(p[fm.bytes - 2] | p[fm.bytes - 1] << 8);
				if (fm.bytes == 1)
					v &= 0xff00;
				same = same && got == v;
			}
		KT_EXPECT_TRUE(same);
	}
}

KTEST(snd_pcm_transfer, vectored_transfers_take_one_segment_a_channel)
{
	config c;
	c.access = SND_PCM_ACCESS_RW_NONINTERLEAVED;
	xfert::opened o(SND_PCM_STREAM_CAPTURE, c);
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	static s16 left[512], right[512];
	iovec iov[2] = {{left, sizeof(left)}, {right, sizeof(right)}};
	kiocb iocb = {};
	iocb.ki_filp = s.f;
	KT_EXPECT_EQ(s.f->f_op->aio_read(&iocb, iov, 2, 0), ssize_t(sizeof(left) * 2));
	bool same = true;
	for (unsigned f = 0; f < 512; f++)
		same = same && u16(left[f]) == qtest_pcm::qtest_pcm_tone(f, 0) &&
		       u16(right[f]) == qtest_pcm::qtest_pcm_tone(f, 1);
	KT_EXPECT_TRUE(same);
	KT_EXPECT_EQ(s.f->f_op->aio_read(&iocb, iov, 1, 0), ssize_t(-EINVAL)); /* one segment a channel */

	/* The request form: the result word, an array of channel pointers. */
	void *bufs[2] = {left, nullptr};
	struct {
		long result;
		void **bufs;
		unsigned long frames;
	} xfer = {-1, bufs, 256};
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_READN_FRAMES, &xfer), 0l);
	KT_EXPECT_EQ(xfer.result, 256l);

	xfert::stream p(o.nodes, o.cd, SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_TRUE(p.ok());
	KT_ASSERT_EQ(p.setup(c), 0l);
	static iovec many[200];
	for (auto &v : many)
		v = {left, 4};
	iocb.ki_filp = p.f;
	KT_EXPECT_EQ(p.f->f_op->aio_write(&iocb, many, 200, 0), ssize_t(-EINVAL));
	KT_EXPECT_EQ(p.f->f_op->aio_write(&iocb, many, 2, 0), ssize_t(8));
}

KTEST(snd_pcm_transfer, requests_of_the_other_direction_are_unknown)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{});
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	auto &cd = o.cd;
	struct {
		long result;
		void *buf;
		unsigned long frames;
	} xfer = {0, nullptr, 1};
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_READI_FRAMES, &xfer), long(-ENOTTY));
	KT_EXPECT_EQ(s.ioctl(0x40045530), long(-ENOTTY)); /* another type character */
	int version = 0;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_VERSION, &version), 0l);
	KT_EXPECT_EQ(version, 0x0002000b);
	int type = 2;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_TTSTAMP, &type), long(-EINVAL));
	type = 1;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_TTSTAMP, &type), 0l);
	KT_EXPECT_EQ(s.runtime()->tstamp_type, 1);
	/* A kernel user asking the wrong direction's handler. */
	KT_EXPECT_EQ(snd_pcm_kernel_ioctl(s.substream(), SND_PCM_REQ_VERSION, &version), 0);
	snd_pcm_substream *capture = cd.chip().pcm->streams[SND_PCM_STREAM_CAPTURE].substream;
	KT_EXPECT_EQ(capture->stream, int(SND_PCM_STREAM_CAPTURE));
	snd_pcm_channel_info info = {};
	info.channel = 2;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_CHANNEL_INFO, &info), long(-EINVAL)); /* only 2 channels */
	info.channel = 1;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_CHANNEL_INFO, &info), 0l);
	KT_EXPECT_EQ(info.first, 16u);
	KT_EXPECT_EQ(info.step, 32u);
}

/*
 * Poll by state: avail_min frames of room or data make a node ready in
 * PREPARED, RUNNING and PAUSED; a draining playback is never ready, a
 * draining capture is while frames remain; every other state is ready
 * with an error.
 */
KTEST(snd_pcm_transfer, poll_by_state)
{
	xfert::opened p(SND_PCM_STREAM_PLAYBACK, config{});
	KT_ASSERT_EQ(p.err, 0l);
	xfert::stream c(p.nodes, p.cd, SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.setup(config{}), 0l);
	/* avail_min 256 of a 1024-frame buffer; playback room is 1024 - appl_ptr, capture data is hw_ptr */
	static constexpr struct {
		int state;
		unsigned long playback_appl, capture_hw;
		unsigned playback, capture;
	} cases[] = {
		{SND_PCM_STATE_PREPARED, 700, 300, 4, 65},
		{SND_PCM_STATE_RUNNING, 769, 255, 0, 0},
		{SND_PCM_STATE_PAUSED, 768, 256, 4, 65},
		{SND_PCM_STATE_DRAINING, 0, 1, 0, 65},
		{SND_PCM_STATE_DRAINING, 0, 0, 0, 73},
		{SND_PCM_STATE_SETUP, 0, 300, 12, 73},
		{SND_PCM_STATE_XRUN, 0, 300, 12, 73},
		{SND_PCM_STATE_SUSPENDED, 0, 300, 12, 73},
		{SND_PCM_STATE_DISCONNECTED, 0, 300, 12, 73},
	};
	for (const auto &k : cases) {
		p.s.runtime()->status->state = c.runtime()->status->state = k.state;
		p.s.runtime()->control->appl_ptr = k.playback_appl;
		c.runtime()->status->hw_ptr = k.capture_hw;
		KT_EXPECT_EQ(p.s.f->f_op->poll(p.s.f, nullptr), k.playback);
		KT_EXPECT_EQ(c.f->f_op->poll(c.f, nullptr), k.capture);
	}
	p.s.runtime()->status->state = c.runtime()->status->state = SND_PCM_STATE_SETUP;
}

KTEST(snd_pcm_transfer, forward_and_rewind_by_state)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{});
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	static s16 buf[2 * 600];
	xfert::pattern(buf, 0, 600);
	KT_ASSERT_EQ(s.write(buf, 600 * 4), ssize_t(600 * 4));
	KT_ASSERT_EQ(s.ioctl_value(SND_PCM_REQ_PAUSE, 1), 0l); /* by value */
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_PAUSED));
	snd_pcm_uframes_t appl = s.runtime()->control->appl_ptr;
	unsigned long frames = 100;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_FORWARD, &frames), 0l);
	KT_EXPECT_EQ(frames, 100ul);
	KT_EXPECT_EQ(s.runtime()->control->appl_ptr, appl + 100);
	frames = 100;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_REWIND, &frames), long(-EBADFD));
	KT_EXPECT_EQ(long(frames), long(-EBADFD));
	KT_ASSERT_EQ(s.ioctl_value(SND_PCM_REQ_PAUSE, 0), 0l);
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_RUNNING));
	/* Forward asks for more room than there is: cut to it (324 frames, more once the hardware moved on). */
	frames = 5000;
	appl = s.runtime()->control->appl_ptr;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_FORWARD, &frames), 0l);
	KT_EXPECT_GE(frames, 1024ul - 700);
	KT_EXPECT_LE(frames, 1024ul);
	KT_EXPECT_EQ(s.runtime()->control->appl_ptr, appl + frames);
	frames = 0;
	KT_EXPECT_EQ(s.ioctl(SND_PCM_REQ_REWIND, &frames), 0l);
	KT_EXPECT_EQ(frames, 0ul);
}

KTEST(snd_pcm_transfer, mmap_of_the_records_and_of_read_write_access_is_refused)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = 0x10001000;
	vma.vm_flags = VM_READ | VM_WRITE;
	vma.vm_pgoff = 0x80000000ul >> 12;
	KT_EXPECT_EQ(s.f->f_op->mmap(s.f, &vma), -ENXIO);
	vma.vm_pgoff = 0x81000000ul >> 12;
	KT_EXPECT_EQ(s.f->f_op->mmap(s.f, &vma), -ENXIO);
	vma.vm_pgoff = 0;
	KT_EXPECT_EQ(s.f->f_op->mmap(s.f, &vma), -EBADFD); /* no configuration */
	KT_ASSERT_EQ(s.setup(config{}), 0l);
	KT_EXPECT_EQ(s.f->f_op->mmap(s.f, &vma), -EINVAL); /* read/write access */
	vma.vm_flags = 0;
	KT_EXPECT_EQ(s.f->f_op->mmap(s.f, &vma), -EINVAL);

	xfert::stream c(o.nodes, o.cd, SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_TRUE(c.ok());
	config mc;
	mc.access = SND_PCM_ACCESS_MMAP_INTERLEAVED;
	KT_ASSERT_EQ(c.setup(mc), 0l);
	vma.vm_flags = VM_READ;
	vma.vm_end = vma.vm_start + 0x2000; /* more than the 4096-byte buffer */
	KT_EXPECT_EQ(c.f->f_op->mmap(c.f, &vma), -EINVAL);
	vma.vm_end = vma.vm_start + 0x1000;
	KT_EXPECT_EQ(c.f->f_op->mmap(c.f, &vma), 0);
	KT_EXPECT_EQ(c.substream()->mmap_count, 1);
	KT_EXPECT_EQ(vma.vm_flags & (VM_DONTEXPAND | VM_DONTDUMP), VM_DONTEXPAND | VM_DONTDUMP);
	/* Faults are served from the buffer's own pages, with a reference; past its last page, none. */
	vm_fault vmf = {};
	page *first = virt_to_page(c.runtime()->dma_area);
	int refs = first->_count;
	KT_ASSERT_EQ(vma.vm_ops->fault(&vma, &vmf), 0);
	KT_EXPECT_EQ(vmf.page, first);
	KT_EXPECT_EQ(first->_count, refs + 1);
	put_page(vmf.page);
	vmf = {};
	vmf.pgoff = 1;
	KT_EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), VM_FAULT_SIGBUS);
	KT_EXPECT_NULL(vmf.page);
	vma.vm_ops->close(&vma);
	KT_EXPECT_EQ(c.substream()->mmap_count, 0);
}

KTEST(snd_pcm_transfer, busy_substream_refuses_a_nonblocking_open)
{
	xfert::opened first(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_EQ(first.err, 0l);
	xfert::stream second(first.nodes, first.cd, SND_PCM_STREAM_PLAYBACK, O_RDWR | O_NONBLOCK);
	KT_EXPECT_EQ(PTR_ERR(second.f), long(-EBUSY));
}

namespace {

/* Writes text to a /proc file; the entry takes it when the file is closed. */
void write_proc(const char *path, const char *text)
{
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return;
	loff_t pos = 0;
	vfs_write(f, text, strlen(text), &pos);
	proct::close(f);
}

} // namespace

KTEST(snd_pcm_transfer, prealloc_file_resizes_the_closed_substreams_buffer)
{
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	chardevt::nodes n; /* the tree /proc is mounted in */
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char path[64], max_path[64];
	snprintf(path, sizeof(path), "/proc/asound/card%d/pcm0p/sub0/prealloc", cd.c->number);
	snprintf(max_path, sizeof(max_path), "/proc/asound/card%d/pcm0p/sub0/prealloc_max", cd.c->number);
	snd_pcm_substream *sub = cd.chip().pcm->streams[SND_PCM_STREAM_PLAYBACK].substream;
	KT_EXPECT_STREQ(sndt::proc_text(path), "64\n");
	KT_EXPECT_STREQ(sndt::proc_text(max_path), "256\n");
	KT_EXPECT_EQ(sub->buffer_bytes_max, size_t(65536));

	static constexpr struct {
		const char *write;
		const char *reads;
		size_t limit;
	} cases[] = {
		{"4\n", "64\n", 65536},	    /* below 8 KiB */
		{"512\n", "64\n", 65536},   /* above prealloc_max */
		{"128\n", "128\n", 131072},
		{"0\n", "0\n", ~size_t(0)}, /* no buffer, no limit */
		{"16\n", "16\n", 16384},
	};
	for (const auto &c : cases) {
		write_proc(path, c.write);
		KT_EXPECT_STREQ(sndt::proc_text(path), c.reads);
		KT_EXPECT_EQ(sub->buffer_bytes_max, c.limit);
	}
	/* A count of KiB too large for the byte count is above prealloc_max, not a small size. */
	char huge[32];
	snprintf(huge, sizeof(huge), "%lu\n", static_cast<unsigned long>(~size_t(0) / 1024 + 1));
	write_proc(path, huge);
	KT_EXPECT_STREQ(sndt::proc_text(path), "16\n");
	KT_EXPECT_EQ(sub->buffer_bytes_max, size_t(16384));
	/* Not while the substream is open. */
	xfert::stream s(n, cd, SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_TRUE(s.ok());
	write_proc(path, "32\n");
	KT_EXPECT_STREQ(sndt::proc_text(path), "16\n");
}

namespace {

struct prealloc_writer {
	snd_info_entry *entry;
	int error;
	bool done;
};

/* What closing "prealloc" after writing "128" runs. */
int write_prealloc(void *arg)
{
	auto *w = static_cast<prealloc_writer *>(arg);
	char text[] = "128\n";
	snd_info_buffer b = {text, 0, 4, sizeof(text), 0, 0};
	w->entry->text.write(w->entry, &b);
	w->error = b.error;
	w->done = true;
	do_exit(0);
}

} // namespace

KTEST(snd_pcm_transfer, prealloc_write_waits_out_an_open_and_keeps_its_buffer)
{
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	snd_pcm *pcm = cd.chip().pcm;
	snd_pcm_substream *sub = pcm->streams[SND_PCM_STREAM_PLAYBACK].substream;
	KT_ASSERT_NOT_NULL(sub->proc_prealloc_entry);
	unsigned char *area = sub->dma_buffer.area;
	KT_ASSERT_NOT_NULL(area);

	/* An open under way when the write comes: it must not swap the buffer the open is about to use. */
	static prealloc_writer w;
	w = {sub->proc_prealloc_entry, 0, false};
	mutex_lock(&pcm->open_mutex);
	long pid = kernel_thread(write_prealloc, &w, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	for (int i = 0; i < 100 && !w.done && list_empty(&pcm->open_mutex.wait_list); i++)
		msleep(1);
	snd_pcm_substream *s = nullptr;
	KT_EXPECT_EQ(snd_pcm_attach_substream(pcm, SND_PCM_STREAM_PLAYBACK, nullptr, &s), 0);
	mutex_unlock(&pcm->open_mutex);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(w.error, -EBUSY);
	KT_EXPECT_EQ(sub->dma_buffer.area, area);
	KT_EXPECT_EQ(sub->dma_buffer.bytes, size_t(65536));
	if (s) {
		guard<mutex_held> g(&pcm->open_mutex);
		snd_pcm_detach_substream(s);
		s->ref_count = 0;
	}
}

namespace {

struct opener {
	chardevt::nodes *nodes;
	unsigned minor;
	long err;
	bool done;
};

/* Opens the node blocking and closes it again. */
int blocking_opener(void *arg)
{
	auto *o = static_cast<opener *>(arg);
	file *f = o->nodes->open(unsigned(snd_major), o->minor, O_RDWR);
	o->err = IS_ERR(f) ? PTR_ERR(f) : 0;
	o->done = true;
	if (!IS_ERR(f))
		filp_close(f, nullptr);
	do_exit(0);
}

} // namespace

KTEST(snd_pcm_transfer, blocking_open_waits_for_the_release)
{
	xfert::opened first(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_EQ(first.err, 0l);
	static opener o;
	o = {&first.nodes, first.cd.minor(SND_PCM_STREAM_PLAYBACK), 1, false};
	long pid = kernel_thread(blocking_opener, &o, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	msleep(50);
	KT_EXPECT_FALSE(o.done); /* the only substream is taken */
	chardevt::close(first.s.f);
	first.s.f = static_cast<file *>(ERR_PTR(-EBADF));
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	flush_delayed_fput();
	KT_EXPECT_TRUE(o.done);
	KT_EXPECT_EQ(o.err, 0l);
}

namespace {

unsigned long timer_ticks;

void count_ticks(snd_timer_instance *, unsigned long, unsigned long ticks) { timer_ticks += ticks; }

} // namespace

KTEST(snd_pcm_transfer, pcm_timer_ticks_once_a_period)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{});
	KT_ASSERT_EQ(o.err, 0l);
	snd_pcm *pcm = o.cd.chip().pcm;
	int card = o.cd.c->number;
	char name[32];
	snprintf(name, sizeof(name), "PCM playback %d-0-0", card);
	KT_ASSERT_NOT_NULL(pcm->streams[0].substream->timer);
	KT_EXPECT_STREQ(pcm->streams[0].substream->timer->name, name);
	snprintf(name, sizeof(name), "PCM capture %d-0-1", card);
	KT_ASSERT_NOT_NULL(pcm->streams[1].substream->timer);
	KT_EXPECT_STREQ(pcm->streams[1].substream->timer->name, name);

	snd_timer_id tid = {SND_TIMER_CLASS_PCM, SND_TIMER_SCLASS_NONE, card, 0, 0};
	snd_timer_instance *ti = nullptr;
	KT_ASSERT_EQ(snd_timer_open(&ti, "pcm test", &tid, 0), 0);
	ti->callback = count_ticks;
	ti->flags |= SND_TIMER_IFLG_AUTO; /* reload at each expiry */
	timer_ticks = 0;
	KT_EXPECT_EQ(snd_timer_resolution(ti), 5333333ul); /* 256 frames at 48 kHz */
	KT_EXPECT_GE(snd_timer_start(ti, 1), 0);
	static s16 buf[2 * 4096];
	xfert::pattern(buf, 0, 4096);
	KT_EXPECT_EQ(o.s.write(buf, sizeof(buf)), ssize_t(sizeof(buf)));
	snd_timer_stop(ti);
	snd_timer_close(ti);
	/*
	 * 4096 frames through a 1024-frame ring: some 12 periods played before
	 * the last write fit, and a tick for each period interrupt (the last may
	 * still wait for the timer's tasklet when it stops). A late tick of a
	 * loaded emulator host passes several period ends in one interrupt.
	 */
	KT_EXPECT_GE(o.cd.chip().clock_periods, 10ul);
	KT_EXPECT_LE(o.cd.chip().period_interrupts, o.cd.chip().clock_periods);
	KT_EXPECT_GE(timer_ticks, 1ul);
	KT_EXPECT_LE(timer_ticks, o.cd.chip().period_interrupts);
	KT_EXPECT_GE(timer_ticks + 1, o.cd.chip().period_interrupts);
}

KTEST(snd_pcm_transfer, draining_capture_is_read_out_then_set_up)
{
	xfert::opened o(SND_PCM_STREAM_CAPTURE, config{});
	KT_ASSERT_EQ(o.err, 0l);
	auto &s = o.s;
	static s16 buf[2 * 1024];
	KT_ASSERT_EQ(s.read(buf, 256 * 4), ssize_t(256 * 4)); /* starts the stream */
	/*
	 * Some 144 frames more. A busy wait: a sleep on a loaded emulator
	 * host may end a whole ring later, which overruns it.
	 */
	mdelay(3);
	KT_ASSERT_EQ(s.ioctl(SND_PCM_REQ_DRAIN), 0l);
	KT_ASSERT_EQ(s.state(), int(SND_PCM_STATE_DRAINING));
	snd_pcm_uframes_t left = snd_pcm_capture_avail(s.runtime());
	KT_EXPECT_GT(left, 0ul);
	/* What was captured comes out; then the stream is set up again and the read ends. */
	KT_EXPECT_EQ(s.read(buf, sizeof(buf)), ssize_t(left * 4));
	KT_EXPECT_EQ(s.state(), int(SND_PCM_STATE_SETUP));
	KT_EXPECT_EQ(s.read(buf, 4), ssize_t(-EBADFD));
}

namespace {

/* The test card's operations with a copy and a hw_params that each wait for the test once. */
struct buffer_race {
	completion entered, go;
	bool hold_copy, hold_hw_params;
	ssize_t written;
	long hw_params_err;
	xfert::stream *s;
};
buffer_race race;

int held_copy(snd_pcm_substream *substream, int, snd_pcm_uframes_t pos, void *buf, snd_pcm_uframes_t count)
{
	if (race.hold_copy) {
		race.hold_copy = false;
		complete(&race.entered);
		wait_for_completion(&race.go);
	}
	snd_pcm_runtime *runtime = substream->runtime;
	return user_read_block(runtime->dma_area + frames_to_bytes(runtime, pos), buf, frames_to_bytes(runtime, count))
		       ? -EFAULT
		       : 0;
}

int held_hw_params(snd_pcm_substream *substream, snd_pcm_hw_params_rec *params)
{
	if (race.hold_hw_params) {
		race.hold_hw_params = false;
		complete(&race.entered);
		wait_for_completion(&race.go);
	}
	return qtest_pcm::pcm_hw_params(substream, params);
}

snd_pcm_ops held_ops;

int race_writer(void *)
{
	static s16 frames[2 * 256];
	xfert::pattern(frames, 0, 256);
	race.written = race.s->write(frames, sizeof(frames));
	do_exit(0);
}

int race_hw_params(void *)
{
	race.hw_params_err = race.s->hw_params(config{});
	do_exit(0);
}

} // namespace

/* The buffer stays while a write copies into it, and no write copies while hw_params changes it. */
KTEST(snd_pcm_transfer, buffer_changes_and_copies_exclude_each_other)
{
	xfert::opened o(SND_PCM_STREAM_PLAYBACK, config{}, 4096 /* stays prepared */);
	KT_ASSERT_EQ(o.err, 0l);
	held_ops = qtest_pcm::ops;
	held_ops.copy = held_copy;
	held_ops.hw_params = held_hw_params;
	o.s.substream()->ops = &held_ops;
	race = {};
	init_completion(&race.entered);
	init_completion(&race.go);
	race.s = &o.s;

	race.hold_copy = true;
	long pid = kernel_thread(race_writer, nullptr, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	wait_for_completion(&race.entered);
	/* The copy runs with the stream lock released: the buffer may not change under it. */
	KT_EXPECT_EQ(o.s.ioctl(SND_PCM_REQ_HW_FREE), long(-EBUSY));
	KT_EXPECT_EQ(o.s.hw_params(config{}), long(-EBUSY));
	KT_EXPECT_NOT_NULL(o.s.runtime()->dma_area);
	complete(&race.go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(race.written, ssize_t(4 * 256));
	KT_EXPECT_EQ(o.s.state(), SND_PCM_STATE_PREPARED);

	race.hold_hw_params = true;
	pid = kernel_thread(race_hw_params, nullptr, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	wait_for_completion(&race.entered);
	static s16 more[2 * 64];
	KT_EXPECT_EQ(o.s.write(more, sizeof(more)), ssize_t(-EBUSY));
	complete(&race.go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(race.hw_params_err, 0l);
	/* Once the change is done, both go through again. */
	KT_EXPECT_EQ(o.s.ioctl(SND_PCM_REQ_PREPARE), 0l);
	KT_EXPECT_EQ(o.s.write(more, sizeof(more)), ssize_t(sizeof(more)));
	KT_EXPECT_EQ(o.s.ioctl(SND_PCM_REQ_DROP), 0l);
	KT_EXPECT_EQ(o.s.ioctl(SND_PCM_REQ_HW_FREE), 0l);
	o.s.substream()->ops = &qtest_pcm::ops;
}

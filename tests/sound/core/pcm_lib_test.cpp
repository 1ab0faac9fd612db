/*
 * The hardware pointer, silence filling, the generic driver ioctl and the
 * PCM timer's resolution, on a bare running substream whose driver
 * position the test sets.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "tests/ktest/log_text.h"

namespace {

snd_pcm_uframes_t driver_pos;

snd_pcm_uframes_t fake_pointer(snd_pcm_substream *) { return driver_pos; }
int fake_trigger(snd_pcm_substream *, int) { return 0; }

/* A running substream of buffer frames in periods of period, at 48 kHz, never stopped by an xrun. */
struct bare_stream {
	snd_pcm_substream s = {};
	snd_pcm_runtime r = {};
	snd_pcm_mmap_status status = {};
	snd_pcm_mmap_control control = {};
	snd_pcm_ops ops = {};
	unsigned char area[4096];

	bare_stream(int stream, snd_pcm_uframes_t buffer, snd_pcm_uframes_t period, snd_pcm_uframes_t boundary)
	{
		ops.pointer = fake_pointer;
		ops.trigger = fake_trigger;
		ops.ioctl = snd_pcm_lib_ioctl;
		s.ops = &ops;
		s.stream = stream;
		s.runtime = &r;
		INIT_LIST_HEAD(&s.self_group.substreams);
		INIT_LIST_HEAD(&s.link_list);
		list_add_tail(&s.link_list, &s.self_group.substreams);
		s.self_group.count = 1;
		s.group = &s.self_group;
		r.status = &status;
		r.control = &control;
		init_waitqueue_head(&r.sleep);
		init_waitqueue_head(&r.tsleep);
		r.buffer_size = buffer;
		r.period_size = period;
		r.periods = unsigned(buffer / period);
		r.boundary = boundary;
		r.rate = 48000;
		r.min_align = 1;
		r.hw_ptr_buffer_jiffies = buffer * 1000 / r.rate;
		r.hw_ptr_jiffies = jiffies;
		r.stop_threshold = boundary;
		r.start_threshold = 1;
		control.avail_min = period;
		status.state = SND_PCM_STATE_RUNNING;
		r.access = SND_PCM_ACCESS_RW_INTERLEAVED;
		r.format = 1; /* U8 */
		r.channels = 1;
		r.frame_bits = r.sample_bits = 8;
		r.dma_area = area;
		r.dma_bytes = buffer;
	}
	/* The driver reports pos, with ago jiffies since the last update. */
	int update(snd_pcm_uframes_t pos, unsigned long ago, bool in_interrupt)
	{
		driver_pos = pos;
		r.hw_ptr_jiffies = jiffies - ago;
		unsigned long flags = snd_pcm_stream_lock_irqsave(&s);
		int err = snd_pcm_update_hw_ptr0(&s, in_interrupt);
		snd_pcm_stream_unlock_irqrestore(&s, flags);
		return err;
	}
};

} // namespace

KTEST(snd_pcm_lib, late_period_interrupt_counts_a_lap)
{
	/* 1024 frames in periods of 256: half a buffer is 10 jiffies. */
	static constexpr struct {
		bool in_interrupt;
		unsigned long ago;
		snd_pcm_uframes_t hw_ptr, base, interrupt;
	} cases[] = {
		{true, 20, 1024 + 384, 1024, 1024 + 256}, /* short of the next period, late: a whole lap went by */
		{true, 5, 384, 0, 256},			   /* on time: the same lap */
		{false, 20, 384, 0, 256},		   /* outside an interrupt the time says nothing */
	};
	for (const auto &c : cases) {
		bare_stream b(SND_PCM_STREAM_CAPTURE, 1024, 256, 0x40000000);
		b.status.hw_ptr = 256;
		b.r.hw_ptr_interrupt = 256;
		KT_EXPECT_EQ(b.update(384, c.ago, c.in_interrupt), 0);
		KT_EXPECT_EQ(b.status.hw_ptr, c.hw_ptr);
		KT_EXPECT_EQ(b.r.hw_ptr_base, c.base);
		KT_EXPECT_EQ(b.r.hw_ptr_interrupt, c.interrupt);
		KT_EXPECT_EQ(b.r.hw_ptr_jiffies, jiffies);
	}
}

KTEST(snd_pcm_lib, position_at_buffer_end_is_the_next_lap)
{
	bare_stream b(SND_PCM_STREAM_CAPTURE, 1024, 256, 0x40000000);
	b.status.hw_ptr = 100;
	KT_EXPECT_EQ(b.update(1024, 1, false), 0);
	KT_EXPECT_EQ(b.status.hw_ptr, 1024ul);
	/* Positions are aligned down to min_align. */
	b.r.min_align = 4;
	KT_EXPECT_EQ(b.update(7, 1, false), 0);
	KT_EXPECT_EQ(b.status.hw_ptr, 1024ul + 4);
}

KTEST(snd_pcm_lib, ring_base_wraps_at_boundary)
{
	/* boundary = 4 x buffer: after four laps the base is 0 again and the wrap total grew by boundary. */
	bare_stream b(SND_PCM_STREAM_CAPTURE, 1024, 512, 4096);
	for (int lap = 0; lap < 4; lap++) {
		KT_EXPECT_EQ(b.update(512, 1, false), 0);
		KT_EXPECT_EQ(b.status.hw_ptr, snd_pcm_uframes_t(lap * 1024 + 512));
		b.control.appl_ptr = b.status.hw_ptr; /* the reader keeps up */
		KT_EXPECT_EQ(b.update(0, 1, false), 0);
		b.control.appl_ptr = b.status.hw_ptr;
	}
	KT_EXPECT_EQ(b.status.hw_ptr, 0ul);
	KT_EXPECT_EQ(b.r.hw_ptr_base, 0ul);
	KT_EXPECT_EQ(b.r.hw_ptr_wrap, 4096ull);
	KT_EXPECT_EQ(b.r.avail_max, 512ul);
}

KTEST(snd_pcm_lib, driver_xrun_marker_stops_the_stream)
{
	bare_stream b(SND_PCM_STREAM_CAPTURE, 1024, 256, 0x40000000);
	b.status.hw_ptr = 300;
	KT_EXPECT_EQ(b.update(SND_PCM_POS_XRUN, 1, false), -EPIPE);
	KT_EXPECT_EQ(b.status.state, int(SND_PCM_STATE_XRUN));
	KT_EXPECT_EQ(b.status.hw_ptr, 300ul);
}

KTEST(snd_pcm_lib, avail_reaching_stop_threshold_is_an_xrun)
{
	bare_stream b(SND_PCM_STREAM_PLAYBACK, 1024, 256, 0x40000000);
	b.r.stop_threshold = 1024;
	b.control.appl_ptr = 1024; /* a full buffer */
	KT_EXPECT_EQ(b.update(512, 1, false), 0);
	KT_EXPECT_EQ(b.status.state, int(SND_PCM_STATE_RUNNING));
	KT_EXPECT_EQ(b.update(0, 1, false), -EPIPE); /* played out: 1024 frames of room */
	KT_EXPECT_EQ(b.status.state, int(SND_PCM_STATE_XRUN));
	KT_EXPECT_EQ(b.status.hw_ptr, 1024ul);
}

KTEST(snd_pcm_lib, whole_buffer_silence_follows_the_hardware_pointer)
{
	bare_stream b(SND_PCM_STREAM_PLAYBACK, 1024, 256, 0x40000000);
	b.r.silence_size = b.r.boundary;
	memset(b.area, 0x11, sizeof(b.area));
	snd_pcm_playback_silence(&b.s, SND_PCM_POS_XRUN); /* nothing to play: the whole buffer */
	for (int i = 0; i < 1024; i++)
		KT_ASSERT_EQ(b.area[i], 0x80);
	KT_EXPECT_EQ(b.r.silence_filled, 1024ul);

	/* The application fills the buffer; what the hardware played becomes silence, the rest stays. */
	memset(b.area, 0x11, 1024);
	b.control.appl_ptr = 1024;
	KT_EXPECT_EQ(b.update(300, 1, false), 0);
	KT_EXPECT_EQ(b.area[299], 0x80);
	KT_EXPECT_EQ(b.area[300], 0x11);
	KT_EXPECT_EQ(b.area[1023], 0x11);

	/* The application refills what was played; the next update silences only what the hardware passed. */
	memset(b.area, 0x22, 300);
	b.control.appl_ptr = 1024 + 300;
	KT_EXPECT_EQ(b.update(900, 1, false), 0);
	KT_EXPECT_EQ(b.area[299], 0x22);
	KT_EXPECT_EQ(b.area[300], 0x80);
	KT_EXPECT_EQ(b.area[899], 0x80);
	KT_EXPECT_EQ(b.area[900], 0x11);

	/* Past the buffer's end: silence in two chunks, up to the new pointer. */
	memset(b.area + 300, 0x33, 600);
	b.control.appl_ptr = 1024 + 900;
	KT_EXPECT_EQ(b.update(200, 1, false), 0); /* 1024 + 200 */
	KT_EXPECT_EQ(b.area[900], 0x80);
	KT_EXPECT_EQ(b.area[1023], 0x80);
	KT_EXPECT_EQ(b.area[0], 0x80);
	KT_EXPECT_EQ(b.area[199], 0x80);
	KT_EXPECT_EQ(b.area[200], 0x22);
	KT_EXPECT_EQ(b.area[300], 0x33);
	KT_EXPECT_EQ(b.area[899], 0x33);
}

KTEST(snd_pcm_lib, threshold_silence_fills_ahead_of_the_application)
{
	bare_stream b(SND_PCM_STREAM_PLAYBACK, 1024, 256, 0x40000000);
	b.r.silence_threshold = 512;
	b.r.silence_size = 256;
	memset(b.area, 0x11, 1024);
	b.control.appl_ptr = 100; /* 100 frames to play */
	b.r.silence_start = 100;
	snd_pcm_playback_silence(&b.s, 0);
	/* noise 100 below the threshold 512: at most silence_size frames after appl_ptr */
	KT_EXPECT_EQ(b.area[99], 0x11);
	KT_EXPECT_EQ(b.area[100], 0x80);
	KT_EXPECT_EQ(b.area[355], 0x80);
	KT_EXPECT_EQ(b.area[356], 0x11);
	KT_EXPECT_EQ(b.r.silence_filled, 256ul);
}

KTEST(snd_pcm_lib, generic_ioctl)
{
	bare_stream b(SND_PCM_STREAM_PLAYBACK, 1024, 256, 0x40000000);
	b.r.format = 2; /* S16_LE */
	b.r.channels = 2;
	b.r.info = SND_PCM_INFO_MMAP;
	b.r.dma_bytes = 65536;
	snd_pcm_channel_info info = {};
	info.channel = 1;
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, SND_PCM_IOCTL1_CHANNEL_INFO, &info), 0);
	KT_EXPECT_EQ(info.offset, 0l);
	KT_EXPECT_EQ(info.first, 16u);
	KT_EXPECT_EQ(info.step, 32u);
	b.r.access = SND_PCM_ACCESS_RW_NONINTERLEAVED;
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, SND_PCM_IOCTL1_CHANNEL_INFO, &info), 0);
	KT_EXPECT_EQ(info.first, 262144u);
	KT_EXPECT_EQ(info.step, 16u);
	b.r.info = 0;
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, SND_PCM_IOCTL1_CHANNEL_INFO, &info), 0);
	KT_EXPECT_EQ(info.offset, -1l);

	/* Reset while running keeps the position within the buffer; stopped, it goes to 0. */
	b.status.hw_ptr = 3000;
	b.r.hw_ptr_base = 2048;
	driver_pos = 952;
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, SND_PCM_IOCTL1_RESET, nullptr), 0);
	KT_EXPECT_EQ(b.status.hw_ptr, 3000ul % 1024);
	b.status.state = SND_PCM_STATE_PREPARED;
	b.r.hw_ptr_wrap = 4096;
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, SND_PCM_IOCTL1_RESET, nullptr), 0);
	KT_EXPECT_EQ(b.status.hw_ptr, 0ul);
	KT_EXPECT_EQ(b.r.hw_ptr_wrap, 0ull);

	/* A FIFO of bytes counts in frames of the record's first format and fewest channels. */
	b.r.hw.fifo_size = 64;
	snd_pcm_hw_params_rec params = {};
	snd_mask_set(hw_param_mask(&params, SND_PCM_HW_PARAM_FORMAT), 2);
	hw_param_interval(&params, SND_PCM_HW_PARAM_CHANNELS)->min = 2;
	hw_param_interval(&params, SND_PCM_HW_PARAM_CHANNELS)->max = 2;
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, SND_PCM_IOCTL1_FIFO_SIZE, &params), 0);
	KT_EXPECT_EQ(params.fifo_size, 2ul);
	KT_EXPECT_EQ(snd_pcm_lib_ioctl(&b.s, 3, nullptr), -ENXIO);
}

KTEST(snd_pcm_lib, timer_resolution_is_a_period_in_nanoseconds)
{
	static constexpr struct {
		unsigned rate;
		snd_pcm_uframes_t period;
		unsigned ns;
	} cases[] = {
		{48000, 1024, 21333333},
		{44100, 1024, 23219952}, /* halved twice to fit 32 bits */
		{44100, 441, 10000000},
		{8000, 160, 20000000},
	};
	for (const auto &c : cases) {
		bare_stream b(SND_PCM_STREAM_PLAYBACK, 4 * c.period, c.period, 0x40000000);
		b.r.rate = c.rate;
		snd_pcm_timer_resolution_change(&b.s);
		KT_EXPECT_EQ(b.r.timer_resolution, c.ns);
	}
	bare_stream b(SND_PCM_STREAM_PLAYBACK, 1024, 256, 0x40000000);
	b.r.rate = 0;
	u64 mark = ring_mark();
	snd_pcm_timer_resolution_change(&b.s);
	KT_EXPECT_EQ(b.r.timer_resolution, ~0u);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len),
				  "pcm timer resolution out of range (rate = 0, period_size = 256)\n"));
}

/*
 * The OSS PCM emulation: the fragment layout against a table of requests,
 * and the test card's /dev/dsp and /dev/audio opened through the VFS: the
 * settings applied to the hardware, the staging of short writes, sync,
 * capture started by poll, the requests' answers and errors, the "oss"
 * files, the registration of the nodes, mapped streams, and transfers and
 * requests of other tasks meeting a reset, a stop, a prepare or a sync.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/mutex.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/pcm_oss.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/sound/oss/oss_fixture.h"

namespace {

/* The test card with one of its OSS PCM nodes open, /proc mounted in the nodes' tree. */
struct dsp {
	chardevt::nodes nodes;
	proct::mounted pm;
	xfert::card cd;
	osst::node n;
	explicit dsp(unsigned flags = O_RDWR, unsigned minor = osst::dsp_minor(0)) : n(nodes, minor, flags) {}
	qtest_pcm::chip &chip() { return cd.chip(); }
	snd_pcm_runtime *runtime(int stream) { return n.substream(stream)->runtime; }
	snd_pcm_oss_runtime *oss(int stream) { return static_cast<snd_pcm_oss_runtime *>(runtime(stream)->oss); }
};

/* Writes text to a file below /proc (taken at close): 0 or the error. */
long write_proc(const char *path, const char *text)
{
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	ssize_t n = vfs_write(f, text, strlen(text), &pos);
	chardevt::close(f);
	return n < 0 ? long(n) : 0;
}

/* The test card's playback space for 8-bit mono (1 byte a frame). */
snd_pcm_oss_layout_request u8_mono()
{
	snd_pcm_oss_layout_request r = {};
	r.buffer_size_max = 262144;
	r.period_size_min = 64;
	r.period_size_max = 131072;
	r.periods_min = 2;
	r.periods_max = 1024;
	r.frame_bytes = 1;
	r.rate = 8000;
	r.channels = 1;
	r.sample_bits = 8;
	return r;
}

} // namespace

KTEST(snd_pcm_oss, fragment_layout_of_requests)
{
	static const struct {
		const char *what;
		void (*set)(snd_pcm_oss_layout_request *r);
		int err;
		size_t period_bytes;
		unsigned periods;
	} cases[] = {
		{ "a second of 44.1 kHz stereo 16-bit, halved once, then by 8",
		  [](snd_pcm_oss_layout_request *r) {
			  r->buffer_size_max = 65536, r->period_size_min = 16, r->period_size_max = 65536;
			  r->frame_bytes = 4, r->rate = 44100, r->channels = 2, r->sample_bits = 16;
		  },
		  0, 16384, 16 },
		{ "8 kHz mono 8-bit: halved to a second, one fragment of it",
		  [](snd_pcm_oss_layout_request *) {}, 0, 4096, 64 },
		{ "shift 11, at most 2", [](snd_pcm_oss_layout_request *r) { r->fragshift = 11, r->maxfrags = 2; }, 0, 2048, 2 },
		{ "shift 4 is 16 bytes where the hardware allows it",
		  [](snd_pcm_oss_layout_request *r) { r->fragshift = 4, r->maxfrags = 2, r->period_size_min = 1; }, 0, 16, 2 },
		{ "shift 4 raised to the smallest period, a power of two",
		  [](snd_pcm_oss_layout_request *r) { r->fragshift = 4, r->maxfrags = 2, r->period_size_min = 100; }, 0, 128,
		  2 },
		{ "shift 18 lowered to half the buffer, then the largest period",
		  [](snd_pcm_oss_layout_request *r) { r->fragshift = 18, r->maxfrags = 2; }, 0, 131072, 2 },
		{ "the program's fragment from the setup file",
		  [](snd_pcm_oss_layout_request *r) { r->setup_period_size = 2048, r->setup_periods = 4; }, 0, 2048, 4 },
		{ "a setup size of 16 counts as none", [](snd_pcm_oss_layout_request *r) { r->setup_period_size = 16; }, 0,
		  4096, 64 },
		{ "subdivision 2", [](snd_pcm_oss_layout_request *r) { r->subdivision = 2; }, 0, 2048, 128 },
		{ "subdivision 16", [](snd_pcm_oss_layout_request *r) { r->subdivision = 16; }, 0, 256, 1024 },
		{ "the mapping bounds the buffer", [](snd_pcm_oss_layout_request *r) { r->mmap_bytes = 8192; }, 0, 4096, 2 },
		{ "more periods than fit halve the fragment",
		  [](snd_pcm_oss_layout_request *r) { r->fragshift = 17, r->periods_min = 8; }, 0, 32768, 8 },
		{ "fragments below 16 bytes are refused",
		  [](snd_pcm_oss_layout_request *r) { r->period_size_max = 8, r->period_size_min = 1; }, -EINVAL, 0, 0 },
		{ "no frame size", [](snd_pcm_oss_layout_request *r) { r->frame_bytes = 0; }, -EINVAL, 0, 0 },
		{ "no sample width", [](snd_pcm_oss_layout_request *r) { r->sample_bits = -1; }, -EINVAL, 0, 0 },
	};
	for (const auto &c : cases) {
		snd_pcm_oss_layout_request r = u8_mono();
		c.set(&r);
		size_t period_bytes = 0;
		unsigned periods = 0;
		int err = snd_pcm_oss_layout(&r, &period_bytes, &periods);
		char got[128], want[128];
		snprintf(got, sizeof(got), "%s: %d, %zu x %u", c.what, err, period_bytes, periods);
		snprintf(want, sizeof(want), "%s: %d, %zu x %u", c.what, c.err, c.period_bytes, c.periods);
		KT_EXPECT_STREQ(got, want);
	}
}

/* The request word takes 16 bits of shift: 2^f of a shift past the word's width is no size. */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, fragment_shift_out_of_range)
{
	static constexpr unsigned shifts[] = { 31, 32, 36, 0xffff };
	for (unsigned shift : shifts) {
		snd_pcm_oss_layout_request r = u8_mono();
		r.fragshift = shift;
		r.maxfrags = 2;
		size_t period_bytes = 0;
		unsigned periods = 0;
		KT_EXPECT_EQ(snd_pcm_oss_layout(&r, &period_bytes, &periods), 0);
		KT_EXPECT_EQ(period_bytes, size_t(131072));
		KT_EXPECT_EQ(periods, 2u);
	}
	/* Through the request: half the card's buffer of 64 KB, its largest period. */
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	int word = 0x00020024;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_FRAGMENT, &word), 0l);
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 32768l);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, settings_reach_the_hardware_and_read_back)
{
	/* /dev/audio: mu-law at 8000 Hz, mono, until applied. */
	{
		dsp t(O_WRONLY, osst::audio_minor(0));
		KT_ASSERT_TRUE(t.n.ok());
		KT_EXPECT_NULL(t.n.substream(SND_PCM_STREAM_CAPTURE));
		KT_EXPECT_EQ(t.oss(0)->format, AFMT_MU_LAW);
		KT_EXPECT_EQ(t.oss(0)->rate, 8000);
		KT_EXPECT_EQ(t.oss(0)->channels, 1u);
		/* The card has no mu-law: the program is told what it got. */
		KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_FORMAT), long(AFMT_U8));
		KT_EXPECT_EQ(t.runtime(0)->format, 1);
		KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_CAPS), 0x3201l);
	}
	dsp t;
	KT_ASSERT_TRUE(t.n.ok());
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_CAPS), 0x3301l);
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_FORMAT, AFMT_S16_LE), long(AFMT_S16_LE));
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_STEREO, 5), 1l);
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_RATE, 44100), 44100l);
	for (int stream = 0; stream < 2; stream++) {
		KT_EXPECT_EQ(t.runtime(stream)->format, 2);
		KT_EXPECT_EQ(t.runtime(stream)->channels, 2u);
		KT_EXPECT_EQ(t.runtime(stream)->rate, 44100u);
	}
	/* Rates clamped to 1000..192000, then the hardware's nearest multiple. */
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_RATE, 500), 8000l);
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_RATE, 400000), 192000l);
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_CHANNELS, 0), 1l);
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_CHANNELS, 129), long(-EINVAL));
	/* A format the card lacks: 8-bit unsigned. */
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_FORMAT, AFMT_S16_BE), long(AFMT_U8));
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_FORMAT, 0), long(AFMT_U8));
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_FORMAT, 2 * AFMT_S24_PACKED), long(AFMT_U8));
	/* The formats offered are the card's of codes 0-31: there is no converter. */
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_FORMATS), long(AFMT_U8 | AFMT_S16_LE | AFMT_S32_LE));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, fragment_requests_and_their_errors)
{
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	int word = 0x0002000b;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_FRAGMENT, &word), 0l);
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_FRAGMENT, &word), long(-EINVAL));
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SUBDIVIDE, 2), long(-EINVAL));
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SUBDIVIDE, 0), 1l);
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 2048l);
	/* Right after the settings, every fragment is free. */
	oss_buffer_space space = {};
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_GET_OUTPUT_SPACE, &space), 0l);
	KT_EXPECT_EQ(space.fragments, 2);
	KT_EXPECT_EQ(space.fragstotal, 2);
	KT_EXPECT_EQ(space.fragsize, 2048);
	KT_EXPECT_EQ(space.bytes, 4096);
	KT_EXPECT_EQ(t.runtime(0)->period_size, 2048ul);
	KT_EXPECT_EQ(t.runtime(0)->periods, 2u);
	static const struct {
		unsigned cmd;
		long err;
	} errors[] = {
		{ OSS_DSP_GET_INPUT_SPACE, -EINVAL },
		{ OSS_DSP_GET_INPUT_POINTER, -EINVAL },
		{ OSS_DSP_SET_DUPLEX, -EIO },
		{ OSS_DSP_SET_FILTER, -EIO },
		{ OSS_DSP_GET_FILTER, -EIO },
		{ 0x40045099, -EINVAL },
		{ 0x40045101, -EINVAL },
	};
	for (const auto &e : errors) {
		int v[4] = {};
		KT_EXPECT_EQ(t.n.ioctl(e.cmd, v), e.err);
	}
	KT_EXPECT_EQ(t.n.get(OSS_GET_VERSION), 0x30810l);
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_TRIGGER), long(OSS_PCM_ENABLE_OUTPUT));
	/* 'M' requests are the card's mixer's. */
	KT_EXPECT_EQ(t.n.get(OSS_MIXER_REQ_READ_VOLUME + SND_MIXER_OSS_MIC), 0x6464l);
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_GET_OUTPUT_SPACE, nullptr), long(-EFAULT));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, short_writes_are_staged_and_sync_pads_them)
{
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 4096l);
	static unsigned char buf[8192];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = u8(i * 7 + 1);
	KT_EXPECT_EQ(t.n.write(buf, 100), 100l);
	KT_EXPECT_EQ(t.chip().played_frames, 0ul);
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_PREPARED));
	/* The rest of the fragment and one more go out. */
	KT_EXPECT_EQ(t.n.write(buf + 100, 8092), 8092l);
	KT_EXPECT_EQ(t.chip().played_frames, 8192ul);
	KT_EXPECT_MEMEQ(t.chip().record, buf, 8192);
	KT_EXPECT_EQ(t.n.write(buf, 10), 10l);
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_SYNC, nullptr), 0l);
	/* The staged 10 bytes, padded to the fragment with 8-bit silence, played out. */
	KT_EXPECT_EQ(t.chip().played_frames, 8192ul + 4096);
	KT_EXPECT_MEMEQ(t.chip().record + 8192, buf, 10);
	static unsigned char silence[4086];
	memset(silence, 0x80, sizeof(silence));
	KT_EXPECT_MEMEQ(t.chip().record + 8202, silence, sizeof(silence));
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_SETUP));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, reports_of_a_playing_stream_and_the_drain_at_close)
{
	chardevt::nodes nodes;
	proct::mounted pm;
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	{
		osst::node n(nodes, osst::dsp_minor(0), O_WRONLY);
		KT_ASSERT_TRUE(n.ok());
		static unsigned char buf[3 * 4096 + 100];
		memset(buf, 0x40, sizeof(buf));
		KT_ASSERT_EQ(n.write(buf, sizeof(buf)), long(sizeof(buf)));
		snd_pcm_runtime *runtime = n.substream(0)->runtime;
		KT_EXPECT_EQ(runtime->status->state, int(SND_PCM_STATE_RUNNING));
		KT_EXPECT_EQ(runtime->buffer_size, 65536ul);
		/* What is queued, what is free and what the pointer says add up: 100 bytes are staged. */
		int delay = -1;
		KT_EXPECT_EQ(n.req(OSS_DSP_GET_OUTPUT_DELAY, &delay), 0l);
		oss_buffer_space space = {};
		KT_EXPECT_EQ(n.ioctl(OSS_DSP_GET_OUTPUT_SPACE, &space), 0l);
		oss_pointer ptr = {};
		KT_EXPECT_EQ(n.ioctl(OSS_DSP_GET_OUTPUT_POINTER, &ptr), 0l);
		snd_pcm_uframes_t hw = runtime->status->hw_ptr;
		KT_EXPECT_EQ(long(delay), long(3 * 4096 - hw));
		KT_EXPECT_EQ(space.bytes, int(65536 - delay - 100));
		KT_EXPECT_EQ(space.fragments, space.bytes / 4096);
		KT_EXPECT_EQ(space.fragstotal, 16);
		KT_EXPECT_EQ(ptr.bytes, int(3 * 4096 - delay));
		KT_EXPECT_EQ(ptr.blocks, (delay + 100) / 4096);
		KT_EXPECT_EQ(ptr.ptr, int(hw % 65536));
	}
	/* Closing plays the staged bytes out, padded to the fragment. */
	KT_EXPECT_EQ(cd.chip().played_frames, 4ul * 4096);
	static unsigned char silence[4096 - 100];
	memset(silence, 0x80, sizeof(silence));
	KT_EXPECT_MEMEQ(cd.chip().record + 3 * 4096 + 100, silence, sizeof(silence));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, reset_post_and_trigger_drive_the_stream)
{
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	static unsigned char buf[4096];
	memset(buf, 0x11, sizeof(buf));
	/* Trigger off: writes fill the buffer without starting it. */
	int trigger = 0;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	KT_EXPECT_EQ(t.n.write(buf, sizeof(buf)), 4096l);
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_PREPARED));
	/* Post starts what is there. */
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_POST, nullptr), 0l);
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_RUNNING));
	/* Reset drops it and forgets what was staged; the next write prepares again. */
	KT_EXPECT_EQ(t.n.write(buf, 100), 100l);
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_RESET, nullptr), 0l);
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_SETUP));
	KT_EXPECT_EQ(t.oss(0)->buffer_used, size_t(0));
	KT_EXPECT_EQ(t.oss(0)->prepare, 1u);
	unsigned long before = t.chip().played_frames;
	/* Output on with nothing written cannot start, but writes start it again. */
	trigger = OSS_PCM_ENABLE_OUTPUT;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), long(-EPIPE));
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_TRIGGER), long(OSS_PCM_ENABLE_OUTPUT));
	KT_EXPECT_EQ(t.n.write(buf, sizeof(buf)), 4096l);
	KT_EXPECT_EQ(t.chip().played_frames, before + 4096);
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_RUNNING));
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_NONBLOCK, nullptr), 0l);
	KT_EXPECT_TRUE(t.n.f->f_flags & O_NONBLOCK);
}

/*
 * Partial fragments handed over at once, each write whole and in order: a
 * hand-over that takes all that is staged starts the staging buffer over,
 * its pointer with it, be the fragment full or not.
 */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, partial_fragment_staging_pointer)
{
	chardevt::nodes nodes;
	proct::mounted pm;
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	KT_ASSERT_EQ(write_proc("/proc/asound/card0/pcm0p/oss", "ossplayer 0 0 partial-frag\n"), 0l);
	char comm[16];
	memcpy(comm, current->comm, sizeof(comm));
	strlcpy(current->comm, "ossplayer", sizeof(current->comm));
	osst::node n(nodes, osst::dsp_minor(0), O_WRONLY);
	memcpy(current->comm, comm, sizeof(comm));
	KT_ASSERT_TRUE(n.ok());
	static unsigned char buf[600];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = u8(i + 1);
	static const size_t writes[] = { 100, 100, 100, 50, 150, 100 };
	size_t at = 0;
	for (size_t bytes : writes) {
		KT_ASSERT_EQ(n.write(buf + at, bytes), long(bytes));
		at += bytes;
		KT_ASSERT_EQ(cd.chip().played_frames, at);
	}
	KT_EXPECT_EQ(static_cast<snd_pcm_oss_runtime *>(n.substream(0)->runtime->oss)->period_ptr, size_t(0));
	KT_EXPECT_MEMEQ(cd.chip().record, buf, sizeof(buf));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, poll_starts_the_capture_and_reads_get_the_tone)
{
	dsp t(O_RDONLY);
	KT_ASSERT_TRUE(t.n.ok());
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_FORMAT, AFMT_S16_LE), long(AFMT_S16_LE));
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_CHANNELS, 2), 2l);
	KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_RATE, 48000), 48000l);
	KT_EXPECT_EQ(t.oss(1)->trigger, 1u);
	unsigned mask = t.n.poll();
	KT_EXPECT_EQ(mask, unsigned(POLLIN | POLLRDNORM));
	KT_EXPECT_EQ(t.runtime(1)->status->state, int(SND_PCM_STATE_RUNNING));
	static u16 frames[2 * 3000];
	size_t got = 0;
	while (got < sizeof(frames)) {
		ssize_t r = t.n.read(reinterpret_cast<char *>(frames) + got, 1000);
		KT_ASSERT_GT(r, 0l);
		got += size_t(r);
	}
	bool same = true;
	for (unsigned f = 0; f < 3000 && same; f++)
		for (unsigned c = 0; c < 2; c++)
			same = same && frames[f * 2 + c] == qtest_pcm::qtest_pcm_tone(f, c);
	KT_EXPECT_TRUE(same);
	/* Trigger off stops it; reset leaves it to be prepared. */
	int trigger = 0;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	KT_EXPECT_EQ(t.runtime(1)->status->state, int(SND_PCM_STATE_SETUP));
	KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_TRIGGER), 0l);
}

/* An overrun is dropped and the capture prepared and started again by the read that meets it. */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, reads_go_on_after_an_overrun)
{
	dsp t(O_RDONLY);
	KT_ASSERT_TRUE(t.n.ok());
	KT_ASSERT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 4096l);
	static char buf[4096];
	KT_ASSERT_EQ(t.n.read(buf, 1000), 1000l);
	KT_ASSERT_EQ(snd_pcm_xrun(t.n.substream(1)), 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(t.n.read(buf, 4096), 4096l);
	KT_EXPECT_EQ(t.runtime(1)->status->state, int(SND_PCM_STATE_RUNNING));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, setup_lines_and_their_lookup)
{
	chardevt::nodes nodes;
	proct::mounted pm;
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	const char *path = "/proc/asound/card0/pcm0p/oss";
	KT_ASSERT_EQ(write_proc(path, "player 4 3000 block partial-frag\nb 8 16 no-silence\n"), 0l);
	KT_EXPECT_STREQ(sndt::proc_text(path), "player 4 2048 block partial-frag\nb 8 16 no-silence\n");
	/* Flags add up on an existing entry; the numbers are replaced. */
	KT_ASSERT_EQ(write_proc(path, "player 2 100 direct\n"), 0l);
	KT_EXPECT_STREQ(sndt::proc_text(path), "player 2 64 direct block partial-frag\nb 8 16 no-silence\n");
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/card0/pcm0c/oss"), "");
	/* "a/b" finds "b" when no entry is named "a/b". */
	char comm[16];
	memcpy(comm, current->comm, sizeof(comm));
	strlcpy(current->comm, "a/b", sizeof(current->comm));
	{
		osst::node n(nodes, osst::dsp_minor(0), O_WRONLY);
		KT_EXPECT_TRUE(n.ok());
		if (n.ok())
			KT_EXPECT_EQ(static_cast<snd_pcm_oss_runtime *>(n.substream(0)->runtime->oss)->setup.periods, 8u);
	}
	KT_ASSERT_EQ(write_proc(path, "a/b 3 0\n"), 0l);
	{
		osst::node n(nodes, osst::dsp_minor(0), O_WRONLY);
		if (n.ok())
			KT_EXPECT_EQ(static_cast<snd_pcm_oss_runtime *>(n.substream(0)->runtime->oss)->setup.periods, 3u);
	}
	/* The name is cut through its last "/": "x/a/b" finds "b", never "a/b". */
	strlcpy(current->comm, "x/a/b", sizeof(current->comm));
	{
		osst::node n(nodes, osst::dsp_minor(0), O_WRONLY);
		KT_EXPECT_TRUE(n.ok());
		if (n.ok())
			KT_EXPECT_EQ(static_cast<snd_pcm_oss_runtime *>(n.substream(0)->runtime->oss)->setup.periods, 8u);
	}
	memcpy(current->comm, comm, sizeof(comm));
	KT_ASSERT_EQ(write_proc(path, "clear\n"), 0l);
	KT_EXPECT_STREQ(sndt::proc_text(path), "");
}

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, nodes_and_status_lines_come_with_the_card)
{
	chardevt::nodes nodes;
	proct::mounted pm;
	{
		xfert::card cd;
		KT_ASSERT_EQ(cd.err, 0);
		KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/oss/devices"), "  0: [0- 0]: mixer\n"
									      "  3: [0- 0]: digital audio\n"
									      "  4: [0- 0]: digital audio\n");
		char line[64];
		KT_EXPECT_STREQ(proct::line_with(sndt::proc_text("/proc/asound/oss/sndstat"), "Test PCM", line, sizeof(line)),
				"0: Test PCM (DUPLEX)\n");
		/* /dev/adsp is device 1's, which the card lacks. */
		KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, 12)), long(-ENODEV));
		/* The card's only substream of a direction is taken. */
		osst::node first(nodes, osst::dsp_minor(0), O_WRONLY);
		KT_EXPECT_TRUE(first.ok());
		KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, osst::dsp_minor(0), O_WRONLY)), long(-EBUSY));
		/* A device 1 added later is /dev/adsp: a node, but /dev/dsp keeps the card's status line. */
		snd_pcm *adsp;
		KT_ASSERT_EQ(snd_pcm_new(cd.c, "Other PCM", 1, 1, 0, &adsp), 0);
		strlcpy(adsp->name, "Other PCM", sizeof(adsp->name));
		snd_pcm_set_ops(adsp, SND_PCM_STREAM_PLAYBACK, &qtest_pcm::ops);
		KT_ASSERT_EQ(snd_card_register(cd.c), 0);
		KT_EXPECT_STREQ(proct::line_with(sndt::proc_text("/proc/asound/oss/devices"), " 12:", line, sizeof(line)),
				" 12: [0- 1]: digital audio\n");
		KT_EXPECT_NOT_NULL(strstr(sndt::proc_text("/proc/asound/oss/sndstat"),
					  "\nAudio devices:\n0: Test PCM (DUPLEX)\n\nSynth devices:"));
	}
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/oss/devices"), "");
	KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, osst::dsp_minor(0))), long(-ENODEV));
}

/* Exit takes every node, status line and "oss" file away; start-up mends bad map entries and gives them back. */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, exit_and_start_up_again)
{
	chardevt::nodes nodes;
	proct::mounted pm;
	xfert::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	const int c = cd.c->number;
	const char *oss_file = "/proc/asound/card0/pcm0p/oss";
	KT_ASSERT_EQ(write_proc(oss_file, "player 4 2048\n"), 0l);
	tovra_pcm_oss_exit();
	KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, osst::dsp_minor(c))), long(-ENODEV));
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/oss/devices"), "  0: [0- 0]: mixer\n");
	KT_EXPECT_NULL(strstr(sndt::proc_text("/proc/asound/oss/sndstat"), "Test PCM"));
	KT_EXPECT_STREQ(sndt::proc_text(oss_file), "");
	int dsp = dsp_map[c], adsp = adsp_map[c];
	dsp_map[c] = 9;
	adsp_map[c] = 8;
	size_t mark = log_mark();
	KT_EXPECT_EQ(tovra_pcm_oss_init(), 0);
	char want[64];
	snprintf(want, sizeof(want), "invalid dsp_map[%d] = 9\ninvalid adsp_map[%d] = 8\n", c, c);
	KT_EXPECT_TRUE(logged_since(mark, want));
	KT_EXPECT_EQ(dsp_map[c], 0);
	KT_EXPECT_EQ(adsp_map[c], 1);
	dsp_map[c] = dsp;
	adsp_map[c] = adsp;
	osst::node n(nodes, osst::dsp_minor(c), O_WRONLY);
	KT_EXPECT_TRUE(n.ok());
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/oss/devices"), "  0: [0- 0]: mixer\n"
								      "  3: [0- 0]: digital audio\n"
								      "  4: [0- 0]: digital audio\n");
	/* The program overrides went with the files. */
	KT_EXPECT_STREQ(sndt::proc_text(oss_file), "");
}

namespace {

/* A mapping of a node's buffer as mmap(2) makes it, unmapped at the end. */
struct mapping {
	vm_area_struct vma = {};
	long err;
	mapping(osst::node &n, unsigned long flags, size_t bytes, unsigned long pgoff = 0)
	{
		vma.vm_start = 0x10000000;
		vma.vm_end = vma.vm_start + bytes;
		vma.vm_flags = flags;
		vma.vm_pgoff = pgoff;
		err = n.f->f_op->mmap(n.f, &vma);
	}
	~mapping()
	{
		if (!err)
			vma.vm_ops->close(&vma);
	}
	mapping(const mapping &) = delete;
	mapping &operator=(const mapping &) = delete;
	snd_pcm_substream *substream() const { return static_cast<snd_pcm_substream *>(vma.vm_private_data); }
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, mapping_takes_the_direction_of_its_access)
{
	{
		dsp w(O_WRONLY);
		KT_ASSERT_TRUE(w.n.ok());
		KT_EXPECT_EQ(mapping(w.n, VM_READ, 4096).err, long(-ENXIO));
	}
	dsp t;
	KT_ASSERT_TRUE(t.n.ok());
	KT_ASSERT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 4096l);
	static const struct {
		unsigned long flags;
		unsigned long pgoff;
		long err;
		int stream;
	} cases[] = {
		{ VM_READ | VM_WRITE, 0, 0, SND_PCM_STREAM_PLAYBACK },
		{ VM_WRITE, 0, 0, SND_PCM_STREAM_PLAYBACK },
		{ VM_READ, 0, 0, SND_PCM_STREAM_CAPTURE },
		{ 0, 0, -EINVAL, -1 },
		{ VM_WRITE, 1, -EINVAL, -1 },
	};
	for (const auto &c : cases) {
		mapping m(t.n, c.flags, 65536, c.pgoff);
		char got[96], want[96];
		snprintf(got, sizeof(got), "flags %lu at page %lu: %ld", c.flags, c.pgoff, m.err);
		snprintf(want, sizeof(want), "flags %lu at page %lu: %ld", c.flags, c.pgoff, c.err);
		KT_EXPECT_STREQ(got, want);
		if (m.err)
			continue;
		KT_EXPECT_TRUE(m.substream() == t.n.substream(c.stream));
		KT_EXPECT_EQ(m.vma.vm_flags & VM_READ, VM_READ);
		snd_pcm_runtime *runtime = t.runtime(c.stream);
		KT_EXPECT_EQ(t.oss(c.stream)->mmap_bytes, size_t(65536));
		KT_EXPECT_EQ(int(runtime->access), int(SND_PCM_ACCESS_MMAP_INTERLEAVED));
		KT_EXPECT_EQ(runtime->stop_threshold, runtime->boundary);
		KT_EXPECT_EQ(runtime->silence_threshold, 0ul);
		KT_EXPECT_EQ(runtime->silence_size, 0ul);
		/* Mapped, the stream takes no transfers. */
		static unsigned char buf[16];
		KT_EXPECT_EQ(c.stream == SND_PCM_STREAM_PLAYBACK ? t.n.write(buf, sizeof(buf)) : t.n.read(buf, sizeof(buf)),
			     long(-ENXIO));
	}
	/* A ring whose mapping would not show the samples is not mapped. */
	t.runtime(0)->info &= ~SND_PCM_INFO_MMAP_VALID;
	KT_EXPECT_EQ(mapping(t.n, VM_WRITE, 65536).err, long(-EIO));
	t.runtime(0)->info |= SND_PCM_INFO_MMAP_VALID;
	/* New settings of a mapped stream: its access, and no more buffer than the mapping. */
	{
		mapping m(t.n, VM_WRITE, 8192);
		KT_ASSERT_EQ(m.err, 0l);
		KT_EXPECT_EQ(t.n.set(OSS_DSP_SET_RATE, 44100), 44100l);
		KT_EXPECT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 4096l);
		snd_pcm_runtime *runtime = t.runtime(0);
		KT_EXPECT_EQ(runtime->buffer_size, 8192ul);
		KT_EXPECT_EQ(runtime->periods, 2u);
		KT_EXPECT_EQ(int(runtime->access), int(SND_PCM_ACCESS_MMAP_INTERLEAVED));
		KT_EXPECT_EQ(runtime->stop_threshold, runtime->boundary);
		KT_EXPECT_EQ(runtime->silence_size, 0ul);
	}
}

/*
 * Mapped streams of a duplex file: the trigger starts them (the whole
 * playback ring counts as written), a pointer request counts the period
 * interrupts since the last one and keeps the playback ring full, and poll
 * reports an interrupt since that request.
 */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, mapped_streams_run_on_trigger_pointer_and_poll)
{
	dsp t;
	KT_ASSERT_TRUE(t.n.ok());
	/* 48 kHz 8-bit mono: 4096-frame periods of 85 ms, 16 of them. */
	KT_ASSERT_EQ(t.n.set(OSS_DSP_SET_RATE, 48000), 48000l);
	KT_ASSERT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 4096l);
	int trigger = 0;
	KT_ASSERT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	mapping p(t.n, VM_WRITE, 65536), c(t.n, VM_READ, 65536);
	KT_ASSERT_EQ(p.err, 0l);
	KT_ASSERT_EQ(c.err, 0l);
	trigger = OSS_PCM_ENABLE_OUTPUT | OSS_PCM_ENABLE_INPUT;
	KT_ASSERT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	for (int stream = 0; stream < 2; stream++)
		KT_EXPECT_EQ(t.runtime(stream)->status->state, int(SND_PCM_STATE_RUNNING));
	KT_EXPECT_EQ(t.runtime(0)->control->appl_ptr, 65536ul);
	KT_EXPECT_EQ(t.runtime(1)->control->appl_ptr, 0ul);
	msleep(200);
	KT_EXPECT_EQ(t.n.poll(), unsigned(POLLOUT | POLLWRNORM | POLLIN | POLLRDNORM));
	{
		/* The position stays while it is looked at. */
		guard<irqsave> g;
		static const unsigned requests[] = { OSS_DSP_GET_OUTPUT_POINTER, OSS_DSP_GET_INPUT_POINTER };
		for (int stream = 0; stream < 2; stream++) {
			snd_pcm_runtime *runtime = t.runtime(stream);
			oss_pointer ptr = {};
			KT_EXPECT_EQ(t.n.ioctl(requests[stream], &ptr), 0l);
			snd_pcm_uframes_t irq = runtime->hw_ptr_interrupt, hw = runtime->status->hw_ptr;
			KT_EXPECT_GE(irq, 2 * 4096ul);
			KT_EXPECT_EQ(ptr.blocks, int(irq / 4096));
			KT_EXPECT_EQ(ptr.bytes, int(hw));
			KT_EXPECT_EQ(ptr.ptr, int(hw % 65536));
			KT_EXPECT_EQ(runtime->control->appl_ptr, stream == SND_PCM_STREAM_PLAYBACK ? irq + 65536 : 0ul);
			KT_EXPECT_EQ(t.n.ioctl(requests[stream], &ptr), 0l);
			KT_EXPECT_EQ(ptr.blocks, 0);
		}
		KT_EXPECT_EQ(t.n.poll(), 0u);
	}
	msleep(100);
	KT_EXPECT_EQ(t.n.poll(), unsigned(POLLOUT | POLLWRNORM | POLLIN | POLLRDNORM));
	/* Stopped, so that the close has no mapped ring to drain. */
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_RESET, nullptr), 0l);
}

namespace {

/* A write or read of a node run by a task of its own. */
struct transfer_task {
	osst::node *n;
	unsigned char *buf;
	size_t bytes;
	bool read;
	ssize_t done;
};

int run_transfer(void *arg)
{
	auto *t = static_cast<transfer_task *>(arg);
	t->done = t->read ? t->n->read(t->buf, t->bytes) : t->n->write(t->buf, t->bytes);
	do_exit(0);
}

/* A request of a node on an int, run by a task of its own. */
struct request_task {
	osst::node *n;
	unsigned cmd;
	int value;
	long result;
};

int run_request(void *arg)
{
	auto *t = static_cast<request_task *>(arg);
	t->result = t->n->req(t->cmd, &t->value);
	do_exit(0);
}

/* fn's task started, and given the processor until waiting() holds: its pid. */
template <typename Waiting> long start_until(int (*fn)(void *), void *arg, Waiting waiting)
{
	long pid = kernel_thread(fn, arg, CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD);
	for (int i = 0; pid > 0 && i < 100 && !waiting(); i++)
		msleep(1);
	return pid;
}

/* The task started, and waiting on the runtime's transfer queue: its pid. */
long start_waiting(transfer_task *t, snd_pcm_runtime *runtime)
{
	return start_until(run_transfer, t, [&] { return waitqueue_active(&runtime->tsleep); });
}

/*
 * 8-bit mono in 4096-byte fragments, 16 of them, not started: the ring
 * full but for 2048 bytes and 100 staged, so that a write of the
 * fragment's rest hands 2048 bytes over and waits for room.
 */
void fill_but_half_a_fragment(dsp &t, unsigned char *buf)
{
	memset(buf, 0x22, 15 * 4096);
	int trigger = 0;
	KT_ASSERT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	KT_ASSERT_EQ(t.n.write(buf, 15 * 4096), long(15 * 4096));
	snd_pcm_substream *substream = t.n.substream(SND_PCM_STREAM_PLAYBACK);
	{
		kernel_addr_limit k;
		KT_ASSERT_EQ(snd_pcm_lib_write(substream, buf, 2048), snd_pcm_sframes_t(2048));
	}
	KT_ASSERT_EQ(t.n.write(buf, 100), 100l);
}

} // namespace

/* A reset while another task's write waits inside a fragment's hand-over leaves the staging buffer empty. */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, reset_during_a_waiting_write_empties_the_staging_buffer)
{
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	static unsigned char buf[15 * 4096];
	fill_but_half_a_fragment(t, buf);
	static transfer_task w;
	w = {&t.n, buf, 4096 - 100, false, 0};
	long pid = start_waiting(&w, t.runtime(0));
	KT_ASSERT_GT(pid, 0l);
	KT_EXPECT_TRUE(waitqueue_active(&t.runtime(0)->tsleep));
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_RESET, nullptr), 0l);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(w.done, ssize_t(4096 - 100));
	KT_EXPECT_EQ(t.oss(0)->buffer_used, size_t(0));
	KT_EXPECT_EQ(t.oss(0)->period_ptr, size_t(0));
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_SETUP));
}

/*
 * A stop ends a waiting write and leaves the prepare to the next request:
 * that prepare waits for the write's hand-over to finish, so the prepared
 * stream starts empty, and so does the staging buffer.
 */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, prepare_after_a_stopped_waiting_write_empties_the_staging_buffer)
{
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	static unsigned char buf[15 * 4096];
	fill_but_half_a_fragment(t, buf);
	static transfer_task w;
	w = {&t.n, buf, 4096 - 100, false, 0};
	long pid = start_waiting(&w, t.runtime(0));
	KT_ASSERT_GT(pid, 0l);
	KT_EXPECT_TRUE(waitqueue_active(&t.runtime(0)->tsleep));
	int trigger = OSS_PCM_ENABLE_OUTPUT;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	trigger = 0;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_SET_TRIGGER, &trigger), 0l);
	KT_EXPECT_EQ(t.oss(0)->prepare, 1u);
	int delay = -1;
	KT_EXPECT_EQ(t.n.req(OSS_DSP_GET_OUTPUT_DELAY, &delay), 0l);
	KT_EXPECT_EQ(delay, 0);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(w.done, ssize_t(4096 - 100));
	KT_EXPECT_EQ(t.oss(0)->buffer_used, size_t(0));
	KT_EXPECT_EQ(t.oss(0)->period_ptr, size_t(0));
	KT_EXPECT_EQ(t.runtime(0)->status->state, int(SND_PCM_STATE_PREPARED));
	KT_EXPECT_EQ(t.runtime(0)->control->appl_ptr, 0ul);
}

/*
 * A task that found the stream to be prepared waits for the parameter
 * lock while another prepares it and stages bytes: once it has the lock,
 * the stream is prepared already, and the staged bytes stay to be played.
 */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, prepare_after_a_wait_for_the_lock_keeps_what_was_staged_meanwhile)
{
	dsp t(O_WRONLY);
	KT_ASSERT_TRUE(t.n.ok());
	KT_ASSERT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 4096l);
	KT_ASSERT_EQ(t.oss(0)->prepare, 1u);
	mutex *lock = &t.oss(0)->params_lock;
	/* Held as a transfer holds it. */
	mutex_lock(lock);
	static request_task d;
	d = {&t.n, OSS_DSP_GET_OUTPUT_DELAY, -1, -1};
	long pid = start_until(run_request, &d, [&] { return !list_empty(&lock->wait_list); });
	KT_ASSERT_GT(pid, 0l);
	KT_EXPECT_FALSE(list_empty(&lock->wait_list));
	mutex_unlock(lock);
	/* The woken task has not run yet: this write prepares and stages first. */
	static unsigned char buf[100];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = u8(i + 1);
	KT_EXPECT_EQ(t.n.write(buf, sizeof(buf)), long(sizeof(buf)));
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(d.result, 0l);
	KT_EXPECT_EQ(d.value, 0);
	KT_EXPECT_EQ(t.oss(0)->buffer_used, sizeof(buf));
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_SYNC, nullptr), 0l);
	KT_EXPECT_EQ(t.chip().played_frames, 4096ul);
	KT_EXPECT_MEMEQ(t.chip().record, buf, sizeof(buf));
}

/*
 * A sync while another task's read waits for the rest of a fragment stops
 * the stream first: the read ends with what was captured, and the sync
 * empties the staging buffer after it.
 */
KTEST_AT(KT_STAGE_MOUNTS, snd_pcm_oss, capture_sync_during_a_waiting_read_ends_it_and_empties_the_staging_buffer)
{
	dsp t(O_RDONLY);
	KT_ASSERT_TRUE(t.n.ok());
	/* 16384-byte fragments: 2 s of 8 kHz mono. */
	int word = 0x0002000e;
	KT_ASSERT_EQ(t.n.req(OSS_DSP_SET_FRAGMENT, &word), 0l);
	KT_ASSERT_EQ(t.n.get(OSS_DSP_GET_BLOCK_SIZE), 16384l);
	KT_EXPECT_EQ(t.n.poll(), unsigned(POLLIN | POLLRDNORM));
	KT_ASSERT_EQ(t.runtime(1)->status->state, int(SND_PCM_STATE_RUNNING));
	/* An eighth of a fragment is there: the reader takes it and waits for the rest. */
	msleep(256);
	static unsigned char buf[100];
	static transfer_task r;
	r = {&t.n, buf, sizeof(buf), true, 0};
	long pid = start_waiting(&r, t.runtime(1));
	KT_ASSERT_GT(pid, 0l);
	KT_EXPECT_TRUE(waitqueue_active(&t.runtime(1)->tsleep));
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_SYNC, nullptr), 0l);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_EXPECT_EQ(r.done, ssize_t(sizeof(buf)));
	KT_EXPECT_EQ(t.oss(1)->buffer_used, size_t(0));
	KT_EXPECT_EQ(t.oss(1)->prepare, 1u);
	KT_EXPECT_EQ(t.runtime(1)->status->state, int(SND_PCM_STATE_SETUP));
	/* The bytes taken from the card: what 256 ms and a little more captured, not the fragment. */
	oss_pointer ptr = {};
	KT_EXPECT_EQ(t.n.ioctl(OSS_DSP_GET_INPUT_POINTER, &ptr), 0l);
	KT_EXPECT_GE(ptr.bytes, 2048);
	KT_EXPECT_LT(ptr.bytes, 16384);
}

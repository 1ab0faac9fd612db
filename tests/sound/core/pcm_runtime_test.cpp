/* Refinement against a substream's constraints, hw_params and hw_free, sw_params, the pointer states. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pm_qos.h>
#include <qarno/uaccess.h>
#include <qarno/sound/pcm.h>
#include "tests/ktest/user_window.h"
#include "pcm_fixture.h"

namespace {

constexpr unsigned long UBASE = 0x10000000;
alignas(4096) char user_mem[4096];

struct user_records {
	unsigned long old_limit = get_addr_limit();
	user_records()
	{
		set_addr_limit(USER_ADDR_LIMIT);
		ktest_map_user(UBASE, user_mem, sizeof(user_mem));
	}
	~user_records()
	{
		ktest_unmap_user();
		set_addr_limit(old_limit);
	}
	template <typename T> T *at() { return reinterpret_cast<T *>(UBASE); }
	template <typename T> T &mem() { return *reinterpret_cast<T *>(user_mem); }
};

void single(snd_pcm_hw_params_rec *p, int var, u32 v)
{
	snd_interval *i = hw_param_interval(p, var);
	i->min = i->max = v;
}

} // namespace

/* With rmask 0 no rule runs, yet empty parameters are refused and the derived fields are filled. */
KTEST(snd_pcm_runtime, refine_without_rmask)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	pcmt::params p;
	snd_pcm_hw_params_rec *params = p.get();
	params->rmask = 0;
	/* S32_LE with 16-bit samples: a contradiction only the rules would see */
	snd_mask_none(hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT));
	snd_mask_set(hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT), 10);
	single(params, SND_PCM_HW_PARAM_SAMPLE_BITS, 16);
	single(params, SND_PCM_HW_PARAM_RATE, 44100);
	single(params, SND_PCM_HW_PARAM_CHANNELS, 2);
	KT_EXPECT_EQ(snd_pcm_hw_refine(s, params), 0);
	KT_EXPECT_EQ(params->msbits, 16u);
	KT_EXPECT_EQ(params->rate_num, 44100u);
	KT_EXPECT_EQ(params->rate_den, 1u);
	KT_EXPECT_EQ(params->info, pcmt::hardware.info);
	KT_EXPECT_EQ(pcmt::calls.fifo_calls, 1); /* one format, one channel count */
	KT_EXPECT_EQ(params->cmask, 0xfff07u);   /* as _any left it: nothing refined */

	snd_mask_none(hw_param_mask(params, SND_PCM_HW_PARAM_ACCESS));
	KT_EXPECT_EQ(snd_pcm_hw_refine(s, params), -EINVAL);
	snd_mask_any(hw_param_mask(params, SND_PCM_HW_PARAM_ACCESS));
	snd_interval_none(hw_param_interval(params, SND_PCM_HW_PARAM_TICK_TIME));
	KT_EXPECT_EQ(snd_pcm_hw_refine(s, params), -EINVAL);
}

KTEST(snd_pcm_runtime, refine_runs_rules)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	pcmt::params p;
	snd_pcm_hw_params_rec *params = p.get();
	snd_mask_none(hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT));
	snd_mask_set(hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT), 2);
	KT_EXPECT_EQ(snd_pcm_hw_refine(s, params), 0);
	const snd_interval *sb = hw_param_interval(params, SND_PCM_HW_PARAM_SAMPLE_BITS);
	KT_EXPECT_EQ(sb->min, 16u);
	KT_EXPECT_EQ(sb->max, 16u);
	KT_EXPECT_EQ(params->rmask, 0u);
	/* access: RW and mmap interleaved only */
	KT_EXPECT_EQ(hw_param_mask(params, SND_PCM_HW_PARAM_ACCESS)->bits[0], 0x9u);
	/* the table rates between 8000 and 48000 the hardware names, as a span */
	const snd_interval *rate = hw_param_interval(params, SND_PCM_HW_PARAM_RATE);
	KT_EXPECT_EQ(rate->min, 8000u);
	KT_EXPECT_EQ(rate->max, 48000u);
	/* 256 KiB at most, 4 bytes a stereo frame... at 1 channel 2 bytes: 131072 frames */
	KT_EXPECT_EQ(hw_param_interval(params, SND_PCM_HW_PARAM_BUFFER_SIZE)->max, 131072u);
	KT_EXPECT_EQ(hw_param_interval(params, SND_PCM_HW_PARAM_FRAME_BITS)->min, 16u);
	KT_EXPECT_EQ(hw_param_interval(params, SND_PCM_HW_PARAM_FRAME_BITS)->max, 128u);

	/* a buffer limit of the substream reaches buffer_bytes through its rule */
	s->buffer_bytes_max = 4096;
	pcmt::params q;
	KT_EXPECT_EQ(snd_pcm_hw_refine(s, q.get()), 0);
	KT_EXPECT_EQ(hw_param_interval(q.get(), SND_PCM_HW_PARAM_BUFFER_BYTES)->max, 4096u);
}

KTEST(snd_pcm_runtime, choose_and_near)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	{
		pcmt::params p;
		snd_interval *rate = hw_param_interval(p.get(), SND_PCM_HW_PARAM_RATE);
		rate->min = 8000, rate->max = 48000;
		snd_interval *bs = hw_param_interval(p.get(), SND_PCM_HW_PARAM_BUFFER_SIZE);
		bs->min = 64, bs->max = 65536;
		KT_EXPECT_EQ(snd_pcm_hw_params_choose(s, p.get()), 0);
		KT_EXPECT_EQ(snd_pcm_hw_param_value(p.get(), SND_PCM_HW_PARAM_RATE, nullptr), 8000);
		KT_EXPECT_EQ(snd_pcm_hw_param_value(p.get(), SND_PCM_HW_PARAM_BUFFER_SIZE, nullptr), 65536);
	}
	static constexpr u32 two[] = {32000, 48000};
	static constexpr snd_pcm_hw_value_list only{2, two, 0};
	KT_ASSERT_EQ(snd_pcm_hw_constraint_list(s->runtime, 0, SND_PCM_HW_PARAM_RATE, &only), 0);
	static constexpr struct {
		unsigned best, want;
	} cases[] = {{44100, 48000}, {36000, 32000}, {40000, 48000}, {32000, 32000}, {96000, 48000}, {1000, 32000}};
	for (const auto &k : cases) {
		pcmt::params p;
		KT_EXPECT_EQ(snd_pcm_hw_param_near(s, p.get(), SND_PCM_HW_PARAM_RATE, k.best), (int)k.want);
	}
}

KTEST(snd_pcm_runtime, hw_params_records_configuration)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(pcmt::configure(s), 0);
	snd_pcm_runtime *r = s->runtime;
	KT_EXPECT_EQ(r->status->state, SND_PCM_STATE_SETUP);
	KT_EXPECT_EQ(r->access, SND_PCM_ACCESS_RW_INTERLEAVED);
	KT_EXPECT_EQ(r->format, 2);
	KT_EXPECT_EQ(r->channels, 2u);
	KT_EXPECT_EQ(r->rate, 48000u);
	KT_EXPECT_EQ(r->buffer_size, 1024ul);
	KT_EXPECT_EQ(r->period_size, 256ul);
	KT_EXPECT_EQ(r->periods, 4u);
	KT_EXPECT_EQ(r->frame_bits, 32u);
	KT_EXPECT_EQ(r->byte_align, 4u);
	KT_EXPECT_EQ(r->boundary, 0x40000000ul);
	KT_EXPECT_EQ(r->control->avail_min, 256ul);
	KT_EXPECT_EQ(r->start_threshold, 1ul);
	KT_EXPECT_EQ(r->stop_threshold, 1024ul);
	KT_EXPECT_EQ(r->rate_num, 48000u);
	KT_EXPECT_EQ(pcmt::calls.hw_params_calls, 1);
	/* three quarters of a 256-frame period at 48 kHz */
	KT_EXPECT_TRUE(pm_qos_request_active(&s->latency_pm_qos_req));
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 4000);

	KT_EXPECT_EQ(snd_pcm_hw_free(s), 0);
	KT_EXPECT_EQ(r->status->state, SND_PCM_STATE_OPEN);
	KT_EXPECT_FALSE(pm_qos_request_active(&s->latency_pm_qos_req));
	KT_EXPECT_EQ(snd_pcm_hw_free(s), -EBADFD);
}

KTEST(snd_pcm_runtime, sample_alignment)
{
	static constexpr struct {
		int format;
		unsigned channels, byte_align, min_align, frame_bits;
	} cases[] = {
		{1, 3, 3, 1, 24},  /* U8, 3 channels */
		{22, 1, 1, 2, 4},  /* IMA_ADPCM, 4-bit mono */
		{22, 3, 3, 2, 12}, /* 12 bits a frame: two frames make 3 bytes */
		{10, 1, 4, 1, 32},
	};
	for (const auto &k : cases) {
		pcmt::card_pcm c(1, 0);
		snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
		KT_ASSERT_NOT_NULL(s);
		KT_ASSERT_EQ(pcmt::configure(s, 1024, 4, k.format, k.channels), 0);
		KT_EXPECT_EQ(s->runtime->byte_align, k.byte_align);
		KT_EXPECT_EQ(s->runtime->min_align, k.min_align);
		KT_EXPECT_EQ(s->runtime->frame_bits, k.frame_bits);
	}
}

KTEST(snd_pcm_runtime, hw_params_refused)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(pcmt::configure(s), 0);

	s->runtime->status->state = SND_PCM_STATE_RUNNING;
	KT_EXPECT_EQ(pcmt::configure(s), -EBADFD);
	s->runtime->status->state = SND_PCM_STATE_PREPARED;
	s->mmap_count = 1;
	KT_EXPECT_EQ(pcmt::configure(s), -EBADFD);
	s->oss.oss = 1; /* the OSS emulation may change a mapped buffer's configuration */
	KT_EXPECT_EQ(pcmt::configure(s), 0);
	s->oss.oss = 0;
	s->mmap_count = 0;

	/* a driver that refuses: back to OPEN with the driver's buffer released */
	int frees = pcmt::calls.hw_free_calls;
	pcmt::calls.hw_params_result = -ENOMEM;
	KT_EXPECT_EQ(pcmt::configure(s), -ENOMEM);
	KT_EXPECT_EQ(s->runtime->status->state, SND_PCM_STATE_OPEN);
	KT_EXPECT_EQ(pcmt::calls.hw_free_calls, frees + 1);
	pcmt::calls.hw_params_result = 0;

	/* a space with nothing in it */
	pcmt::params p;
	single(p.get(), SND_PCM_HW_PARAM_CHANNELS, 9);
	KT_EXPECT_EQ(snd_pcm_hw_params(s, p.get()), -EINVAL);
	KT_EXPECT_EQ(s->runtime->status->state, SND_PCM_STATE_OPEN);
}

KTEST(snd_pcm_runtime, sw_params_checks)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	user_records u;
	snd_pcm_sw_params &rec = u.mem<snd_pcm_sw_params>();
	auto set = [&](int tstamp, unsigned long avail_min, unsigned long size, unsigned long threshold) {
		memset(&rec, 0, sizeof(rec));
		rec.tstamp_mode = tstamp;
		rec.avail_min = avail_min;
		rec.silence_size = size;
		rec.silence_threshold = threshold;
		rec.start_threshold = 1;
		rec.stop_threshold = 1024;
		rec.boundary = 7;
	};
	set(0, 1, 0, 0);
	KT_EXPECT_EQ(snd_pcm_sw_params_user(s, u.at<snd_pcm_sw_params>()), -EBADFD); /* no configuration yet */
	KT_ASSERT_EQ(pcmt::configure(s), 0);
	static constexpr struct {
		int tstamp;
		unsigned long avail_min, size, threshold;
		int result;
	} cases[] = {
		{0, 0, 0, 0, -EINVAL},	{2, 1, 0, 0, -EINVAL},	  {-1, 1, 0, 0, -EINVAL},
		{0, 1, 10, 5, -EINVAL}, {0, 1, 0, 1025, -EINVAL}, {0, 1, 0x40000000, 1, -EINVAL},
		{1, 1, 5, 10, 0},	{0, 64, 0x40000000, 0, 0},
	};
	for (const auto &k : cases) {
		set(k.tstamp, k.avail_min, k.size, k.threshold);
		KT_EXPECT_EQ(snd_pcm_sw_params_user(s, u.at<snd_pcm_sw_params>()), k.result);
		KT_EXPECT_EQ(rec.boundary, k.result ? 7ul : 0x40000000ul);
	}
	KT_EXPECT_EQ(s->runtime->control->avail_min, 64ul);
	KT_EXPECT_EQ(s->runtime->silence_size, 0x40000000ul);
	KT_EXPECT_EQ(snd_pcm_sw_params_user(s, reinterpret_cast<snd_pcm_sw_params *>(UBASE + 8192)), -EFAULT);
}

KTEST(snd_pcm_runtime, pointer_states)
{
	pcmt::card_pcm c(1, 1);
	snd_pcm_substream *p = c.open(SND_PCM_STREAM_PLAYBACK), *cap = c.open(SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(cap);
	KT_ASSERT_EQ(pcmt::configure(p), 0);
	KT_ASSERT_EQ(pcmt::configure(cap), 0);
	static constexpr struct {
		int state, playback, capture;
	} cases[] = {
		{SND_PCM_STATE_SETUP, -EBADFD, -EBADFD},     {SND_PCM_STATE_PREPARED, 0, 0},
		{SND_PCM_STATE_RUNNING, 0, 0},		      {SND_PCM_STATE_XRUN, -EPIPE, -EPIPE},
		{SND_PCM_STATE_DRAINING, 0, -EBADFD},	      {SND_PCM_STATE_PAUSED, -EBADFD, -EBADFD},
		{SND_PCM_STATE_SUSPENDED, 0, 0},	      {SND_PCM_STATE_DISCONNECTED, -EBADFD, -EBADFD},
	};
	for (const auto &k : cases) {
		p->runtime->status->state = cap->runtime->status->state = k.state;
		KT_EXPECT_EQ(snd_pcm_hwsync(p), k.playback);
		KT_EXPECT_EQ(snd_pcm_hwsync(cap), k.capture);
	}
	/* 300 frames written, 100 played: 200 still to play, 25 more in the driver's FIFO */
	p->runtime->status->state = SND_PCM_STATE_RUNNING;
	p->runtime->control->appl_ptr = 300;
	p->runtime->status->hw_ptr = 100;
	p->runtime->delay = 25;
	snd_pcm_sframes_t delay = 0;
	KT_EXPECT_EQ(snd_pcm_delay(p, &delay), 0);
	KT_EXPECT_EQ(delay, 225l);
	snd_pcm_status_rec st;
	memset(&st, 0, sizeof(st));
	p->runtime->avail_max = 900;
	KT_EXPECT_EQ(snd_pcm_status(p, &st), 0);
	KT_EXPECT_EQ(st.state, SND_PCM_STATE_RUNNING);
	KT_EXPECT_EQ(st.avail, 824ul);
	KT_EXPECT_EQ(st.delay, 225l);
	KT_EXPECT_EQ(st.avail_max, 900ul);
	KT_EXPECT_EQ(p->runtime->avail_max, 0ul);
}

KTEST(snd_pcm_runtime, old_record_conversion)
{
	pcmt::params p;
	p.get()->rmask = (1u << 1) | (1u << 8) | (1u << 19);
	p.get()->masks[1].bits[1] = 0x55;
	snd_pcm_hw_params_old old;
	snd_pcm_hw_convert_to_old_params(&old, p.get());
	KT_EXPECT_EQ(old.rmask, (1u << 1) | (1u << 3) | (1u << 14));
	KT_EXPECT_EQ(old.masks[1], 0xffffffffu);
	KT_EXPECT_EQ(old.intervals[3].max, 0xffffffffu);
	pcmt::params back;
	snd_pcm_hw_convert_from_old_params(back.get(), &old);
	KT_EXPECT_EQ(back.get()->rmask, p.get()->rmask);
	KT_EXPECT_EQ(back.get()->masks[1].bits[0], 0xffffffffu);
	KT_EXPECT_EQ(back.get()->masks[1].bits[1], 0u); /* the old record has no second word */
}

KTEST(snd_pcm_runtime, sync_pointers)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(pcmt::prepared(s), 0);
	s->runtime->status->hw_ptr = 64;
	user_records u;
	snd_pcm_sync_ptr_rec &rec = u.mem<snd_pcm_sync_ptr_rec>();
	memset(&rec, 0, sizeof(rec));
	rec.c.control.appl_ptr = 500;
	rec.c.control.avail_min = 32;
	KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), 0);
	KT_EXPECT_EQ(s->runtime->control->appl_ptr, 500ul);
	KT_EXPECT_EQ(s->runtime->control->avail_min, 32ul);
	KT_EXPECT_EQ(rec.s.status.state, SND_PCM_STATE_PREPARED);
	KT_EXPECT_EQ(rec.s.status.hw_ptr, 64ul);
	/* keep the kernel's: the caller's words are overwritten with them */
	rec.flags = SND_PCM_SYNC_PTR_APPL | SND_PCM_SYNC_PTR_AVAIL_MIN | SND_PCM_SYNC_PTR_HWSYNC;
	rec.c.control.appl_ptr = 7;
	rec.c.control.avail_min = 9;
	KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), 0);
	KT_EXPECT_EQ(rec.c.control.appl_ptr, 500ul);
	KT_EXPECT_EQ(rec.c.control.avail_min, 32ul);
	/* a synchronisation that fails writes nothing back */
	s->runtime->status->state = SND_PCM_STATE_XRUN;
	rec.c.control.appl_ptr = 7;
	KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), -EPIPE);
	KT_EXPECT_EQ(rec.c.control.appl_ptr, 7ul);
	KT_EXPECT_EQ(rec.s.status.state, SND_PCM_STATE_PREPARED);
}

/* The caller's application pointer is a frame count below the boundary, or nothing of the record is taken. */
KTEST(snd_pcm_runtime, sync_pointer_appl_ptr_past_the_boundary)
{
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	snd_pcm_runtime *rt = s->runtime;
	user_records u;
	snd_pcm_sync_ptr_rec &rec = u.mem<snd_pcm_sync_ptr_rec>();
	/* Before the parameters (boundary 0) the kernel's own pointer is all a caller can hand back. */
	memset(&rec, 0, sizeof(rec));
	rec.c.control.avail_min = 1;
	KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), 0);
	rec.c.control.appl_ptr = 1;
	KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), -EINVAL);
	KT_ASSERT_EQ(pcmt::prepared(s), 0);
	rt->control->appl_ptr = 500;
	rt->control->avail_min = 32;
	static const snd_pcm_uframes_t refused[] = { rt->boundary, rt->boundary + 1, ~0ul };
	for (snd_pcm_uframes_t a : refused) {
		memset(&rec, 0, sizeof(rec));
		rec.c.control.appl_ptr = a;
		rec.c.control.avail_min = 9;
		KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), -EINVAL);
		KT_EXPECT_EQ(rt->control->appl_ptr, 500ul);
		KT_EXPECT_EQ(rt->control->avail_min, 32ul);
		KT_EXPECT_EQ(rec.s.status.state, 0); /* nothing written back */
	}
	rec.c.control.appl_ptr = rt->boundary - 1;
	KT_EXPECT_EQ(snd_pcm_sync_ptr(s, u.at<snd_pcm_sync_ptr_rec>()), 0);
	KT_EXPECT_EQ(rt->control->appl_ptr, rt->boundary - 1);
}

/* What the OSS emulation narrows with: one value set, an upper bound with a direction. */
KTEST(snd_pcm_runtime, set_and_max)
{
	pcmt::params p;
	snd_pcm_hw_params_rec *params = p.get();
	params->rmask = params->cmask = 0;
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_FORMAT, 2), 1);
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_FORMAT, 2), 0);
	KT_EXPECT_EQ(params->cmask, 1u << SND_PCM_HW_PARAM_FORMAT);
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_FORMAT, 3), -EINVAL);
	KT_EXPECT_TRUE(snd_mask_empty(hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT)));
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_RATE, 44100), 1);
	KT_EXPECT_TRUE(hw_param_interval(params, SND_PCM_HW_PARAM_RATE)->integer);
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_RATE, 44100), 0);
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, SND_PCM_HW_PARAM_RATE, 48000), -EINVAL);
	KT_EXPECT_EQ(_snd_pcm_hw_param_set(params, 7, 0), -EINVAL);

	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.open(SND_PCM_STREAM_PLAYBACK);
	KT_ASSERT_NOT_NULL(s);
	static constexpr struct {
		unsigned val;
		int dir, result, dir_out;
	} cases[] = {
		{44100, -1, 32000, 0}, /* below 44100: the next table rate down */
		{44100, 0, 44100, 0},
		{44100, 1, 44100, 0},  /* a little above 44100: still 44100 of the table */
		{4000, 0, -EINVAL, 0},
	};
	for (const auto &k : cases) {
		pcmt::params q;
		int dir = k.dir;
		KT_EXPECT_EQ(snd_pcm_hw_param_max(s, q.get(), SND_PCM_HW_PARAM_RATE, k.val, &dir), k.result);
		if (k.result >= 0)
			KT_EXPECT_EQ(dir, k.dir_out);
	}
}

namespace {

/* A driver's open that leaves period_size an open (5, 5): no whole number can be in it. */
int open_period_size_without_whole_numbers(snd_pcm_substream *s)
{
	s->runtime->hw = pcmt::hardware;
	*constrs_interval(&s->runtime->hw_constraints, SND_PCM_HW_PARAM_PERIOD_SIZE) = snd_interval{5, 5, 1, 1, 0, 0};
	return 0;
}

} // namespace

/* Completing the constraint set after the driver's open fails the open with whichever step refuses. */
KTEST(snd_pcm_runtime, completion_returns_the_period_size_error)
{
	static constexpr snd_pcm_ops contradicting = [] {
		snd_pcm_ops o = pcmt::ops;
		o.open = open_period_size_without_whole_numbers;
		return o;
	}();
	pcmt::card_pcm c(1, 0);
	snd_pcm_substream *s = c.sub(SND_PCM_STREAM_PLAYBACK);
	s->ops = &contradicting;
	snd_pcm_substream *got;
	KT_ASSERT_EQ(snd_pcm_attach_substream(c.pcm, SND_PCM_STREAM_PLAYBACK, nullptr, &got), 0);
	KT_ASSERT_EQ(snd_pcm_hw_constraints_init(got), 0);
	KT_ASSERT_EQ(got->ops->open(got), 0);
	KT_EXPECT_EQ(snd_pcm_hw_constraints_complete(got), -EINVAL);
	pcmt::card_pcm::release(got);
}

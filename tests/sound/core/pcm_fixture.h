/*
 * PCM tests' fixtures: a fresh hw_params record; a bare runtime for the
 * constraint helpers; and an internal PCM of a card record that is
 * registered nowhere, whose substreams open as the file open does
 * (attach, constraints, the driver's open, completion) on a driver that
 * records its calls and can be told to fail a trigger.
 */
#pragma once

#include <qarno/pm_qos.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sound/pcm.h>

namespace pcmt {

struct params {
	snd_pcm_hw_params_rec *p;
	params() : p(static_cast<snd_pcm_hw_params_rec *>(kmalloc(sizeof(snd_pcm_hw_params_rec), GFP_KERNEL)))
	{
		_snd_pcm_hw_params_any(p);
	}
	~params() { kfree(p); }
	snd_pcm_hw_params_rec *get() { return p; }
	params(const params &) = delete;
};

struct runtime_only {
	snd_pcm_runtime *r;
	runtime_only() : r(static_cast<snd_pcm_runtime *>(kmalloc(sizeof(snd_pcm_runtime), GFP_KERNEL | __GFP_ZERO))) {}
	~runtime_only()
	{
		kfree(r->hw_constraints.rules);
		kfree(r);
	}
	snd_pcm_runtime *get() { return r; }
	runtime_only(const runtime_only &) = delete;
};

/* What the test driver did, and what it is told to do. */
struct driver_log {
	int triggers;                    /* calls of trigger */
	int cmd[16];
	snd_pcm_substream *sub[16];
	snd_pcm_substream *fail_start;   /* its start trigger returns -EIO */
	snd_pcm_substream *also_start;   /* started with whichever substream is started first */
	int hw_params_calls, hw_free_calls, prepare_calls, resets, fifo_calls;
	int hw_params_result;            /* what hw_params returns */
};

inline driver_log calls;

inline int drv_open(snd_pcm_substream *s);
inline int drv_close(snd_pcm_substream *) { return 0; }
inline int drv_ioctl(snd_pcm_substream *, unsigned cmd, void *)
{
	if (cmd == SND_PCM_IOCTL1_RESET)
		calls.resets++;
	if (cmd == SND_PCM_IOCTL1_FIFO_SIZE)
		calls.fifo_calls++;
	return 0;
}
inline int drv_hw_params(snd_pcm_substream *, snd_pcm_hw_params_rec *)
{
	calls.hw_params_calls++;
	return calls.hw_params_result;
}
inline int drv_hw_free(snd_pcm_substream *)
{
	calls.hw_free_calls++;
	return 0;
}
inline int drv_prepare(snd_pcm_substream *)
{
	calls.prepare_calls++;
	return 0;
}
inline int drv_trigger(snd_pcm_substream *s, int cmd)
{
	if (calls.triggers < 16) {
		calls.cmd[calls.triggers] = cmd;
		calls.sub[calls.triggers] = s;
	}
	calls.triggers++;
	if (cmd == SND_PCM_TRIGGER_START && s == calls.fail_start)
		return -EIO;
	if (cmd == SND_PCM_TRIGGER_START && calls.also_start && calls.also_start != s) {
		calls.also_start->runtime->trigger_master = s;
		calls.also_start = nullptr;
	}
	return 0;
}
/* The hardware stays where the test put hw_ptr. */
inline snd_pcm_uframes_t drv_pointer(snd_pcm_substream *s) { return s->runtime->status->hw_ptr % s->runtime->buffer_size; }

inline constexpr snd_pcm_ops ops = {
	.open = drv_open,
	.close = drv_close,
	.ioctl = drv_ioctl,
	.hw_params = drv_hw_params,
	.hw_free = drv_hw_free,
	.prepare = drv_prepare,
	.trigger = drv_trigger,
	.pointer = drv_pointer,
};

/* Interleaved U8, S16_LE, S32_LE and IMA_ADPCM, 1-8 channels, four table rates 8000-48000 Hz, 64 B to 64 KiB periods. */
inline snd_pcm_hardware hardware = {
	.info = SND_PCM_INFO_INTERLEAVED | SND_PCM_INFO_MMAP | SND_PCM_INFO_PAUSE,
	.formats = (1ull << 1) | (1ull << 2) | (1ull << 10) | (1ull << 22),
	.rates = SND_PCM_RATE_8000 | SND_PCM_RATE_32000 | SND_PCM_RATE_44100 | SND_PCM_RATE_48000,
	.rate_min = 8000,
	.rate_max = 48000,
	.channels_min = 1,
	.channels_max = 8,
	.buffer_bytes_max = 256 * 1024,
	.period_bytes_min = 64,
	.period_bytes_max = 64 * 1024,
	.periods_min = 2,
	.periods_max = 1024,
	.fifo_size = 0,
};

inline int drv_open(snd_pcm_substream *s)
{
	s->runtime->hw = hardware;
	return 0;
}

struct card_pcm {
	snd_card *card;
	snd_pcm *pcm;

	card_pcm(int playback, int capture)
	{
		memset(&calls, 0, sizeof(calls));
		card = static_cast<snd_card *>(kmalloc(sizeof(snd_card), GFP_KERNEL | __GFP_ZERO));
		INIT_LIST_HEAD(&card->ctl_files);
		INIT_LIST_HEAD(&card->files_list);
		INIT_LIST_HEAD(&card->devices);
		pcm = static_cast<snd_pcm *>(kmalloc(sizeof(snd_pcm), GFP_KERNEL | __GFP_ZERO));
		pcm->card = card;
		pcm->internal = true;
		INIT_LIST_HEAD(&pcm->list);
		mutex_init(&pcm->open_mutex);
		init_waitqueue_head(&pcm->open_wait);
		snd_pcm_new_stream(pcm, SND_PCM_STREAM_PLAYBACK, playback);
		snd_pcm_new_stream(pcm, SND_PCM_STREAM_CAPTURE, capture);
		for (int d = 0; d < 2; d++)
			for (snd_pcm_substream *s = pcm->streams[d].substream; s; s = s->next)
				s->ops = &ops;
	}
	~card_pcm()
	{
		for (int d = 0; d < 2; d++) {
			snd_pcm_substream *s = pcm->streams[d].substream;
			while (s) {
				snd_pcm_substream *next = s->next;
				if (s->runtime)
					release(s);
				kfree(s);
				s = next;
			}
		}
		kfree(pcm);
		kfree(card);
	}
	card_pcm(const card_pcm &) = delete;

	snd_pcm_substream *sub(int stream, int number = 0)
	{
		snd_pcm_substream *s = pcm->streams[stream].substream;
		while (s && s->number != number)
			s = s->next;
		return s;
	}

	/* As the file open: null on any failure. */
	snd_pcm_substream *open(int stream, file *f = nullptr)
	{
		snd_pcm_substream *s;
		if (snd_pcm_attach_substream(pcm, stream, f, &s) < 0)
			return nullptr;
		if (s->ref_count > 1)
			return s;
		if (snd_pcm_hw_constraints_init(s) < 0 || s->ops->open(s) < 0 || snd_pcm_hw_constraints_complete(s) < 0) {
			snd_pcm_detach_substream(s);
			s->ref_count = 0;
			return nullptr;
		}
		return s;
	}

	/* What the last release does: unlinked, the latency request gone, detached. */
	static void release(snd_pcm_substream *s)
	{
		if (snd_pcm_stream_linked(s))
			snd_pcm_unlink(s);
		if (pm_qos_request_active(&s->latency_pm_qos_req))
			pm_qos_remove_request(&s->latency_pm_qos_req);
		snd_pcm_detach_substream(s);
		s->ref_count = 0;
	}

	void close(snd_pcm_substream *s)
	{
		if (--s->ref_count == 0)
			release(s);
	}
};

/* hw_params with the configuration narrowed first: by default stereo S16_LE at 48000 Hz, 1024-frame buffer of 4 periods. */
inline int configure(snd_pcm_substream *s, unsigned buffer = 1024, unsigned periods = 4, int format = 2,
		     unsigned channels = 2)
{
	params p;
	snd_interval *i;
	snd_mask_none(hw_param_mask(p.get(), SND_PCM_HW_PARAM_FORMAT));
	snd_mask_set(hw_param_mask(p.get(), SND_PCM_HW_PARAM_FORMAT), format);
	snd_mask_none(hw_param_mask(p.get(), SND_PCM_HW_PARAM_ACCESS));
	snd_mask_set(hw_param_mask(p.get(), SND_PCM_HW_PARAM_ACCESS), SND_PCM_ACCESS_RW_INTERLEAVED);
	i = hw_param_interval(p.get(), SND_PCM_HW_PARAM_CHANNELS);
	i->min = i->max = channels;
	i = hw_param_interval(p.get(), SND_PCM_HW_PARAM_RATE);
	i->min = i->max = 48000;
	i = hw_param_interval(p.get(), SND_PCM_HW_PARAM_BUFFER_SIZE);
	i->min = i->max = buffer;
	i = hw_param_interval(p.get(), SND_PCM_HW_PARAM_PERIODS);
	i->min = i->max = periods;
	return snd_pcm_hw_params(s, p.get());
}

/* Configured, prepared, appl_ptr moved by frames as a write would. */
inline int prepared(snd_pcm_substream *s, snd_pcm_uframes_t frames = 0)
{
	int err = configure(s);
	if (err < 0)
		return err;
	err = snd_pcm_prepare(s, nullptr);
	s->runtime->control->appl_ptr += frames;
	return err;
}

} // namespace pcmt

/*
 * The timer of a PCM substream: a slave-type sound timer that ticks once
 * per period interrupt while it runs (snd_pcm_period_elapsed), so timer
 * users can follow the stream's own clock. Its resolution is the period's
 * duration in nanoseconds, computed when the parameters are set.
 */
#include <qarno/errno.h>
#include <qarno/gcd.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sound/core.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/timer.h>
#include <qarno/string.h>

// Computes the period length for a substream's timer, and creates, serves and removes that timer.
// snd_pcm_timer_init links the two objects: the timer's private_data points to the substream, and
// substream->timer points back. The callbacks reach their state through private_data; start and
// stop only flip timer_running, and the resolution is read from the runtime, where
// snd_pcm_timer_resolution_change left it. That function therefore has to run again after a change
// of rate or period size.
void snd_pcm_timer_resolution_change(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	unsigned mult = 1000000000;
	unsigned rate = runtime->rate;
	if (!runtime->period_size) {
		/* No period: no tick to time. */
		runtime->timer_resolution = ~0u;
		return;
	}
	// Reducing the fraction first keeps the product small. At rate 48000 with 1024 frames the gcd
	// is 16000, leaving 62500 over 3, and 62500 * 1024 / 3 gives 21333333 ns.
	unsigned l = unsigned(gcd(mult, rate));
	mult /= l;
	rate /= l;
	unsigned fsize = unsigned(runtime->period_size);
	l = unsigned(gcd(rate, fsize));
	rate /= l;
	fsize /= l;
	unsigned post = 1;
	// Dividing back does not yield mult when the 32-bit product has wrapped. At rate 44100 with
	// 1024 frames, 10000000 is halved twice to 2500000 and post becomes 4; 2560000000 / 441 * 4
	// then gives 23219952 ns, slightly below the exact value.
	while ((mult * fsize) / fsize != mult) {
		mult /= 2;
		post *= 2;
	}
	if (rate == 0) {
		pr_err("pcm timer resolution out of range (rate = %u, period_size = %lu)\n", runtime->rate,
		       runtime->period_size);
		runtime->timer_resolution = ~0u;
		return;
	}
	runtime->timer_resolution = (mult * fsize / rate) * post;
}

namespace {

unsigned long snd_pcm_timer_resolution(snd_timer *timer)
{
	auto *substream = static_cast<snd_pcm_substream *>(timer->private_data);
	return substream->runtime ? substream->runtime->timer_resolution : 0;
}

int snd_pcm_timer_start(snd_timer *timer)
{
	auto *substream = static_cast<snd_pcm_substream *>(timer->private_data);
	substream->timer_running = 1;
	return 0;
}

int snd_pcm_timer_stop(snd_timer *timer)
{
	auto *substream = static_cast<snd_pcm_substream *>(timer->private_data);
	substream->timer_running = 0;
	return 0;
}

constinit const snd_timer_hardware snd_pcm_timer = {
	.flags = SND_TIMER_HW_AUTO | SND_TIMER_HW_SLAVE,
	.resolution = 0,
	.resolution_min = 0,
	.resolution_max = 0,
	.ticks = 1,
	.open = nullptr,
	.close = nullptr,
	.c_resolution = snd_pcm_timer_resolution,
	.start = snd_pcm_timer_start,
	.stop = snd_pcm_timer_stop,
	.set_period = nullptr,
	.precise_resolution = nullptr,
};

void snd_pcm_timer_free(snd_timer *timer)
{
	auto *substream = static_cast<snd_pcm_substream *>(timer->private_data);
	substream->timer = nullptr;
}

} // namespace

void snd_pcm_timer_init(snd_pcm_substream *substream)
{
	snd_pcm *pcm = substream->pcm;
	snd_card *card = pcm->card;
	// The low bit of the subdevice is the direction, so substream 2 gets 4 or 5 and its two
	// directions do not collide.
	snd_timer_id tid = {
		.dev_class = SND_TIMER_CLASS_PCM,
		.dev_sclass = SND_TIMER_SCLASS_NONE,
		.card = card->number,
		.device = pcm->device,
		.subdevice = (substream->number << 1) | (substream->stream & 1),
	};
	snd_timer *timer;
	if (snd_timer_new(card, "PCM", &tid, &timer) < 0)
		return;
	snprintf(timer->name, sizeof(timer->name), "PCM %s %i-%i-%i",
		 substream->stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback", tid.card, tid.device,
		 tid.subdevice);
	timer->hw = snd_pcm_timer;
	timer->private_data = substream;
	if (snd_device_register(timer->card, timer) < 0) {
		snd_device_free(timer->card, timer);
		return;
	}
	// Set only after registration succeeded: the failure path above frees the timer while
	// substream->timer is still untouched.
	timer->private_free = snd_pcm_timer_free;
	substream->timer = timer;
}

void snd_pcm_timer_done(snd_pcm_substream *substream)
{
	if (substream->timer) {
		snd_device_free(substream->pcm->card, substream->timer);
		substream->timer = nullptr;
	}
}

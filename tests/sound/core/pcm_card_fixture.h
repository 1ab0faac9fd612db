/*
 * The test card's PCM (tests/sound/test_card_pcm.h), registered for a
 * scope with the rest of the card, and its
 * nodes opened through the VFS (kernel buffers allowed as user
 * addresses), with the requests a player makes written out.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/delay.h>
#include <qarno/fcntl.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/sound/core.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/sound/snd_fixture.h"
#include "tests/sound/test_card.h"
#include "tests/ktest/irqs_on.h"

namespace xfert {

/* Interrupts let in for a scope: the card's clock is a kernel timer. */
using irqs_on = kt_irqs_on;

/* The test card, with interrupts on while it exists. */
struct card : irqs_on, sndt::card {
	qtest_pcm::chip &chip() { return state()->pcm; }
	unsigned minor(int stream) const { return unsigned(c->number * 32 + (stream ? 24 : 16)); }
};

struct config {
	int access = SND_PCM_ACCESS_RW_INTERLEAVED;
	int format = 2; /* S16_LE */
	unsigned channels = 2;
	unsigned rate = 48000;
	unsigned period = 256;
	unsigned buffer = 1024;
};

/* One open node. */
struct stream {
	chardevt::nodes &nodes;
	file *f;
	stream(chardevt::nodes &n, const card &cd, int dir, unsigned flags = O_RDWR) : nodes(n)
	{
		f = n.open(unsigned(snd_major), cd.minor(dir), flags);
	}
	~stream()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	stream(const stream &) = delete;
	stream &operator=(const stream &) = delete;
	bool ok() const { return !IS_ERR(f); }
	snd_pcm_substream *substream() const { return static_cast<snd_pcm_file *>(f->private_data)->substream; }
	snd_pcm_runtime *runtime() const { return substream()->runtime; }
	int state() const { return runtime()->status->state; }
	long ioctl(unsigned cmd, void *arg = nullptr) { return f->f_op->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg)); }
	long ioctl_value(unsigned cmd, long value) { return f->f_op->unlocked_ioctl(f, cmd, static_cast<unsigned long>(value)); }
	long hw_params(const config &c)
	{
		snd_pcm_hw_params_rec p;
		_snd_pcm_hw_params_any(&p);
		auto one = [&](int var, unsigned v) {
			snd_interval *i = hw_param_interval(&p, var);
			*i = snd_interval{v, v, 0, 0, 1, 0};
		};
		snd_mask_none(hw_param_mask(&p, SND_PCM_HW_PARAM_ACCESS));
		snd_mask_set(hw_param_mask(&p, SND_PCM_HW_PARAM_ACCESS), unsigned(c.access));
		snd_mask_none(hw_param_mask(&p, SND_PCM_HW_PARAM_FORMAT));
		snd_mask_set(hw_param_mask(&p, SND_PCM_HW_PARAM_FORMAT), unsigned(c.format));
		one(SND_PCM_HW_PARAM_CHANNELS, c.channels);
		one(SND_PCM_HW_PARAM_RATE, c.rate);
		one(SND_PCM_HW_PARAM_PERIOD_SIZE, c.period);
		one(SND_PCM_HW_PARAM_BUFFER_SIZE, c.buffer);
		return ioctl(SND_PCM_REQ_HW_PARAMS, &p);
	}
	/* hw_params, the thresholds, prepare. */
	long setup(const config &c, snd_pcm_uframes_t start_threshold = 1, snd_pcm_uframes_t stop_threshold = 0)
	{
		long err = hw_params(c);
		if (err)
			return err;
		snd_pcm_sw_params sw = {};
		sw.tstamp_mode = 0;
		sw.period_step = 1;
		sw.avail_min = c.period;
		sw.start_threshold = start_threshold;
		sw.stop_threshold = stop_threshold ? stop_threshold : c.buffer;
		err = ioctl(SND_PCM_REQ_SW_PARAMS, &sw);
		if (err)
			return err;
		return ioctl(SND_PCM_REQ_PREPARE);
	}
	ssize_t write(const void *buf, size_t bytes)
	{
		loff_t pos = 0;
		return f->f_op->write(f, static_cast<const char *>(buf), bytes, &pos);
	}
	ssize_t read(void *buf, size_t bytes)
	{
		loff_t pos = 0;
		return f->f_op->read(f, static_cast<char *>(buf), bytes, &pos);
	}
};

/* The card with one node open, configured and prepared when a configuration is given. */
struct opened {
	card cd;
	chardevt::nodes nodes;
	stream s;
	long err;
	explicit opened(int dir, unsigned flags = O_RDWR) : s(nodes, cd, dir, flags), err(cd.err ? cd.err : s.ok() ? 0 : PTR_ERR(s.f)) {}
	opened(int dir, const config &c, snd_pcm_uframes_t start_threshold = 1, unsigned flags = O_RDWR)
		: opened(dir, flags)
	{
		if (!err)
			err = s.setup(c, start_threshold);
	}
};

/* Frame f of a 16-bit stereo test signal no two frames of which repeat within 32768. */
inline void pattern(s16 *frames, unsigned long first, unsigned long count, unsigned channels = 2)
{
	for (unsigned long i = 0; i < count; i++)
		for (unsigned c = 0; c < channels; c++)
			frames[i * channels + c] = s16(((first + i) * 2 + c) * 7);
}

} // namespace xfert

/*
 * The OSS nodes of the test card (tests/sound/test_card.h) opened through
 * the VFS on major 14, their requests with kernel records.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/mixer_oss.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/sound/core/pcm_card_fixture.h"

namespace osst {

/* Minors of card c: /dev/mixer, /dev/dsp, /dev/audio, /dev/adsp. */
inline unsigned mixer_minor(int c) { return unsigned(c * 16); }
inline unsigned dsp_minor(int c) { return unsigned(c * 16 + 3); }
inline unsigned audio_minor(int c) { return unsigned(c * 16 + 4); }

/* One open OSS node. */
struct node {
	file *f;
	node(chardevt::nodes &n, unsigned minor, unsigned flags = O_RDWR) : f(n.open(SND_OSS_MAJOR, minor, flags)) {}
	~node()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	node(const node &) = delete;
	node &operator=(const node &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long ioctl(unsigned cmd, void *arg) { return f->f_op->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg)); }
	/* A request on an int: its result; the int written back in *value. */
	long req(unsigned cmd, int *value) { return ioctl(cmd, value); }
	/* A request taking v: the int written back, or the error. */
	long set(unsigned cmd, int v)
	{
		long err = ioctl(cmd, &v);
		return err < 0 ? err : v;
	}
	/* A request that only answers: the int, or the error. */
	long get(unsigned cmd)
	{
		int v = -1;
		long err = ioctl(cmd, &v);
		return err < 0 ? err : v;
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
	unsigned poll() { return f->f_op->poll(f, nullptr); }
	snd_pcm_substream *substream(int stream) const
	{
		return static_cast<snd_pcm_substream **>(f->private_data)[stream];
	}
};

} // namespace osst

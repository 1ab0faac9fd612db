/*
 * Sound tests' fixture: the test card made for a scope, its control
 * device opened through the VFS (kernel buffers pass as user addresses),
 * and the texts of /proc/asound.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/sound/control.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/string.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/sound/test_card.h"

namespace sndt {

/* The test card, registered, for a scope. */
struct card {
	snd_card *c = nullptr;
	int err;
	explicit card(int idx = -1) : err(sndtest::test_card_create(idx, nullptr, &c)) {}
	~card()
	{
		if (c)
			snd_card_free(c);
	}
	card(const card &) = delete;
	sndtest::card_state *state() { return static_cast<sndtest::card_state *>(c->private_data); }
};

/* One open control file of a card. */
struct ctl_file {
	file *f;
	ctl_file(chardevt::nodes &t, snd_card *c, unsigned flags = O_RDWR | O_NONBLOCK)
		: f(t.open(unsigned(snd_major), unsigned(c->number * 32), flags))
	{
	}
	~ctl_file()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	ctl_file(const ctl_file &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long ioctl(unsigned cmd, const void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }
	long read(void *buf, size_t n)
	{
		loff_t pos = 0;
		return vfs_read(f, static_cast<char *>(buf), n, &pos);
	}
	long subscribe(int on = 1) { return ioctl(SND_CTL_REQ_SUBSCRIBE_EVENTS, &on); }
	/* Reads one event: the bytes read or the error. */
	long event(snd_ctl_event *ev) { return read(ev, sizeof(*ev)); }
};

inline snd_ctl_elem_id mixer_id(const char *name, unsigned index = 0)
{
	snd_ctl_elem_id id = {};
	id.iface = SND_CTL_ELEM_IFACE_MIXER;
	strlcpy(id.name, name, sizeof(id.name));
	id.index = index;
	return id;
}

/* The whole text of a /proc/asound file ("" on error), with interrupts on while it is read. */
inline const char *proc_text(const char *path)
{
	static char text[8192];
	local_irq_enable();
	long n = proct::read_file(path, text, sizeof(text));
	local_irq_disable();
	if (n < 0)
		text[0] = 0;
	return text;
}

} // namespace sndt

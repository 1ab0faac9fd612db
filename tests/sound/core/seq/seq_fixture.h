/*
 * The sequencer for tests (seqt::): user clients opened on file records
 * of their own with the device's operations, their reads and writes
 * through a user window, requests with kernel records, kernel clients
 * whose ports record what reaches them, and time let pass on the system
 * timer that queues run on.
 */
#pragma once

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/sound/asequencer.h>
#include <qarno/sound/seq_kernel.h>
#include "sound/core/seq/seq_clientmgr.h"
#include "tests/ktest/user_window.h"

namespace seqt {

constexpr unsigned long UBASE = 0x10000000;
constexpr size_t ULEN = 16384;
alignas(4096) inline u8 ubuf[ULEN];

/* The user window over ubuf for a scope. */
struct window {
	window()
	{
		ktest_unmap_user();
		ktest_map_user(UBASE, ubuf, ULEN);
	}
	~window() { ktest_unmap_user(); }
	window(const window &) = delete;
	window &operator=(const window &) = delete;
};

inline char *uaddr(size_t off = 0) { return reinterpret_cast<char *>(UBASE + off); }

/* A user client: the device opened with a mode (FMODE_READ and/or FMODE_WRITE), closed at the end. */
struct user {
	file f{};
	int err;
	explicit user(unsigned mode = FMODE_READ | FMODE_WRITE, bool nonblock = true)
	{
		f.f_mode = mode;
		f.f_flags = nonblock ? O_NONBLOCK : 0;
		err = snd_seq_f_ops.open(nullptr, &f);
	}
	~user() { close(); }
	user(const user &) = delete;
	user &operator=(const user &) = delete;
	void close()
	{
		if (!err && f.private_data) {
			snd_seq_f_ops.release(nullptr, &f);
			f.private_data = nullptr;
		}
	}
	snd_seq_client *client() const { return static_cast<snd_seq_client *>(f.private_data); }
	int number() const { return client()->number; }
	/* A request with a kernel copy of its record. */
	long ctl(unsigned cmd, void *rec) { return snd_seq_do_ioctl(client(), cmd, rec, true); }
	/* Bytes at the start of the window written to the device (the window must be mapped). */
	long write_bytes(const void *bytes, size_t n)
	{
		memcpy(ubuf, bytes, n);
		return snd_seq_f_ops.write(&f, uaddr(), n, nullptr);
	}
	long read_bytes(size_t n) { return snd_seq_f_ops.read(&f, uaddr(), n, nullptr); }
	int create_port(unsigned cap, int number = -1)
	{
		snd_seq_port_info pi{};
		pi.addr.client = this->number();
		pi.capability = cap;
		if (number >= 0) {
			pi.addr.port = number;
			pi.flags = SND_SEQ_PORT_FLG_GIVEN_PORT;
		}
		long r = ctl(SND_SEQ_IOCTL_CREATE_PORT, &pi);
		return r < 0 ? r : pi.addr.port;
	}
};

constexpr unsigned CAP_IN = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned CAP_OUT = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

/* A kernel client (global number idx) whose ports record the events reaching them. */
struct kclient {
	static constexpr int MAX = 32;
	int number;
	snd_seq_event seen[MAX];
	int seen_ports[MAX];
	int nseen = 0;
	int input_result = 0;      /* what event_input answers */
	int opens = 0, closes = 0; /* subscription callbacks */
	snd_seq_port_callback cb{};

	explicit kclient(int idx, const char *name = "ktest")
	{
		number = snd_seq_create_kernel_client(nullptr, idx, "%s", name);
		cb.private_data = this;
		cb.event_input = [](snd_seq_event *ev, int, void *priv, int, int) {
			auto *k = static_cast<kclient *>(priv);
			if (k->nseen < MAX) {
				k->seen_ports[k->nseen] = ev->dest.port;
				k->seen[k->nseen++] = *ev;
			}
			return k->input_result;
		};
		cb.subscribe = cb.use = [](void *priv, snd_seq_port_subscribe *) {
			static_cast<kclient *>(priv)->opens++;
			return 0;
		};
		cb.unsubscribe = cb.unuse = [](void *priv, snd_seq_port_subscribe *) {
			static_cast<kclient *>(priv)->closes++;
			return 0;
		};
	}
	~kclient()
	{
		if (number >= 0)
			snd_seq_delete_kernel_client(number);
	}
	kclient(const kclient &) = delete;
	kclient &operator=(const kclient &) = delete;
	int attach(unsigned cap, const char *name = nullptr, bool callback_all = false)
	{
		cb.callback_all = callback_all;
		return snd_seq_event_port_attach(number, &cb, cap, 0, 0, 0, name);
	}
	long ctl(unsigned cmd, void *rec) { return snd_seq_kernel_client_ctl(number, cmd, rec); }
};

inline snd_seq_event event(unsigned char type, snd_seq_addr src, snd_seq_addr dest, unsigned char queue)
{
	snd_seq_event ev{};
	ev.type = type;
	ev.queue = queue;
	ev.source = src;
	ev.dest = dest;
	return ev;
}

inline int subscribe(int caller_client, snd_seq_addr sender, snd_seq_addr dest, unsigned flags = 0, bool un = false)
{
	snd_seq_port_subscribe s{};
	s.sender = sender;
	s.dest = dest;
	s.flags = flags;
	return snd_seq_kernel_client_ctl(caller_client,
					 un ? SND_SEQ_IOCTL_UNSUBSCRIBE_PORT : SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s);
}

/* Virtual time let pass with interrupts in, so queues' timers run. */
inline void let_pass(unsigned ms)
{
	local_irq_enable();
	msleep(ms);
	local_irq_disable();
}

} // namespace seqt

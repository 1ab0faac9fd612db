/*
 * The system client, the /proc/asound/seq files, and the registry of
 * sequencer device drivers with its module requests.
 */
#include <qarno/ktest.h>
#include <qarno/sound/core.h>
#include <qarno/sound/seq_device.h>
#include "tests/fs/module_ask.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/sound/core/seq/seq_fixture.h"

using namespace seqt;

namespace {

// One buffer serves every call of proc_text(), so a returned text holds only until the next call.
char text[4096];

// Mounts proc for the length of the call and reads the file into the shared buffer. A failed read
// becomes the text "error" with its number, so that a comparison in a test fails and shows the
// cause instead of stale text.
const char *proc_text(const char *path)
{
	proct::mounted m;
	long n = proct::read_file(path, text, sizeof(text));
	if (n < 0)
		snprintf(text, sizeof(text), "error %ld", n);
	return text;
}

int inits, frees;
// Each callback counts its call and then returns 0 for success, by the comma operator.
snd_seq_dev_ops counting_ops = {
	.init_device = [](snd_seq_device *) { return ++inits, 0; },
	.free_device = [](snd_seq_device *) { return ++frees, 0; },
};

int card_client; /* the first client number of the test's card */

/* A lookup of a card's client number, which loads the sequencer drivers first. */
long look_up_card_client(void *)
{
	// The lookup is made only for the module request it may cause, so its result is handed
	// straight back to the unlock.
	snd_seq_client_unlock(snd_seq_client_use_ptr(card_client));
	return 0;
}

} // namespace

KTEST(snd_seq_system, system_client_and_clients_file)
{
	kclient k(0);
	KT_EXPECT_EQ(k.number, -EBUSY); /* 0 is the system client's */
	snd_seq_port_info pi{};
	pi.addr = { 0, 0 };
	KT_ASSERT_EQ(snd_seq_kernel_client_ctl(0, SND_SEQ_IOCTL_GET_PORT_INFO, &pi), 0);
	KT_EXPECT_STREQ(pi.name, "Timer");
	// The two system ports differ in bit 0x02, the write capability. The clients file below shows
	// the same difference as the w in "Rwe-" against "R-e-".
	KT_EXPECT_EQ(pi.capability, 0x23u);
	pi.addr = { 0, 1 };
	KT_ASSERT_EQ(snd_seq_kernel_client_ctl(0, SND_SEQ_IOCTL_GET_PORT_INFO, &pi), 0);
	KT_EXPECT_STREQ(pi.name, "Announce");
	KT_EXPECT_EQ(pi.capability, 0x21u);

	// The refused client at number 0 leaves no trace: the count and the peak both stay at 1. The
	// whole file is compared, so another live client would fail the test.
	KT_EXPECT_STREQ(proc_text("/proc/asound/seq/clients"), "Client info\n"
							      "  cur  clients : 1\n"
							      "  peak clients : 1\n"
							      "  max  clients : 192\n"
							      "\n"
							      "Client   0 : \"System\" [Kernel]\n"
							      "  Port   0 : \"Timer\" (Rwe-)\n"
							      "  Port   1 : \"Announce\" (R-e-)\n");
}

KTEST(snd_seq_system, clients_file_lists_ports_and_connections)
{
	window w;
	user u;
	kclient k(2, "Keys");
	int kp = k.attach(CAP_IN | SND_SEQ_PORT_CAP_DUPLEX, "in");
	int up = u.create_port(CAP_OUT | SND_SEQ_PORT_CAP_NO_EXPORT);
	snd_seq_port_subscribe s{};
	// The connection runs from the user client's port to the kernel client's port, and asks for
	// real-time stamps taken from queue 1.
	s.sender = { (unsigned char)u.number(), (unsigned char)up };
	s.dest = { (unsigned char)k.number, (unsigned char)kp };
	s.flags = SND_SEQ_PORT_SUBS_TIMESTAMP | SND_SEQ_PORT_SUBS_TIME_REAL;
	s.queue = 1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_SUBSCRIBE_PORT, &s), 0);
	// Destination client 254 stands for the subscribers of the sending port, so k can see this
	// event only through the connection made above.
	snd_seq_event ev = event(SND_SEQ_EVENT_NOTEON, { 0, (unsigned char)up }, { 254, 0 }, SND_SEQ_QUEUE_DIRECT);
	KT_ASSERT_EQ(u.write_bytes(&ev, sizeof(ev)), (long)sizeof(ev));
	KT_EXPECT_EQ(k.nseen, 1);
	char want[1024];
	// One connection is listed from both ends, as "Connected From" under the receiver and
	// "Connecting To" under the sender, each with [r:1] for real time on queue 1. The missing e in
	// "(R---)" comes from NO_EXPORT, and the X in "(-WeX)" from DUPLEX.
	snprintf(want, sizeof(want),
		 "Client   2 : \"Keys\" [Kernel]\n"
		 "  Port   0 : \"in\" (-WeX)\n"
		 "    Connected From: %d:0[r:1]\n"
		 "Client %3d : \"Client-%d\" [User]\n"
		 "  Port   0 : \"port-0\" (R---)\n"
		 "    Connecting To: 2:0[r:1]\n"
		 "  Output pool :\n",
		 u.number(), u.number(), u.number());
	const char *t = proc_text("/proc/asound/seq/clients");
	KT_EXPECT_NOT_NULL(strstr(t, want));
	// Checked apart from the block above because the output pool's own lines come in between.
	KT_EXPECT_NOT_NULL(strstr(t, "  Input pool :\n"));
}

KTEST(snd_seq_system, queues_file)
{
	user u;
	snd_seq_queue_info qi{};
	strlcpy(qi.name, "tempo", sizeof(qi.name));
	qi.locked = 1;
	KT_ASSERT_EQ(u.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
	char want[512];
	// A tempo of 500000 microseconds a quarter gives 60000000 / 500000 = 120 beats a minute. The
	// whole file is compared, so this must be the only queue alive.
	snprintf(want, sizeof(want),
		 "queue %d: [tempo]\n"
		 "owned by client    : %d\n"
		 "lock status        : Locked\n"
		 "queued time events : 0\n"
		 "queued tick events : 0\n"
		 "timer state        : Stopped\n"
		 "timer PPQ          : 96\n"
		 "current tempo      : 500000\n"
		 "current BPM        : 120\n"
		 "current time       : 0.000000000 s\n"
		 "current tick       : 0\n"
		 "\n",
		 qi.queue, u.number());
	KT_EXPECT_STREQ(proc_text("/proc/asound/seq/queues"), want);
}

// Follows one driver entry through its states: empty when only devices name it, requested after a
// lookup, loaded once a driver registers, and empty again at the end. Each step depends on the
// state the step before left behind.
KTEST(snd_seq_system, driver_registry)
{
	exec_recorder_install();
	exec_result = -ENOENT;
	snd_card *card;
	KT_ASSERT_EQ(snd_card_create(-1, "SeqTest", nullptr, 0, &card), 0);
	snd_seq_device *dev4, *dev8;
	KT_ASSERT_EQ(snd_seq_device_new(card, 0, "qtestsynth", 4, &dev4), 0);
	KT_ASSERT_EQ(snd_seq_device_new(card, 1, "qtestsynth", 8, &dev8), 0);
	strlcpy(dev4->name, "four", sizeof(dev4->name));
	strlcpy(dev8->name, "eight", sizeof(dev8->name));
	KT_ASSERT_EQ(snd_card_register(card), 0);
	// Creating the devices is enough to make the entry, with no driver yet. The last figure is the
	// number of devices under it, here dev4 and dev8.
	KT_EXPECT_NOT_NULL(strstr(proc_text("/proc/asound/seq/drivers"), "snd-qtestsynth,empty,2\n"));

	/* Asked for once, whatever the module's answer. */
	card_client = 16 + 4 * card->number;
	modask::asked a = modask::run_with_modprobe_exiting(look_up_card_client, 1, 1);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "snd-qtestsynth");
	// The entry remembers that it was requested, so a second lookup runs no modprobe although the
	// driver never came.
	a = modask::run_with_modprobe_exiting(look_up_card_client, 1, 1);
	KT_EXPECT_EQ(a.runs, 0);
	KT_EXPECT_NOT_NULL(strstr(proc_text("/proc/asound/seq/drivers"), "snd-qtestsynth,requested,2\n"));

	// The mark is taken before the call, so that only messages logged from here on can match.
	u64 mark = ring_mark();
	// The entry exists but has no driver loaded, which gives -EBUSY. A name without any entry
	// gives -ENXIO.
	KT_EXPECT_EQ(snd_seq_device_unregister_driver("qtestsynth"), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "driver_unregister: cannot unload driver 'qtestsynth': status=2\n"));
	KT_EXPECT_EQ(snd_seq_device_unregister_driver("nosuch"), -ENXIO);

	inits = frees = 0;
	mark = ring_mark();
	// The driver's argument size of 8 must equal the device's. Only dev8 is initialized, while
	// dev4 with its size of 4 is reported as "(8 4)" and stays free.
	KT_EXPECT_EQ(snd_seq_device_register_driver("qtestsynth", &counting_ops, 8), 0);
	KT_EXPECT_EQ(inits, 1);
	KT_EXPECT_EQ(dev8->status, SND_SEQ_DEVICE_REGISTERED);
	KT_EXPECT_EQ(dev4->status, SND_SEQ_DEVICE_FREE);
	KT_EXPECT_TRUE(ring_logged_since(mark, "incompatible device 'four' for plug-in 'qtestsynth' (8 4)\n"));
	KT_EXPECT_NOT_NULL(strstr(proc_text("/proc/asound/seq/drivers"), "snd-qtestsynth,loaded,requested,2\n"));

	mark = ring_mark();
	KT_EXPECT_EQ(snd_seq_device_register_driver("qtestsynth", &counting_ops, 8), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "driver_register: driver 'qtestsynth' already exists\n"));
	// The two callbacks are required together: with free_device missing, the registration is
	// refused.
	snd_seq_dev_ops half = { .init_device = counting_ops.init_device, .free_device = nullptr };
	KT_EXPECT_EQ(snd_seq_device_register_driver("other", &half, 0), -EINVAL);

	// Unregistering calls free_device for the one device that was bound and puts it back to the
	// free state. The count of 1 shows that dev4, never initialized, is not freed.
	KT_EXPECT_EQ(snd_seq_device_unregister_driver("qtestsynth"), 0);
	KT_EXPECT_EQ(frees, 1);
	KT_EXPECT_EQ(dev8->status, SND_SEQ_DEVICE_FREE);
	KT_EXPECT_EQ(snd_card_free(card), 0);
	// The entry outlives its devices and its driver, and no longer counts as requested.
	KT_EXPECT_NOT_NULL(strstr(proc_text("/proc/asound/seq/drivers"), "snd-qtestsynth,empty,0\n"));
}

/* Requests wait only while the lock count is above 0; an extra unlock does not hold them off. */
KTEST(snd_seq_system, autoload_lock_holds_off_requests)
{
	exec_recorder_install();
	exec_result = -ENOENT;
	snd_card *card;
	KT_ASSERT_EQ(snd_card_create(-1, "SeqLock", nullptr, 0, &card), 0);
	snd_seq_device *dev;
	KT_ASSERT_EQ(snd_seq_device_new(card, 0, "qtestlocked", 0, &dev), 0);
	KT_ASSERT_EQ(snd_card_register(card), 0);
	// A card's clients start at 16 and take four numbers each, so card 1 would begin at 20.
	card_client = 16 + 4 * card->number;

	snd_seq_autoload_lock();
	modask::asked a = modask::run_with_modprobe_exiting(look_up_card_client, 1, 1);
	// The lookup under the lock must not mark the entry as requested either, or the later lookup
	// would ask for nothing.
	KT_EXPECT_EQ(a.runs, 0);
	snd_seq_autoload_unlock();
	// The first unlock balances the lock above; this one takes the count to -1, where requests
	// must still go out.
	snd_seq_autoload_unlock();
	a = modask::run_with_modprobe_exiting(look_up_card_client, 1, 1);
	// Brings the count from -1 back to 0, so that later tests find the lock as this one did.
	snd_seq_autoload_lock();
	KT_EXPECT_GE(a.runs, 1); /* entries other tests left unloaded are asked for too */
	KT_EXPECT_STREQ(a.last, "snd-qtestlocked");
	KT_EXPECT_EQ(snd_card_free(card), 0);
}

KTEST(snd_seq_system, timer_file)
{
	kclient k(1);
	snd_seq_queue_info qi{};
	KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
	snd_seq_queue_tempo t{};
	t.queue = qi.queue;
	t.tempo = 500000;
	t.ppq = 96;
	// The skew is a ratio: 0x8000 / 0x10000 is 32768 / 65536, or half speed.
	t.skew_value = 0x8000;
	t.skew_base = 0x10000;
	KT_ASSERT_EQ(k.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &t), 0);
	char want[160];
	// The period reads as zero because the queue's timer has not been started yet.
	snprintf(want, sizeof(want), "Timer for queue %d : system timer\n  Period time : 0.000000000\n  Skew : 32768 / 65536\n",
		 qi.queue);
	KT_EXPECT_STREQ(proc_text("/proc/asound/seq/timer"), want);
	/* Started, the queue takes one system-timer tick (a millisecond) an interrupt at the default 1000 Hz. */
	snd_seq_event ev = event(SND_SEQ_EVENT_START, { 0, 0 }, { 0, 0 }, SND_SEQ_QUEUE_DIRECT);
	// The event goes to 0:0, the system client's Timer port, and the queue it acts on is named in
	// the event's data rather than in its address.
	ev.data.queue.queue = qi.queue;
	KT_ASSERT_GE(snd_seq_kernel_client_dispatch(k.number, &ev, 0, 0), 0);
	snprintf(want, sizeof(want), "Timer for queue %d : system timer\n  Period time : 0.001000000\n  Skew : 32768 / 65536\n",
		 qi.queue);
	KT_EXPECT_STREQ(proc_text("/proc/asound/seq/timer"), want);
}

/* snd.cards_limit above the card table: a client number of a card past it finds nothing and marks nothing. */
KTEST(snd_seq_system, a_card_client_past_the_card_table_is_looked_up_safely)
{
	int limit = snd_ecards_limit;
	// The limit is raised so that cards 8 and 27 pass a check against it. Their client numbers are
	// 16 + 4 * 8 = 48 and 16 + 4 * 27 = 124.
	snd_ecards_limit = 28;
	static const int cards[] = { 8, 27 };
	for (int card : cards)
		KT_EXPECT_NULL(snd_seq_client_use_ptr(16 + 4 * card));
	// The limit is a global shared with the other tests, so it has to be put back.
	snd_ecards_limit = limit;
}

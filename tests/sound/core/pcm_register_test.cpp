/* PCM devices on a real card: registration, nodes, the info files, the control device's requests, disconnection. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sound/asound.h>
#include <qarno/sound/core.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/sound/snd_fixture.h"
#include "pcm_fixture.h"

namespace {

/* A card with a playback-only PCM 0 "Test PCM" and a PCM 2 of both directions, registered. */
struct pcm_card {
	// Stays null when creation fails, which is what the destructor tests before freeing.
	snd_card *card = nullptr;
	snd_pcm *pcm0 = nullptr, *pcm2 = nullptr;
	// The first error met, or the result of registration. The constructor cannot return it, so a
	// test has to check it before it uses the PCMs.
	int err;
	pcm_card()
	{
		err = snd_card_create(-1, "PcmTest", nullptr, 0, &card);
		if (err < 0)
			return;
		strcpy(card->shortname, "PCM test");
		// The last two numbers are the playback and capture substream counts: 1 and 0 for PCM 0, 2
		// and 1 for PCM 2. Device 1 is left free on purpose for the lookups that need a gap. An
		// early return leaves the card to the destructor.
		if ((err = snd_pcm_new(card, "Test PCM", 0, 1, 0, &pcm0)) < 0 ||
		    (err = snd_pcm_new(card, "Duplex", 2, 2, 1, &pcm2)) < 0)
			return;
		strcpy(pcm0->name, "Test");
		strcpy(pcm2->name, "Both");
		snd_pcm *both[] = {pcm0, pcm2};
		// The operations are set on the substreams of both directions before registration makes
		// the devices reachable. A direction without substreams has a null list and is passed
		// over.
		for (snd_pcm *p : both)
			for (int d = 0; d < 2; d++)
				for (snd_pcm_substream *s = p->streams[d].substream; s; s = s->next)
					s->ops = &pcmt::ops;
		err = snd_card_register(card);
	}
	// Freeing the card takes its PCMs with it, including those a test adds later, so tests do not
	// free them one by one.
	~pcm_card()
	{
		if (card)
			snd_card_free(card);
	}
	// A copy would free the same card a second time.
	pcm_card(const pcm_card &) = delete;
	// A card owns 32 consecutive minors; the type picks the block within them and the device
	// number the place in the block. PCM 2 of card 1 is at 32 + type + 2.
	unsigned minor(int type, int device) const { return card->number * 32 + type + device; }
	// Reads a file below the card's own directory, so the tests work whatever number the card was
	// given.
	const char *proc(const char *rest)
	{
		char path[64];
		snprintf(path, sizeof(path), "/proc/asound/card%d/%s", card->number, rest);
		return sndt::proc_text(path);
	}
};

} // namespace

KTEST(snd_pcm_register, nodes_and_list)
{
	proct::mounted m;
	pcm_card pc;
	KT_ASSERT_EQ(pc.err, 0);
	void *data = snd_lookup_minor_data(pc.minor(SND_DEVICE_TYPE_PCM_PLAYBACK, 0), SND_DEVICE_TYPE_PCM_PLAYBACK);
	KT_EXPECT_EQ(data, (void *)pc.pcm0);
	// A successful lookup comes with a reference on the card, which has to be given back. The
	// capture lookup of PCM 0 finds nothing, so there is none to drop.
	if (data)
		snd_card_unref(pc.card);
	KT_EXPECT_NULL(snd_lookup_minor_data(pc.minor(SND_DEVICE_TYPE_PCM_CAPTURE, 0), SND_DEVICE_TYPE_PCM_CAPTURE));
	data = snd_lookup_minor_data(pc.minor(SND_DEVICE_TYPE_PCM_CAPTURE, 2), SND_DEVICE_TYPE_PCM_CAPTURE);
	KT_EXPECT_EQ(data, (void *)pc.pcm2);
	if (data)
		snd_card_unref(pc.card);

	char want[160];
	// A direction without substreams is left out of its line: PCM 0 ends after its playback count.
	snprintf(want, sizeof(want),
		 "%02i-00: Test PCM : Test : playback 1\n%02i-02: Duplex : Both : playback 2 : capture 1\n",
		 pc.card->number, pc.card->number);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/pcm"), want);
	KT_EXPECT_STREQ(pc.proc("pcm0c/info"), ""); /* no capture directory */

	/* a second PCM with a device number taken */
	snd_pcm *dup;
	// Creating the PCM succeeds although device 0 is in use. The clash is found at registration,
	// and the list must then read as before.
	KT_ASSERT_EQ(snd_pcm_new_internal(pc.card, "Again", 0, 1, 0, &dup), 0);
	KT_EXPECT_EQ(snd_device_register(pc.card, dup), -EBUSY);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/pcm"), want);
}

KTEST(snd_pcm_register, info_files)
{
	proct::mounted m;
	pcm_card pc;
	KT_ASSERT_EQ(pc.err, 0);
	char want[400];
	snprintf(want, sizeof(want),
		 "card: %d\ndevice: 2\nsubdevice: 1\nstream: PLAYBACK\nid: Duplex\nname: Both\n"
		 "subname: subdevice #1\nclass: 0\nsubclass: 0\nsubdevices_count: 2\nsubdevices_avail: 2\n",
		 pc.card->number);
	KT_EXPECT_STREQ(pc.proc("pcm2p/sub1/info"), want);
	snprintf(want, sizeof(want),
		 "card: %d\ndevice: 2\nsubdevice: 0\nstream: CAPTURE\nid: Duplex\nname: Both\n"
		 "subname: subdevice #0\nclass: 0\nsubclass: 0\nsubdevices_count: 1\nsubdevices_avail: 1\n",
		 pc.card->number);
	KT_EXPECT_STREQ(pc.proc("pcm2c/info"), want);
	// Until a substream is attached its parameter and status files hold this one word.
	KT_EXPECT_STREQ(pc.proc("pcm0p/sub0/hw_params"), "closed\n");
	KT_EXPECT_STREQ(pc.proc("pcm0p/sub0/status"), "closed\n");

	snd_pcm_substream *s;
	{
		// The lock covers the whole open sequence. The order matters: attaching provides the
		// runtime, the constraints are set up before the driver's open so that it can add its own,
		// and they are completed after it.
		guard<mutex_held> g(&pc.pcm0->open_mutex);
		KT_ASSERT_EQ(snd_pcm_attach_substream(pc.pcm0, SND_PCM_STREAM_PLAYBACK, nullptr, &s), 0);
		KT_ASSERT_EQ(snd_pcm_hw_constraints_init(s), 0);
		KT_ASSERT_EQ(s->ops->open(s), 0);
		KT_ASSERT_EQ(snd_pcm_hw_constraints_complete(s), 0);
	}
	// Open but not yet configured is a state of its own, between "closed" and the values printed
	// below.
	KT_EXPECT_STREQ(pc.proc("pcm0p/sub0/sw_params"), "no setup\n");
	KT_ASSERT_EQ(pcmt::configure(s), 0);
	KT_EXPECT_STREQ(pc.proc("pcm0p/sub0/hw_params"),
			"access: RW_INTERLEAVED\nformat: S16_LE\nsubformat: STD\nchannels: 2\nrate: 48000 (48000/1)\n"
			"period_size: 256\nbuffer_size: 1024\n");
	// The boundary is the buffer size doubled twenty times, 1024 x 1048576, so it is a whole
	// number of buffers. The stop threshold equals the buffer size.
	KT_EXPECT_STREQ(pc.proc("pcm0p/sub0/sw_params"),
			"tstamp_mode: NONE\nperiod_step: 1\navail_min: 256\nstart_threshold: 1\nstop_threshold: 1024\n"
			"silence_threshold: 0\nsilence_size: 0\nboundary: 1073741824\n");
	const char *status = pc.proc("pcm0p/sub0/status");
	// The process number varies, so the comparison stops after 27 characters, just before it, and
	// the remaining text is searched for separately. With both pointers at 0 a playback buffer is
	// all free, hence avail 1024.
	KT_EXPECT_EQ(strncmp(status, "state: SETUP\nowner_pid   : ", 27), 0);
	KT_EXPECT_NOT_NULL(strstr(status, "\ndelay       : 0\navail       : 1024\navail_max   : 0\n-----\n"
					  "hw_ptr      : 0\nappl_ptr    : 0\n"));

	/* disconnection: the open substream is told, the nodes go */
	KT_EXPECT_EQ(snd_card_disconnect(pc.card), 0);
	KT_EXPECT_EQ(s->runtime->status->state, SND_PCM_STATE_DISCONNECTED);
	KT_EXPECT_NULL(snd_lookup_minor_data(pc.minor(SND_DEVICE_TYPE_PCM_PLAYBACK, 0), SND_DEVICE_TYPE_PCM_PLAYBACK));
	KT_EXPECT_EQ(snd_pcm_prepare(s, nullptr), -EBADFD);
	// The substream was opened by hand, so it is released by hand, even after disconnection, and
	// before the fixture frees the card.
	pcmt::card_pcm::release(s);
}

KTEST(snd_pcm_register, control_requests)
{
	chardevt::nodes t;
	pcm_card pc;
	KT_ASSERT_EQ(pc.err, 0);
	sndt::ctl_file ctl(t, pc.card);
	KT_ASSERT_TRUE(ctl.ok());
	// The request replaces the given device number with the next higher one that exists, or -1
	// past the last. The start need not exist: 1 leads to 2, and 7 to -1.
	static constexpr struct {
		int from, next;
	} steps[] = {{-1, 0}, {0, 2}, {1, 2}, {2, -1}, {7, -1}};
	for (const auto &k : steps) {
		int dev = k.from;
		KT_EXPECT_EQ(ctl.ioctl(0x40045530, &dev), 0l);
		KT_EXPECT_EQ(dev, k.next);
	}
	// The errors differ by what is absent: PCM 2 has one capture substream, so number 1 is -ENXIO;
	// PCM 0 has no capture direction, -ENOENT; device 1 does not exist, -ENXIO; and stream 2 is
	// neither direction, -EINVAL.
	static constexpr struct {
		unsigned device, subdevice;
		int stream;
		long result;
	} infos[] = {
		{2, 1, SND_PCM_STREAM_PLAYBACK, 0}, {2, 1, SND_PCM_STREAM_CAPTURE, -ENXIO},
		{0, 0, SND_PCM_STREAM_CAPTURE, -ENOENT}, {1, 0, SND_PCM_STREAM_PLAYBACK, -ENXIO},
		{0, 0, 2, -EINVAL},
	};
	for (const auto &k : infos) {
		snd_pcm_info_rec info;
		// Filled with ones first, so the zero in the reserved field below proves that the answer
		// overwrote the record. The three inputs are set afterwards.
		memset(&info, 0xff, sizeof(info));
		info.device = k.device;
		info.subdevice = k.subdevice;
		info.stream = k.stream;
		KT_EXPECT_EQ(ctl.ioctl(0xc1205531, &info), k.result);
		if (!k.result) {
			KT_EXPECT_STREQ(info.subname, "subdevice #1");
			KT_EXPECT_EQ(info.card, pc.card->number);
			KT_EXPECT_EQ(info.reserved[0], 0);
		}
	}
	/* the preference is this process's for its next open of the card's PCMs */
	int sub = 1;
	KT_EXPECT_EQ(ctl.ioctl(0x80045532, &sub), 0l);
	snd_pcm_substream *s;
	{
		guard<mutex_held> g(&pc.pcm2->open_mutex);
		// Substream 0 is free too, so getting number 1 shows that the preference was followed.
		KT_ASSERT_EQ(snd_pcm_attach_substream(pc.pcm2, SND_PCM_STREAM_PLAYBACK, nullptr, &s), 0);
	}
	KT_EXPECT_EQ(s->number, 1);
	pcmt::card_pcm::release(s);
	KT_EXPECT_EQ(ctl.ioctl(0x40045533, &sub), long(-ENOTTY));
}

namespace {

// The hooks have no context argument, so they count in globals, which the test resets at its
// start.
int registered, disconnected, unregistered;
int on_register(snd_pcm *) { return ++registered, 0; }
int on_disconnect(snd_pcm *) { return ++disconnected, 0; }
int on_unregister(snd_pcm *) { return ++unregistered, 0; }

} // namespace

/* A front end hears of the PCMs already there when it comes, and of each one's end. */
KTEST(snd_pcm_register, notify_hooks)
{
	// Passed by address and still in use until the second snd_pcm_notify call, so it has to
	// outlive the inner scope.
	static snd_pcm_notify_hook hook = {on_register, on_disconnect, on_unregister, {}};
	registered = disconnected = unregistered = 0;
	{
		// The scope ends before the counts are read: the fixture's destructor frees the card, and
		// that brings the disconnect and unregister calls for all three PCMs, the late one
		// included.
		pcm_card pc;
		KT_ASSERT_EQ(pc.err, 0);
		KT_EXPECT_EQ(snd_pcm_notify(&hook, false), 0);
		KT_EXPECT_EQ(registered, 2);
		snd_pcm *late;
		KT_ASSERT_EQ(snd_pcm_new(pc.card, "Late", 5, 1, 0, &late), 0);
		KT_ASSERT_EQ(snd_device_register(pc.card, late), 0);
		KT_EXPECT_EQ(registered, 3);
	}
	KT_EXPECT_EQ(disconnected, 3);
	KT_EXPECT_EQ(unregistered, 3);
	KT_EXPECT_EQ(snd_pcm_notify(&hook, true), 0);
	KT_EXPECT_EQ(unregistered, 3); /* no PCM left to tell */
}

KTEST(snd_pcm_register, pcm_class_attribute)
{
	pcm_card pc;
	KT_ASSERT_EQ(pc.err, 0);
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	// The class is written straight into the PCM and the file read after it, so the attribute has
	// to show the current value. Both nodes of PCM 2 read the same field, and class 4, which has
	// no name, reads as "none".
	static constexpr struct {
		int device;
		char dir;
		unsigned short dev_class;
		const char *text;
	} cases[] = {{0, 'p', SND_PCM_CLASS_GENERIC, "generic\n"}, {2, 'c', SND_PCM_CLASS_MODEM, "modem\n"},
		     {2, 'p', SND_PCM_CLASS_DIGITIZER, "digitizer\n"}, {2, 'c', 4, "none\n"}};
	for (const auto &k : cases) {
		(k.device ? pc.pcm2 : pc.pcm0)->dev_class = k.dev_class;
		char path[64], text[32];
		snprintf(path, sizeof(path), "/sys/class/sound/pcmC%dD%d%c/pcm_class", pc.card->number, k.device, k.dir);
		KT_EXPECT_GT(sysfst::read_file(path, text, sizeof(text)), 0l);
		KT_EXPECT_STREQ(text, k.text);
		KT_EXPECT_EQ(sysfst::mode_of(path), 0444);
	}
}

/* Exit withdraws the control device's PCM requests and /proc/asound/pcm; start-up gives both back. */
KTEST(snd_pcm_register, exit_withdraws_the_requests_and_the_list)
{
	chardevt::nodes t;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	pcm_card pc;
	KT_ASSERT_EQ(pc.err, 0);
	sndt::ctl_file ctl(t, pc.card);
	KT_ASSERT_TRUE(ctl.ok());
	char want[160];
	snprintf(want, sizeof(want),
		 "%02i-00: Test PCM : Test : playback 1\n%02i-02: Duplex : Both : playback 2 : capture 1\n",
		 pc.card->number, pc.card->number);
	KT_ASSERT_STREQ(sndt::proc_text("/proc/asound/pcm"), want);

	// The card stays registered and the control file open across the exit. The request is then
	// unknown and leaves dev at -1, so after start-up the same variable asks for the first device
	// again.
	tovra_pcm_exit();
	int dev = -1;
	KT_EXPECT_EQ(ctl.ioctl(0x40045530, &dev), long(-ENOTTY));
	KT_EXPECT_EQ(dev, -1);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/pcm"), "");

	// This also restores the global state for whatever runs next. The card's PCMs are back in the
	// list without being registered again.
	KT_EXPECT_EQ(tovra_pcm_init(), 0);
	KT_EXPECT_EQ(ctl.ioctl(0x40045530, &dev), 0l);
	KT_EXPECT_EQ(dev, 0);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/pcm"), want);
}

/*
 * Device minors: the native numbers per card and type, opens that look
 * for a driver, the OSS units of major 14 with their second tracks, and
 * unregistration of what is not there.
 */
#include <qarno/ktest.h>
#include <qarno/sound/minors.h>
#include "tests/fs/exec_recorder.h"
#include "tests/fs/module_ask.h"
#include "tests/ktest/log_text.h"
#include "tests/sound/snd_fixture.h"

namespace {

int opens;
// Succeeds and counts, so a test can tell that an open reached this driver.
int counting_open(inode *, file *) { return ++opens, 0; }
const file_operations dev_fops = { .owner = nullptr, .open = counting_open };

// Stands for a driver's private data: the tests compare its address and don't use its value.
int token;

// These fit the callback shape run_with_modprobe_exiting takes. The return value carries nothing;
// the test looks at the module requests recorded.
long request_card_0(void *) { return snd_request_card(0), 0; }
long request_card_3(void *) { return snd_request_card(3), 0; }

} // namespace

KTEST(snd_minors, native_minors_follow_card_type_and_device)
{
	snd_card *c1, *c2;
	KT_ASSERT_EQ(snd_card_create(1, nullptr, nullptr, 0, &c1), 0);
	KT_ASSERT_EQ(snd_card_create(2, nullptr, nullptr, 0, &c2), 0);
	// A minor is 32 * card + the type's base + the device. Playback device 7 of card 1 is 32 + 16
	// + 7 = 55, the last before capture starts at 56. A control has no device number, and its -1
	// adds nothing: card 2 gives 64.
	static const struct {
		int type;
		snd_card **card;
		int dev;
		unsigned minor;
	} cases[] = {
		{ SND_DEVICE_TYPE_PCM_PLAYBACK, &c1, 0, 48 },
		{ SND_DEVICE_TYPE_PCM_CAPTURE, &c1, 0, 56 },
		{ SND_DEVICE_TYPE_PCM_PLAYBACK, &c1, 7, 55 },
		{ SND_DEVICE_TYPE_CONTROL, &c2, -1, 64 },
		{ SND_DEVICE_TYPE_HWDEP, &c2, 3, 71 },
		{ SND_DEVICE_TYPE_RAWMIDI, &c2, 1, 73 },
	};
	char name[8];
	for (const auto &k : cases) {
		snprintf(name, sizeof(name), "t%u", k.minor);
		KT_EXPECT_EQ(snd_register_device_for_dev(k.type, *k.card, k.dev, &dev_fops, &token, name, nullptr), 0);
		KT_EXPECT_EQ(snd_lookup_minor_data(k.minor, k.type), static_cast<void *>(&token));
		// The type must match as well as the minor. Such a miss takes no reference, which is why
		// c1 counts 3 after six lookups.
		KT_EXPECT_NULL(snd_lookup_minor_data(k.minor, k.type + 1));
	}
	/* Each lookup that found data took a card reference. */
	KT_EXPECT_EQ(c1->refcount, 3);
	// Nothing here gives the lookups' references back, so they are cleared by hand before the
	// cards are freed.
	c1->refcount = c2->refcount = 0;
	KT_EXPECT_EQ(snd_register_device_for_dev(SND_DEVICE_TYPE_PCM_PLAYBACK, c1, 0, &dev_fops, &token, "u", nullptr),
		     -EBUSY);
	// Device 8 would come to 32 + 16 + 8 = 56, the first capture minor, so each type's range has
	// to be checked.
	KT_EXPECT_EQ(snd_register_device_for_dev(SND_DEVICE_TYPE_PCM_PLAYBACK, c1, 8, &dev_fops, &token, "u", nullptr),
		     -EINVAL);
	KT_EXPECT_EQ(snd_register_device_for_dev(3, c1, 0, &dev_fops, &token, "u", nullptr), -EINVAL);
	for (const auto &k : cases)
		KT_EXPECT_EQ(snd_unregister_device(k.type, *k.card, k.dev), 0);
	// Already unregistered by the loop, so a second attempt is an error.
	KT_EXPECT_EQ(snd_unregister_device(SND_DEVICE_TYPE_PCM_PLAYBACK, c1, 0), -EINVAL);
	KT_EXPECT_NULL(snd_lookup_minor_data(48, SND_DEVICE_TYPE_PCM_PLAYBACK));
	// 256 is one past the largest 8-bit minor and must give null like an empty slot.
	KT_EXPECT_NULL(snd_lookup_minor_data(256, SND_DEVICE_TYPE_PCM_PLAYBACK));
	snd_card_free(c2);
	snd_card_free(c1);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_minors, a_missing_card_is_asked_for_only_below_the_limit)
{
	exec_recorder_install();
	sleept::settle();
	exec_result = -ENOENT;
	/* snd.cards_limit is 1: card 3 (the control minor 96) is never asked for, card 0 is. */
	modask::asked a = modask::run_with_modprobe_exiting(request_card_3, 1, 1);
	KT_EXPECT_EQ(a.runs, 0);
	a = modask::run_with_modprobe_exiting(request_card_0, 1, 1);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "snd-card-0");
	snd_card *c;
	KT_ASSERT_EQ(snd_card_create(0, nullptr, nullptr, 0, &c), 0);
	// The same request as the one before, but card 0 now exists, so no module is asked for.
	a = modask::run_with_modprobe_exiting(request_card_0, 1, 1);
	KT_EXPECT_EQ(a.runs, 0);
	snd_card_free(c);
	chardevt::nodes t;
	KT_EXPECT_EQ(chardevt::open_error(t.open(unsigned(snd_major), 96)), long(-ENODEV));
}

KTEST(snd_minors, oss_devices_take_their_units_and_second_tracks)
{
	chardevt::nodes t;
	// The nodes are looked up by path below, which needs /dev in place.
	KT_ASSERT_EQ(t.mount_dev(), 0);
	snd_card *c0, *c1;
	KT_ASSERT_EQ(snd_card_create(0, nullptr, nullptr, 0, &c0), 0);
	KT_ASSERT_EQ(snd_card_create(1, nullptr, nullptr, 0, &c1), 0);
	KT_EXPECT_EQ(snd_register_oss_device(SND_OSS_DEVICE_TYPE_PCM, c0, 0, &dev_fops, &token, "x"), 0);
	KT_EXPECT_EQ(snd_register_oss_device(SND_OSS_DEVICE_TYPE_PCM, c1, 0, &dev_fops, &token, "x"), 0);
	/* A second registration is refused and leaves the first in place. */
	KT_EXPECT_EQ(snd_register_oss_device(SND_OSS_DEVICE_TYPE_PCM, c0, 0, &dev_fops, &token, "x"), -EBUSY);
	KT_EXPECT_EQ(snd_lookup_oss_minor_data(3, SND_OSS_DEVICE_TYPE_PCM), static_cast<void *>(&token));
	// Drops the reference the lookup took; c1 gets the same after its own lookup.
	c0->refcount = 0;
	kstat st;
	static const struct {
		const char *node;
		unsigned minor;
	} nodes[] = { { "/dev/dsp", 3 }, { "/dev/audio", 4 }, { "/dev/dsp1", 19 }, { "/dev/audio1", 20 } };
	for (const auto &n : nodes) {
		KT_EXPECT_EQ(vfs_stat(n.node, &st), 0);
		KT_EXPECT_EQ(st.rdev, MKDEV(SND_OSS_MAJOR, n.minor));
	}
	KT_EXPECT_EQ(snd_lookup_oss_minor_data(20, SND_OSS_DEVICE_TYPE_PCM), static_cast<void *>(&token));
	c1->refcount = 0;
	/* The audio minor is served by the dsp unit. */
	opens = 0;
	KT_EXPECT_EQ(chardevt::open_error(t.open(SND_OSS_MAJOR, 4)), 0l);
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT_EQ(snd_unregister_oss_device(SND_OSS_DEVICE_TYPE_PCM, c0, 0), 0);
	// A missing OSS device gives -ENOENT, where a missing native one gives -EINVAL.
	KT_EXPECT_EQ(snd_unregister_oss_device(SND_OSS_DEVICE_TYPE_PCM, c0, 0), -ENOENT);
	// The one unregistration takes the second track's node away too.
	KT_EXPECT_EQ(vfs_stat("/dev/audio", &st), -ENOENT);
	KT_EXPECT_EQ(chardevt::open_error(t.open(SND_OSS_MAJOR, 3)), long(-ENODEV));
	KT_EXPECT_EQ(snd_unregister_oss_device(SND_OSS_DEVICE_TYPE_PCM, c1, 0), 0);
	KT_EXPECT_EQ(snd_register_oss_device(9, c0, 0, &dev_fops, &token, "x"), -EINVAL);
	snd_card_free(c1);
	snd_card_free(c0);
}

KTEST(snd_minors, dsp_units_take_the_next_free_minor_or_the_asked_one)
{
	// With -1 the first free unit is taken. The result is the minor, 16 * unit + 3, and that is
	// what unregistering expects, not the unit.
	int a = register_sound_dsp(&dev_fops, -1);
	int b = register_sound_dsp(&dev_fops, -1);
	KT_EXPECT_EQ(a, 3);
	KT_EXPECT_EQ(b, 19);
	unregister_sound_dsp(a);
	// Unit 0 is free again while 19 is still held; asking for it once more finds it taken.
	KT_EXPECT_EQ(register_sound_dsp(&dev_fops, 0), 3);
	KT_EXPECT_EQ(register_sound_dsp(&dev_fops, 0), -EBUSY);
	unregister_sound_dsp(3);
	unregister_sound_dsp(19);
	KT_EXPECT_EQ(register_sound_mixer(&dev_fops, 2), 32);
	unregister_sound_mixer(32);
	/* An asked unit may lie above the first-free limit (128), but not past minor 255. */
	KT_EXPECT_EQ(register_sound_mixer(&dev_fops, 8), 128);
	unregister_sound_mixer(128);
	// Unit 16 would be minor 16 * 16 + 3 = 259.
	KT_EXPECT_EQ(register_sound_dsp(&dev_fops, 16), -ENOENT);
	// Marked just before the call, so an earlier message can't satisfy the check. Minor 32 was
	// given back above, and removing it again is logged.
	u64 mark = ring_mark();
	unregister_sound_mixer(32);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Sound device 32 went missing!\n"));
}

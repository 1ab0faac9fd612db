/*
 * The OSS mixer of the test card: its channels bound to the card's
 * controls at registration, volumes converted to and from the controls'
 * ranges, record sources through "Capture Source", the requests' answers
 * and errors, and the "oss_mixer" file.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sound/control.h>
#include <qarno/sound/mixer_oss.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/sound/oss/oss_fixture.h"
#include "tests/sound/snd_fixture.h"

namespace {

constexpr unsigned vol_read(int chn) { return OSS_MIXER_REQ_READ_VOLUME + unsigned(chn); }
constexpr unsigned vol_write(int chn) { return OSS_MIXER_REQ_WRITE_VOLUME + unsigned(chn); }

/* The test card with its mixer node open, /proc mounted in the nodes' tree. */
struct mixer {
	chardevt::nodes nodes;
	proct::mounted pm;
	sndt::card cd;
	osst::node m{ nodes, osst::mixer_minor(cd.c ? cd.c->number : 0) };
	sndtest::card_state *s() { return cd.state(); }
};

/* A control of its own range, for the cards the tests extend. */
struct wide_control {
	int min, max, value[2];
	static int info(snd_kcontrol *k, snd_ctl_elem_info *u)
	{
		auto *w = static_cast<wide_control *>(snd_kcontrol_chip(k));
		u->type = SND_CTL_ELEM_TYPE_INTEGER;
		u->count = 2;
		u->value.integer.min = w->min;
		u->value.integer.max = w->max;
		return 0;
	}
	static int get(snd_kcontrol *k, snd_ctl_elem_value *v)
	{
		auto *w = static_cast<wide_control *>(snd_kcontrol_chip(k));
		v->value.integer[0] = w->value[0];
		v->value.integer[1] = w->value[1];
		return 0;
	}
	static int put(snd_kcontrol *k, snd_ctl_elem_value *v)
	{
		auto *w = static_cast<wide_control *>(snd_kcontrol_chip(k));
		int change = w->value[0] != v->value.integer[0] || w->value[1] != v->value.integer[1];
		w->value[0] = v->value.integer[0];
		w->value[1] = v->value.integer[1];
		return change;
	}
	int add(snd_card *card, const char *name)
	{
		snd_kcontrol_new t = {};
		t.iface = SND_CTL_ELEM_IFACE_MIXER;
		t.name = name;
		t.info = info;
		t.get = get;
		t.put = put;
		return snd_ctl_add(card, snd_ctl_new1(&t, this));
	}
};

/* Writes text to the card's "oss_mixer" file (taken at close): 0 or the error. */
long write_oss_mixer(int card, const char *text)
{
	char path[48];
	snprintf(path, sizeof(path), "/proc/asound/card%d/oss_mixer", card);
	local_irq_enable();
	file *f = filp_open(path, O_WRONLY, 0);
	long err = IS_ERR(f) ? PTR_ERR(f) : 0;
	if (!err) {
		loff_t pos = 0;
		ssize_t n = vfs_write(f, text, strlen(text), &pos);
		if (n < 0)
			err = n;
		chardevt::close(f);
	}
	local_irq_disable();
	return err;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, the_master_channel_moves_volume_and_switch_together)
{
	mixer t;
	KT_ASSERT_EQ(t.cd.err, 0);
	KT_ASSERT_TRUE(t.m.ok());
	/* 50 of 0..31 is 16; any volume switches on. */
	t.s()->master_sw[0] = t.s()->master_sw[1] = 0;
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_VOLUME), 0x3232), 0x3232l);
	KT_EXPECT_EQ(t.s()->master[0], 16);
	KT_EXPECT_EQ(t.s()->master[1], 16);
	KT_EXPECT_EQ(t.s()->master_sw[0], 1);
	KT_EXPECT_EQ(t.s()->master_sw[1], 1);
	/* Silence is volume 0 and the switch off, and reads as 0. */
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_VOLUME), 0), 0l);
	KT_EXPECT_EQ(t.s()->master[0], 0);
	KT_EXPECT_EQ(t.s()->master_sw[0], 0);
	KT_EXPECT_EQ(t.s()->master_sw[1], 0);
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_VOLUME)), 0l);
	/* Above 100 is 100; left and right apart. */
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_VOLUME), 0x6e6e), 0x6464l);
	KT_EXPECT_EQ(t.s()->master[0], 31);
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_VOLUME), 0x0a5a), 0x0a5al);
	KT_EXPECT_EQ(t.s()->master[0], 28);
	KT_EXPECT_EQ(t.s()->master[1], 3);
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_VOLUME)), 0x0a5al);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, a_volume_reads_back_as_written_until_changed_elsewhere)
{
	mixer t;
	KT_ASSERT_EQ(t.cd.err, 0);
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_VOLUME), 0x3232), 0x3232l);
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_VOLUME)), 0x3232l);
	/* 16 is also what 51 converts from, yet the channel keeps its 50. */
	t.s()->master[0] = 10;
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_VOLUME)), 0x3220l);
	/* A channel bound to a capture volume alone reads full, whatever the volume. */
	t.s()->mic = 3;
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_MIC)), 0x6464l);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, capture_source_items_are_the_exclusive_record_sources)
{
	mixer t;
	KT_ASSERT_EQ(t.cd.err, 0);
	/* Mic, Line and Mix ("Master") are the items. */
	constexpr int sources = 1 << SND_MIXER_OSS_MIC | 1 << SND_MIXER_OSS_LINE | 1 << SND_MIXER_OSS_VOLUME;
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_RECORD_MASK), long(sources));
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_CAPABILITIES), long(OSS_MIXER_CAP_EXCLUSIVE_INPUT));
	t.s()->capture_source = 1;
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_READ_RECORD_SOURCE), long(1 << SND_MIXER_OSS_LINE));
	/* The newly asked bit wins over the one on. */
	KT_EXPECT_EQ(t.m.set(OSS_MIXER_REQ_WRITE_RECORD_SOURCE, 1 << SND_MIXER_OSS_MIC | 1 << SND_MIXER_OSS_LINE),
		     long(1 << SND_MIXER_OSS_MIC));
	KT_EXPECT_EQ(t.s()->capture_source, 0u);
	KT_EXPECT_EQ(t.m.set(OSS_MIXER_REQ_WRITE_RECORD_SOURCE, 1 << SND_MIXER_OSS_VOLUME),
		     long(1 << SND_MIXER_OSS_VOLUME));
	KT_EXPECT_EQ(t.s()->capture_source, 2u);
	/* VOLUME rebound to a control no item names has no capture item: it neither shows nor sets item 0. */
	KT_ASSERT_EQ(t.pm.err, 0l);
	static wide_control foo;
	foo = { 0, 10, { 0, 0 } };
	KT_ASSERT_EQ(foo.add(t.cd.c, "Foo Playback Volume"), 0);
	KT_ASSERT_EQ(write_oss_mixer(t.cd.c->number, "VOLUME \"Foo\" 0\n"), 0l);
	t.s()->capture_source = 0;
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_READ_RECORD_SOURCE), long(1 << SND_MIXER_OSS_MIC));
	t.s()->capture_source = 1;
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_READ_RECORD_SOURCE), long(1 << SND_MIXER_OSS_LINE));
	KT_EXPECT_EQ(t.m.set(OSS_MIXER_REQ_WRITE_RECORD_SOURCE, 1 << SND_MIXER_OSS_VOLUME), long(1 << SND_MIXER_OSS_LINE));
	KT_EXPECT_EQ(t.s()->capture_source, 1u);
}

/* An empty mask names no channel to activate: the source stays, reported as it is. */
KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, lowest_bit_of_an_empty_record_source_mask)
{
	mixer t;
	KT_ASSERT_EQ(t.cd.err, 0);
	t.s()->capture_source = 1;
	KT_EXPECT_EQ(t.m.set(OSS_MIXER_REQ_WRITE_RECORD_SOURCE, 0), long(1 << SND_MIXER_OSS_LINE));
	KT_EXPECT_EQ(t.s()->capture_source, 1u);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, requests_answer_and_fail_as_the_interface_says)
{
	mixer t;
	KT_ASSERT_EQ(t.cd.err, 0);
	snd_mixer_oss_info_rec info;
	memset(&info, 0xff, sizeof(info));
	KT_EXPECT_EQ(t.m.ioctl(OSS_MIXER_REQ_INFO, &info), 0l);
	KT_EXPECT_STREQ(info.id, "Test");
	KT_EXPECT_STREQ(info.name, "Qarno Test Mixer");
	KT_EXPECT_EQ(info.modify_counter, t.cd.c->mixer_oss_change_count);
	int zeros[10] = {};
	KT_EXPECT_MEMEQ(info.fillers, zeros, sizeof(zeros));
	KT_EXPECT_EQ(t.m.get(OSS_GET_VERSION), 0x30810l);
	KT_EXPECT_EQ(t.m.get(OSS_GET_EMULATION_VERSION), 1l);
	/* VOLUME is stereo; MIC and LINE have volumes (LINE is a capture-source item only). */
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_STEREO_DEVICES), long(1 << SND_MIXER_OSS_VOLUME));
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_DEVICE_MASK),
		     long(1 << SND_MIXER_OSS_VOLUME | 1 << SND_MIXER_OSS_LINE | 1 << SND_MIXER_OSS_MIC));
	static const struct {
		unsigned cmd;
		long err;
	} errors[] = {
		{ vol_read(31), -EIO },
		{ vol_write(31), -EIO },
		{ 0x40044dfa, -EIO },            /* an unknown 'M' request reading "channel" 250 */
		{ 0x400450ff, -EIO },            /* another type's, the same */
		{ 0x20004d01, -ENXIO },          /* no direction: no volume request */
	};
	for (const auto &e : errors) {
		int v = 0;
		KT_EXPECT_EQ(t.m.ioctl(e.cmd, &v), e.err);
	}
	/* A read of another type's request is a volume read of its low byte. */
	KT_EXPECT_EQ(t.m.get(0x40045000u | SND_MIXER_OSS_MIC), 0x6464l);
}

/* Element ranges spanning every int: conversions done in 32 bits overflow. */
KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, volume_conversion_overflow)
{
	mixer t;
	KT_ASSERT_EQ(t.pm.err, 0l);
	KT_ASSERT_EQ(t.cd.err, 0);
	static wide_control wide;
	wide = { -2147483647, 2147483647, { 0, 0 } };
	KT_ASSERT_EQ(wide.add(t.cd.c, "CD Playback Volume"), 0);
	KT_ASSERT_EQ(write_oss_mixer(t.cd.c->number, "CD \"CD\" 0\n"), 0l);
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_CD), 0x4b19), 0x4b19l);
	/* min + (range * v + 50) / 100, range 4294967294 */
	KT_EXPECT_EQ(wide.value[0], -2147483647 + 1073741824);
	KT_EXPECT_EQ(wide.value[1], -2147483647 + 3221225471);
	wide.value[0] = 0;
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_CD)), 0x4b32l);
}

/*
 * A user-defined control's info callback reports the record as added,
 * numid 0 in its id: the channel still reaches the element, and its
 * changes are announced under the element's own numid.
 */
KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, a_user_defined_control_binds_by_its_numid)
{
	mixer t;
	KT_ASSERT_EQ(t.pm.err, 0l);
	KT_ASSERT_EQ(t.cd.err, 0);
	sndt::ctl_file cf(t.nodes, t.cd.c);
	KT_ASSERT_TRUE(cf.ok());
	snd_ctl_elem_info info = {};
	info.id = sndt::mixer_id("CD Playback Volume");
	info.type = SND_CTL_ELEM_TYPE_INTEGER;
	info.count = 2;
	info.value.integer.max = 10;
	KT_ASSERT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_ADD, &info), 0l);
	KT_ASSERT_EQ(write_oss_mixer(t.cd.c->number, "CD \"CD\" 0\n"), 0l);
	KT_ASSERT_EQ(cf.subscribe(), 0l);
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_CD), 0x1e32), 0x1e32l);
	static snd_ctl_elem_value v;
	memset(&v, 0, sizeof(v));
	v.id = sndt::mixer_id("CD Playback Volume");
	KT_ASSERT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_READ, &v), 0l);
	KT_EXPECT_EQ(v.value.integer[0], 5);
	KT_EXPECT_EQ(v.value.integer[1], 3);
	snd_ctl_event ev;
	KT_EXPECT_EQ(cf.event(&ev), 72l);
	KT_EXPECT_EQ(ev.mask, unsigned(SND_CTL_EVENT_MASK_VALUE));
	KT_EXPECT_EQ(ev.id.numid, v.id.numid);
	KT_EXPECT_NE(ev.id.numid, 0u);
	v.value.integer[0] = 10;
	KT_ASSERT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_WRITE, &v), 0l);
	KT_EXPECT_EQ(t.m.get(vol_read(SND_MIXER_OSS_CD)), 0x1e64l);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, oss_mixer_file_lists_and_rebinds_channels)
{
	mixer t;
	KT_ASSERT_EQ(t.pm.err, 0l);
	KT_ASSERT_EQ(t.cd.err, 0);
	const char *text = sndt::proc_text("/proc/asound/card0/oss_mixer");
	KT_EXPECT_STREQ(text, "VOLUME \"Master\" 0\nBASS \"\" 0\nTREBLE \"\" 0\nSYNTH \"\" 0\nPCM \"\" 0\n"
			      "SPEAKER \"\" 0\nLINE \"Line\" 0\nMIC \"Mic\" 0\nCD \"\" 0\nIMIX \"\" 0\nALTPCM \"\" 0\n"
			      "RECLEV \"\" 0\nIGAIN \"\" 0\nOGAIN \"\" 0\nLINE1 \"\" 0\nLINE2 \"\" 0\nLINE3 \"\" 0\n"
			      "DIGITAL1 \"\" 0\nDIGITAL2 \"\" 0\nDIGITAL3 \"\" 0\nPHONEIN \"\" 0\nPHONEOUT \"\" 0\n"
			      "VIDEO \"\" 0\nRADIO \"\" 0\nMONITOR \"\" 0\n");
	static wide_control beep;
	beep = { 0, 10, { 0, 0 } };
	KT_ASSERT_EQ(beep.add(t.cd.c, "Beep Playback Volume"), 0);
	/* A bad channel name is skipped, a name without controls keeps the old binding, an empty name unbinds. */
	size_t mark = log_mark();
	KT_ASSERT_EQ(write_oss_mixer(0, "NOSUCH \"Beep\" 0\nSPEAKER \"Beep\" 0\nVOLUME \"Nothing\" 0\nMIC \"\" 0\n"
					"LINE \"Line\" 20000\nLINE \"Line\" 4294967295\n"),
		     0l);
	KT_EXPECT_TRUE(logged_since(mark, "mixer_oss: invalid OSS volume 'NOSUCH'\n"));
	KT_EXPECT_TRUE(logged_since(mark, "mixer_oss: invalid index 20000\n"));
	/* Above 16383 too, not a negative index. */
	KT_EXPECT_TRUE(logged_since(mark, "mixer_oss: invalid index -1\n"));
	char line[64];
	text = sndt::proc_text("/proc/asound/card0/oss_mixer");
	KT_EXPECT_STREQ(proct::line_with(text, "SPEAKER", line, sizeof(line)), "SPEAKER \"Beep\" 0\n");
	KT_EXPECT_STREQ(proct::line_with(text, "VOLUME", line, sizeof(line)), "VOLUME \"Master\" 0\n");
	KT_EXPECT_STREQ(proct::line_with(text, "MIC", line, sizeof(line)), "MIC \"\" 0\n");
	KT_EXPECT_STREQ(proct::line_with(text, "LINE ", line, sizeof(line)), "LINE \"Line\" 0\n");
	KT_EXPECT_EQ(t.m.set(vol_write(SND_MIXER_OSS_SPEAKER), 0x3232), 0x3232l);
	KT_EXPECT_EQ(beep.value[0], 5);
	KT_EXPECT_EQ(t.m.get(OSS_MIXER_REQ_DEVICE_MASK),
		     long(1 << SND_MIXER_OSS_VOLUME | 1 << SND_MIXER_OSS_LINE | 1 << SND_MIXER_OSS_SPEAKER));
}

KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, the_node_goes_with_the_card)
{
	chardevt::nodes nodes;
	{
		sndt::card cd;
		KT_ASSERT_EQ(cd.err, 0);
		KT_EXPECT_NOT_NULL(cd.c->mixer_oss);
		KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, osst::mixer_minor(0))), 0l);
		int v = 0;
		KT_EXPECT_EQ(snd_mixer_oss_ioctl_card(cd.c, vol_read(SND_MIXER_OSS_MIC), reinterpret_cast<unsigned long>(&v)), 0);
		KT_EXPECT_EQ(v, 0x6464);
	}
	KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, osst::mixer_minor(0))), long(-ENODEV));
}

namespace {

int info_out_of_memory(snd_kcontrol *, snd_ctl_elem_info *) { return -ENOMEM; }

/* A card whose bass control fails its info callback, with Mic and its capture source after it. */
int failing_bass_card(snd_card **out)
{
	snd_card *card;
	int err = snd_card_create(-1, nullptr, nullptr, sizeof(sndtest::card_state), &card);
	if (err < 0)
		return err;
	snd_kcontrol_new bass = sndtest::control_template("Tone Control - Bass Playback Volume", sndtest::CTL_MIC);
	bass.info = info_out_of_memory;
	const snd_kcontrol_new ctls[] = {
		bass,
		sndtest::control_template("Capture Source", sndtest::CTL_SOURCE),
		sndtest::control_template("Mic Capture Volume", sndtest::CTL_MIC),
	};
	for (const snd_kcontrol_new &t : ctls) {
		err = snd_ctl_add(card, snd_ctl_new1(&t, card->private_data));
		if (err < 0)
			break;
	}
	if (err >= 0)
		err = snd_card_register(card);
	if (err < 0) {
		snd_card_free(card);
		return err;
	}
	*out = card;
	return 0;
}

} // namespace

/* An info callback out of memory abandons its own channel only; the later rows and record sources still bind. */
KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, an_info_callback_error_leaves_out_only_its_channel)
{
	chardevt::nodes nodes;
	snd_card *c = nullptr;
	KT_ASSERT_EQ(failing_bass_card(&c), 0);
	{
		osst::node m{ nodes, osst::mixer_minor(c->number) };
		KT_EXPECT_TRUE(m.ok());
		if (m.ok()) {
			/* "Mix" stands for "Master": VOLUME is a capture source too. */
			constexpr long sources = 1 << SND_MIXER_OSS_VOLUME | 1 << SND_MIXER_OSS_LINE | 1 << SND_MIXER_OSS_MIC;
			KT_EXPECT_EQ(m.get(OSS_MIXER_REQ_DEVICE_MASK), sources);
			KT_EXPECT_EQ(m.get(OSS_MIXER_REQ_RECORD_MASK), sources);
			KT_EXPECT_EQ(m.get(OSS_MIXER_REQ_CAPABILITIES), long(OSS_MIXER_CAP_EXCLUSIVE_INPUT));
		}
	}
	snd_card_free(c);
}

/* Exit clears the hook and takes every card's mixer away; start-up gives them back. */
KTEST_AT(KT_STAGE_MOUNTS, snd_mixer_oss, exit_releases_every_mixer_and_start_up_restores_them)
{
	chardevt::nodes nodes;
	proct::mounted pm;
	KT_ASSERT_EQ(pm.err, 0l);
	sndt::card cd;
	KT_ASSERT_EQ(cd.err, 0);
	char path[48];
	snprintf(path, sizeof(path), "/proc/asound/card%d/oss_mixer", cd.c->number);
	tovra_mixer_oss_exit();
	KT_EXPECT_NULL(snd_mixer_oss_notify_callback);
	KT_EXPECT_NULL(cd.c->mixer_oss);
	KT_EXPECT_EQ(chardevt::open_error(nodes.open(SND_OSS_MAJOR, osst::mixer_minor(cd.c->number))), long(-ENODEV));
	KT_EXPECT_STREQ(sndt::proc_text(path), "");
	{
		/* A card registered meanwhile gets no mixer. */
		sndt::card later;
		KT_ASSERT_EQ(later.err, 0);
		KT_EXPECT_NULL(later.c->mixer_oss);
	}
	KT_EXPECT_EQ(tovra_mixer_oss_init(), 0);
	KT_EXPECT_NOT_NULL(snd_mixer_oss_notify_callback);
	KT_ASSERT_NOT_NULL(cd.c->mixer_oss);
	osst::node m{ nodes, osst::mixer_minor(cd.c->number) };
	KT_EXPECT_TRUE(m.ok());
	if (m.ok())
		KT_EXPECT_EQ(m.get(vol_read(SND_MIXER_OSS_MIC)), 0x6464l);
	KT_EXPECT_NE(sndt::proc_text(path)[0], 0);
}

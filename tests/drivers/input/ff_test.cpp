/*
 * Force feedback over a fake driver: effect ids and their owners, rumble
 * played as a sine, playback and parameters through events, and the
 * erasure of a file's effects when it is flushed.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include "tests/drivers/input/input_fixture.h"
#include "tests/ktest/log_text.h"

using namespace inputt;

namespace {

file fa, fb; /* owners only: compared, never used */

struct played {
	int id, value;
};
played plays[16];
int nplays, uploads, erases, gain = -1, erase_error;
ff_effect last_upload;

int fake_upload(input_dev *, ff_effect *e, ff_effect *)
{
	uploads++;
	last_upload = *e;
	return 0;
}
int fake_erase(input_dev *, int) { erases++; return erase_error; }
int fake_playback(input_dev *, int id, int value)
{
	if (nplays < 16)
		plays[nplays++] = { id, value };
	return 0;
}
void fake_gain(input_dev *, u16 g) { gain = g; }
void fake_autocenter(input_dev *, u16) {}

struct ff_pad : test_device {
	int created;
	explicit ff_pad(unsigned max, bool rumble_by_driver = false) : test_device(0)
	{
		__set_bit(FF_PERIODIC, dev->ffbit);
		__set_bit(FF_SINE, dev->ffbit);
		__set_bit(FF_SQUARE, dev->ffbit);
		__set_bit(FF_GAIN, dev->ffbit);
		if (rumble_by_driver)
			__set_bit(FF_RUMBLE, dev->ffbit);
		created = input_ff_create(dev, max);
		if (!created) {
			dev->ff->upload = fake_upload;
			dev->ff->erase = fake_erase;
			dev->ff->playback = fake_playback;
			dev->ff->set_gain = fake_gain;
			dev->ff->set_autocenter = fake_autocenter;
		}
		nplays = uploads = erases = erase_error = 0;
		gain = -1;
		reg();
	}
};

ff_effect periodic(s16 id, u16 waveform = FF_SINE)
{
	ff_effect e = {};
	e.type = FF_PERIODIC;
	e.id = id;
	e.u.periodic.waveform = waveform;
	e.u.periodic.period = 100;
	return e;
}

} // namespace

KTEST(input_ff, creation_needs_effects_and_adds_the_emulated_rumble)
{
	test_device d;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(input_ff_create(d.dev, 0), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ff_core: cannot allocate device without any effects\n"));
	KT_EXPECT_EQ(input_ff_create(d.dev, 0x40000000), -EINVAL);

	ff_pad p(4);
	KT_ASSERT_EQ(p.created, 0);
	KT_EXPECT_TRUE(test_bit(EV_FF, p.dev->evbit));
	KT_EXPECT_TRUE(test_bit(FF_RUMBLE, p.dev->ffbit));
	KT_EXPECT_FALSE(test_bit(FF_RUMBLE, p.dev->ff->ffbit));
}

KTEST(input_ff, uploads_take_free_ids_and_updates_belong_to_their_file)
{
	ff_pad p(2);
	ff_effect e = periodic(-1);
	KT_EXPECT_EQ(input_ff_upload(p.dev, &e, &fa), 0);
	KT_EXPECT_EQ(e.id, 0);
	e = periodic(-1);
	KT_EXPECT_EQ(input_ff_upload(p.dev, &e, &fb), 0);
	KT_EXPECT_EQ(e.id, 1);
	e = periodic(-1);
	KT_EXPECT_EQ(input_ff_upload(p.dev, &e, &fa), -ENOSPC);

	const struct {
		ff_effect e;
		file *f;
		int result;
	} cases[] = {
		{ periodic(0), &fa, 0 },
		{ periodic(0), &fb, -EACCES },
		{ periodic(0, FF_SQUARE), &fa, -EINVAL }, /* another waveform */
		{ periodic(2), &fa, -EINVAL },		/* out of range */
		{ periodic(0, FF_TRIANGLE), &fa, -EINVAL }, /* not supported */
		{ periodic(0, FF_CUSTOM + 1), &fa, -EINVAL },
	};
	for (auto c : cases)
		KT_EXPECT_EQ(input_ff_upload(p.dev, &c.e, c.f), c.result);
	ff_effect constant = {};
	constant.type = FF_CONSTANT;
	constant.id = -1;
	KT_EXPECT_EQ(input_ff_upload(p.dev, &constant, &fa), -EINVAL);

	/* Erase: owner only; the effect is stopped first. */
	KT_EXPECT_EQ(input_ff_erase(p.dev, 1, &fa), -EACCES);
	KT_EXPECT_EQ(input_ff_erase(p.dev, 1, &fb), 0);
	KT_EXPECT_EQ(nplays, 1);
	KT_EXPECT_EQ(plays[0].id, 1);
	KT_EXPECT_EQ(plays[0].value, 0);
	KT_EXPECT_EQ(input_ff_erase(p.dev, 1, &fb), -EINVAL);
	/* A failing driver erase leaves the effect owned. */
	erase_error = -EIO;
	KT_EXPECT_EQ(input_ff_erase(p.dev, 0, &fa), -EIO);
	KT_EXPECT_EQ(p.dev->ff->effect_owners[0], &fa);
}

KTEST(input_ff, rumble_is_played_as_a_full_sine_where_the_driver_has_none)
{
	ff_pad p(2);
	ff_effect e = {};
	e.type = FF_RUMBLE;
	e.id = -1;
	e.u.rumble.strong_magnitude = 0x1234;
	e.u.rumble.weak_magnitude = 0x4321;
	KT_ASSERT_EQ(input_ff_upload(p.dev, &e, &fa), 0);
	KT_EXPECT_EQ(last_upload.type, FF_PERIODIC);
	KT_EXPECT_EQ(last_upload.u.periodic.waveform, FF_SINE);
	KT_EXPECT_EQ(last_upload.u.periodic.period, 50);
	KT_EXPECT_EQ(last_upload.u.periodic.magnitude, 0x7fff);
	KT_EXPECT_EQ(last_upload.u.periodic.offset, 0);
	KT_EXPECT_EQ(last_upload.u.periodic.envelope.attack_length, 0);

	ff_pad r(2, true);
	KT_ASSERT_EQ(input_ff_upload(r.dev, &e, &fa), -EINVAL); /* e is periodic now: not as given */
	e.type = FF_RUMBLE;
	e.id = -1;
	e.u.rumble.strong_magnitude = 7;
	KT_ASSERT_EQ(input_ff_upload(r.dev, &e, &fa), 0);
	KT_EXPECT_EQ(last_upload.type, FF_RUMBLE);
	KT_EXPECT_EQ(last_upload.u.rumble.strong_magnitude, 7);

	/* A type the device gained after creation goes to the driver as given. */
	__set_bit(FF_CONSTANT, p.dev->ffbit);
	ff_effect c = {};
	c.type = FF_CONSTANT;
	c.id = -1;
	KT_EXPECT_EQ(input_ff_upload(p.dev, &c, &fa), 0);
	KT_EXPECT_EQ(last_upload.type, FF_CONSTANT);
}

KTEST(input_ff, events_play_owned_effects_and_set_the_gain_within_16_bits)
{
	ff_pad p(4);
	ff_effect e = periodic(-1);
	KT_ASSERT_EQ(input_ff_upload(p.dev, &e, &fa), 0);
	p.event(EV_FF, 0, 3);
	p.event(EV_FF, 2, 1); /* no such effect */
	p.event(EV_FF, FF_GAIN, 0x10000);
	KT_EXPECT_EQ(gain, -1);
	p.event(EV_FF, FF_GAIN, 0xffff);
	KT_EXPECT_EQ(gain, 0xffff);
	KT_EXPECT_EQ(nplays, 1);
	KT_EXPECT_EQ(plays[0].value, 3);

	/* Flushing a file stops and erases its own effects only. */
	e = periodic(-1);
	KT_ASSERT_EQ(input_ff_upload(p.dev, &e, &fb), 0);
	e = periodic(-1);
	KT_ASSERT_EQ(input_ff_upload(p.dev, &e, &fa), 0);
	nplays = 0;
	KT_EXPECT_EQ(p.dev->flush(p.dev, &fa), 0);
	KT_EXPECT_EQ(nplays, 2);
	KT_EXPECT_EQ(plays[0].id, 0);
	KT_EXPECT_EQ(plays[1].id, 2);
	KT_EXPECT_NULL(p.dev->ff->effect_owners[0]);
	KT_EXPECT_EQ(p.dev->ff->effect_owners[1], &fb);
	KT_EXPECT_EQ(erases, 2);
}

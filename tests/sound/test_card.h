/*
 * The tests' sound card, a driver as a module from elsewhere would be:
 * a card with a few mixer controls (a stereo volume with its dB scale and
 * switch, a capture source and a mono capture volume) whose values live in
 * the card's private area, and the PCM of test_card_pcm.h. With its
 * extras, a virtual master volume and switch lead front and surround
 * followers, whose hardware values the card's "qtest_mixer" file reads
 * ("Front: L R SWL SWR\nSurround: ..."), and both PCM streams have
 * channel maps. The hosted
 * suites create it directly; the emulator loads it as the module
 * snd_test_card.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/sound/control.h>
#include <qarno/sound/core.h>
#include <qarno/string.h>
#include "tests/sound/test_card_pcm.h"

namespace sndtest {

constexpr int MASTER_MAX = 31;
constexpr int MIC_MAX = 100;
/* -46.50 dB at 0 in steps of 1.50 dB. */
inline constexpr unsigned master_db_scale[] = { 1, 8, unsigned(-4650), 150 };
inline const char *const capture_sources[] = { "Mic", "Line", "Mix" };

struct card_state {
	int master[2];
	int master_sw[2];
	unsigned capture_source;
	int mic;
	int puts;      /* put calls that changed something */
	qtest_pcm::chip pcm;
	int followers[4][2]; /* what the hardware of each follower holds, by FOLLOWER_* */
};

inline card_state *state_of(snd_kcontrol *k) { return static_cast<card_state *>(snd_kcontrol_chip(k)); }

enum : unsigned long { CTL_MASTER, CTL_MASTER_SW, CTL_SOURCE, CTL_MIC };

inline int ctl_info(snd_kcontrol *k, snd_ctl_elem_info *uinfo)
{
	switch (k->private_value) {
	case CTL_MASTER:
	case CTL_MIC:
		uinfo->type = SND_CTL_ELEM_TYPE_INTEGER;
		uinfo->count = k->private_value == CTL_MASTER ? 2 : 1;
		uinfo->value.integer.min = 0;
		uinfo->value.integer.max = k->private_value == CTL_MASTER ? MASTER_MAX : MIC_MAX;
		uinfo->value.integer.step = 0;
		return 0;
	case CTL_MASTER_SW:
		return snd_ctl_boolean_stereo_info(k, uinfo);
	default:
		return snd_ctl_enum_info(uinfo, 1, 3, capture_sources);
	}
}

inline int ctl_get(snd_kcontrol *k, snd_ctl_elem_value *v)
{
	card_state *s = state_of(k);
	switch (k->private_value) {
	case CTL_MASTER:
		v->value.integer[0] = s->master[0];
		v->value.integer[1] = s->master[1];
		break;
	case CTL_MASTER_SW:
		v->value.integer[0] = s->master_sw[0];
		v->value.integer[1] = s->master_sw[1];
		break;
	case CTL_SOURCE:
		v->value.enumerated[0] = s->capture_source;
		break;
	default:
		v->value.integer[0] = s->mic;
	}
	return 0;
}

/* Values outside the element's range are refused, as hardware registers would not hold them. */
inline int ctl_put(snd_kcontrol *k, snd_ctl_elem_value *v)
{
	card_state *s = state_of(k);
	int change = 0;
	switch (k->private_value) {
	case CTL_MASTER:
	case CTL_MASTER_SW: {
		int *dst = k->private_value == CTL_MASTER ? s->master : s->master_sw;
		int max = k->private_value == CTL_MASTER ? MASTER_MAX : 1;
		for (int i = 0; i < 2; i++)
			if (v->value.integer[i] < 0 || v->value.integer[i] > max)
				return -EINVAL;
		for (int i = 0; i < 2; i++) {
			change |= dst[i] != v->value.integer[i];
			dst[i] = v->value.integer[i];
		}
		break;
	}
	case CTL_SOURCE:
		if (v->value.enumerated[0] >= 3)
			return -EINVAL;
		change = s->capture_source != v->value.enumerated[0];
		s->capture_source = v->value.enumerated[0];
		break;
	default:
		if (v->value.integer[0] < 0 || v->value.integer[0] > MIC_MAX)
			return -EINVAL;
		change = s->mic != v->value.integer[0];
		s->mic = v->value.integer[0];
	}
	s->puts += change;
	return change;
}

inline snd_kcontrol_new control_template(const char *name, unsigned long which, unsigned access = 0)
{
	snd_kcontrol_new t = {};
	t.iface = SND_CTL_ELEM_IFACE_MIXER;
	t.name = name;
	t.access = access;
	t.info = ctl_info;
	t.get = ctl_get;
	t.put = ctl_put;
	t.private_value = which;
	return t;
}

inline void free_card_state(snd_card *card) { qtest_pcm::pcm_free(&static_cast<card_state *>(card->private_data)->pcm); }

/* The virtual masters' followers: a front volume of 0..100, a surround volume of 0..31, a switch each. */
enum : unsigned long { FOLLOWER_FRONT, FOLLOWER_SURROUND, FOLLOWER_FRONT_SW, FOLLOWER_SURROUND_SW };
inline constexpr const char *follower_names[] = {"Front Playback Volume", "Surround Playback Volume",
						 "Front Playback Switch", "Surround Playback Switch"};
inline constexpr int follower_max[] = {100, 31, 1, 1};
/* -100.00 dB at 0 in steps of 1.00 dB: the master takes the front volume's range. */
inline constexpr unsigned vmaster_db_scale[] = {1, 8, unsigned(-10000), 100};

inline int follower_info(snd_kcontrol *k, snd_ctl_elem_info *uinfo)
{
	if (k->private_value >= FOLLOWER_FRONT_SW)
		return snd_ctl_boolean_stereo_info(k, uinfo);
	uinfo->type = SND_CTL_ELEM_TYPE_INTEGER;
	uinfo->count = 2;
	uinfo->value.integer.min = 0;
	uinfo->value.integer.max = follower_max[k->private_value];
	return 0;
}

inline int follower_get(snd_kcontrol *k, snd_ctl_elem_value *v)
{
	const int *hw = state_of(k)->followers[k->private_value];
	v->value.integer[0] = hw[0];
	v->value.integer[1] = hw[1];
	return 0;
}

inline int follower_put(snd_kcontrol *k, snd_ctl_elem_value *v)
{
	int *hw = state_of(k)->followers[k->private_value];
	for (int i = 0; i < 2; i++)
		if (v->value.integer[i] < 0 || v->value.integer[i] > follower_max[k->private_value])
			return -EINVAL;
	int change = hw[0] != v->value.integer[0] || hw[1] != v->value.integer[1];
	hw[0] = v->value.integer[0];
	hw[1] = v->value.integer[1];
	return change;
}

inline void mixer_proc_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *s = static_cast<card_state *>(entry->private_data);
	snd_iprintf(buffer, "Front: %d %d %d %d\nSurround: %d %d %d %d\n", s->followers[FOLLOWER_FRONT][0],
		    s->followers[FOLLOWER_FRONT][1], s->followers[FOLLOWER_FRONT_SW][0], s->followers[FOLLOWER_FRONT_SW][1],
		    s->followers[FOLLOWER_SURROUND][0], s->followers[FOLLOWER_SURROUND][1],
		    s->followers[FOLLOWER_SURROUND_SW][0], s->followers[FOLLOWER_SURROUND_SW][1]);
}

/* A virtual master over two followers, added to the card: 0 or the error. */
inline int add_vmaster(snd_card *card, const char *name, const unsigned *tlv, snd_kcontrol *a, snd_kcontrol *b)
{
	snd_kcontrol *master = snd_ctl_make_virtual_master(name, tlv);
	if (!master)
		return -ENOMEM;
	int err = snd_ctl_add_slave(master, a);
	if (!err)
		err = snd_ctl_add_slave(master, b);
	if (err) {
		snd_ctl_free_one(master);
		return err;
	}
	return snd_ctl_add(card, master);
}

/* The followers at 90 and 31, switched on, their masters and the "qtest_mixer" file: 0 or the error. */
inline int add_virtual_masters(snd_card *card, card_state *s)
{
	snd_kcontrol *k[4];
	s->followers[FOLLOWER_FRONT][0] = s->followers[FOLLOWER_FRONT][1] = 90;
	s->followers[FOLLOWER_SURROUND][0] = s->followers[FOLLOWER_SURROUND][1] = 31;
	for (unsigned long i = 0; i < 4; i++) {
		snd_kcontrol_new t = {};
		t.iface = SND_CTL_ELEM_IFACE_MIXER;
		t.name = follower_names[i];
		t.info = follower_info;
		t.get = follower_get;
		t.put = follower_put;
		t.private_value = i;
		if (i >= FOLLOWER_FRONT_SW)
			s->followers[i][0] = s->followers[i][1] = 1;
		k[i] = snd_ctl_new1(&t, s);
		int err = snd_ctl_add(card, k[i]);
		if (err < 0)
			return err;
	}
	int err = add_vmaster(card, "Virtual Master Playback Volume", vmaster_db_scale, k[FOLLOWER_FRONT],
			      k[FOLLOWER_SURROUND]);
	if (!err)
		err = add_vmaster(card, "Virtual Master Playback Switch", nullptr, k[FOLLOWER_FRONT_SW],
				  k[FOLLOWER_SURROUND_SW]);
	if (err)
		return err;
	snd_info_entry *entry;
	if (snd_card_proc_new(card, "qtest_mixer", &entry) == 0) {
		entry->private_data = s;
		entry->text.read = mixer_proc_read;
	}
	return 0;
}

/* Playback's maps from the standard table, capture's from the other, up to the card's 8 channels. */
inline int add_channel_maps(snd_pcm *pcm)
{
	int err = snd_pcm_add_chmap_ctls(pcm, SND_PCM_STREAM_PLAYBACK, snd_pcm_std_chmaps, 8, 0, nullptr);
	return err < 0 ? err : snd_pcm_add_chmap_ctls(pcm, SND_PCM_STREAM_CAPTURE, snd_pcm_alt_chmaps, 8, 0, nullptr);
}

/* Creates card idx (negative: the first free) with its controls (and extras) and registers it: 0 or the error. */
inline int test_card_create(int idx, module *owner, snd_card **out, bool extras = false)
{
	snd_card *card;
	int err = snd_card_create(idx < 0 ? -1 : idx, nullptr, owner, sizeof(card_state), &card);
	if (err < 0)
		return err;
	card_state *s = static_cast<card_state *>(card->private_data);
	s->master[0] = s->master[1] = 24;
	s->master_sw[0] = s->master_sw[1] = 1;
	s->mic = 50;
	strcpy(card->driver, "QarnoTest");
	strcpy(card->shortname, "Qarno Test");
	strcpy(card->longname, "Qarno Test Card 1");
	strcpy(card->mixername, "Qarno Test Mixer");
	snd_kcontrol_new master = control_template("Master Playback Volume", CTL_MASTER,
						   SND_CTL_ELEM_ACCESS_READWRITE | SND_CTL_ELEM_ACCESS_TLV_READ);
	master.tlv.p = master_db_scale;
	snd_kcontrol_new ctls[] = {
		master,
		control_template("Master Playback Switch", CTL_MASTER_SW),
		control_template("Capture Source", CTL_SOURCE),
		control_template("Mic Capture Volume", CTL_MIC),
	};
	for (const snd_kcontrol_new &t : ctls) {
		err = snd_ctl_add(card, snd_ctl_new1(&t, s));
		if (err < 0)
			goto fail;
	}
	card->private_free = free_card_state;
	err = qtest_pcm::pcm_new(&s->pcm, card);
	if (err < 0)
		goto fail;
	if (extras) {
		err = add_virtual_masters(card, s);
		if (err >= 0)
			err = add_channel_maps(s->pcm.pcm);
		if (err < 0)
			goto fail;
	}
	err = snd_card_register(card);
	if (err < 0)
		goto fail;
	*out = card;
	return 0;
fail:
	snd_card_free(card);
	return err;
}

} // namespace sndtest

/*
 * The tests' sound card, a driver as a module from elsewhere would be:
 * a card with a few mixer controls (a stereo volume with its dB scale and
 * switch, a capture source, a mono capture volume, and when asked a stereo
 * PCM volume) whose values live in
 * the card's private area, and the PCM of test_card_pcm.h. The hosted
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
constexpr int PCM_MAX = 255; /* a range of its own for the OSS mixer's PCM channel */
/* -46.50 dB at 0 in steps of 1.50 dB. */
inline constexpr unsigned master_db_scale[] = { 1, 8, unsigned(-4650), 150 };
inline const char *const capture_sources[] = { "Mic", "Line", "Mix" };

struct card_state {
	int master[2];
	int master_sw[2];
	unsigned capture_source;
	int mic;
	int pcm_volume[2];
	int puts;      /* put calls that changed something */
	qtest_pcm::chip pcm;
};

inline card_state *state_of(snd_kcontrol *k) { return static_cast<card_state *>(snd_kcontrol_chip(k)); }

enum : unsigned long { CTL_MASTER, CTL_MASTER_SW, CTL_SOURCE, CTL_MIC, CTL_PCM };

inline int ctl_info(snd_kcontrol *k, snd_ctl_elem_info *uinfo)
{
	if (k->private_value == CTL_PCM) {
		uinfo->type = SND_CTL_ELEM_TYPE_INTEGER;
		uinfo->count = 2;
		uinfo->value.integer.min = 0;
		uinfo->value.integer.max = PCM_MAX;
		return 0;
	}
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
	case CTL_PCM:
		v->value.integer[0] = s->pcm_volume[0];
		v->value.integer[1] = s->pcm_volume[1];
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
	case CTL_MASTER_SW:
	case CTL_PCM: {
		int *dst = k->private_value == CTL_MASTER ? s->master : k->private_value == CTL_PCM ? s->pcm_volume : s->master_sw;
		int max = k->private_value == CTL_MASTER ? MASTER_MAX : k->private_value == CTL_PCM ? PCM_MAX : 1;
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

/*
 * Creates card idx (negative: the first free) with its controls and registers it: 0 or the error.
 * pcm_volume adds "PCM Playback Volume" (0..255, at 200), the OSS mixer's PCM channel.
 */
inline int test_card_create(int idx, module *owner, snd_card **out, bool pcm_volume = false)
{
	snd_card *card;
	int err = snd_card_create(idx < 0 ? -1 : idx, nullptr, owner, sizeof(card_state), &card);
	if (err < 0)
		return err;
	card_state *s = static_cast<card_state *>(card->private_data);
	s->master[0] = s->master[1] = 24;
	s->master_sw[0] = s->master_sw[1] = 1;
	s->mic = 50;
	s->pcm_volume[0] = s->pcm_volume[1] = 200;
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
	if (pcm_volume) {
		snd_kcontrol_new t = control_template("PCM Playback Volume", CTL_PCM);
		err = snd_ctl_add(card, snd_ctl_new1(&t, s));
		if (err < 0)
			goto fail;
	}
	card->private_free = free_card_state;
	err = qtest_pcm::pcm_new(&s->pcm, card);
	if (err < 0)
		goto fail;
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

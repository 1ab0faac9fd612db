/*
 * Channel-map controls through the control device: the element's shape,
 * the map of an open substream by its channel count, the TLV list of the
 * admissible maps word for word, buffers too short for it, and the
 * stream's pointer cleared when the control goes.
 */
#include <qarno/ktest.h>
#include <qarno/sound/control.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include "tests/sound/snd_fixture.h"

namespace {

/* A registered card whose PCM has two playback substreams and one capture substream. */
snd_card *chmap_card(snd_pcm **pcm)
{
	snd_card *c;
	snd_card_create(-1, nullptr, nullptr, 0, &c);
	strcpy(c->shortname, "Chmap");
	snd_pcm_new(c, "Maps", 3, 2, 1, pcm);
	snd_card_register(c);
	return c;
}

/* The card goes once its control file is closed: it is the first member. */
struct owned_card {
	snd_pcm *pcm = nullptr;
	snd_card *c = chmap_card(&pcm);
	~owned_card() { snd_card_free(c); }
};

struct mcard {
	owned_card owned;
	snd_card *c = owned.c;
	snd_pcm *pcm = owned.pcm;
	chardevt::nodes t;
	sndt::ctl_file cf{t, c};

	snd_ctl_elem_id id(int stream, unsigned index = 0)
	{
		snd_ctl_elem_id i = {};
		i.iface = SND_CTL_ELEM_IFACE_PCM;
		i.device = 3;
		strcpy(i.name, stream == SND_PCM_STREAM_PLAYBACK ? "Playback Channel Map" : "Capture Channel Map");
		i.index = index;
		return i;
	}
	/* The element's values, or the error. */
	long read(snd_ctl_elem_value *v, int stream, unsigned index = 0)
	{
		memset(v, 0xa5, sizeof(*v));
		v->id = id(stream, index);
		return cf.ioctl(SND_CTL_REQ_ELEM_READ, v);
	}
	/* The TLV of the stream's element into words (length bytes offered), or the error. */
	long tlv(int stream, unsigned length, unsigned *words)
	{
		static struct {
			u32 numid, length;
			unsigned w[64];
		} req;
		memset(&req, 0xa5, sizeof(req));
		req.numid = pcm->streams[stream].chmap_kctl->id.numid;
		req.length = length;
		long err = cf.ioctl(SND_CTL_REQ_TLV_READ, &req);
		memcpy(words, req.w, sizeof(req.w));
		return err;
	}
};

/* A substream opened as a file would, with its channel count set; closed for the scope's end. */
struct opened {
	snd_pcm_substream *s = nullptr;
	opened(snd_pcm *pcm, int stream, unsigned channels)
	{
		guard<mutex_held> g(&pcm->open_mutex);
		if (snd_pcm_attach_substream(pcm, stream, nullptr, &s) == 0)
			s->runtime->channels = channels;
	}
	~opened()
	{
		if (!s)
			return;
		guard<mutex_held> g(&s->pcm->open_mutex);
		snd_pcm_detach_substream(s);
		s->ref_count = 0;
	}
};

bool all_zero_from(const snd_ctl_elem_value *v, unsigned from)
{
	for (unsigned i = from; i < 128; i++)
		if (v->value.integer[i])
			return false;
	return true;
}

} // namespace

KTEST(snd_pcm_chmap, an_element_per_substream_readable_only)
{
	mcard m;
	snd_pcm_chmap *info = nullptr;
	KT_ASSERT_EQ(snd_pcm_add_chmap_ctls(m.pcm, SND_PCM_STREAM_PLAYBACK, snd_pcm_std_chmaps, 6, 0x55, &info), 0);
	KT_ASSERT_EQ(snd_pcm_add_chmap_ctls(m.pcm, SND_PCM_STREAM_CAPTURE, snd_pcm_alt_chmaps, 2, 0, nullptr), 0);
	KT_ASSERT_NOT_NULL(info);
	snd_kcontrol *k = m.pcm->streams[SND_PCM_STREAM_PLAYBACK].chmap_kctl;
	KT_ASSERT_NOT_NULL(k);
	KT_EXPECT_TRUE(info->kctl == k);
	KT_EXPECT_EQ(k->count, 2u);
	KT_EXPECT_EQ(k->private_value, 0x55ul);
	KT_EXPECT_EQ(m.pcm->streams[SND_PCM_STREAM_CAPTURE].chmap_kctl->count, 1u);

	static snd_ctl_elem_info ei;
	memset(&ei, 0, sizeof(ei));
	ei.id = m.id(SND_PCM_STREAM_PLAYBACK, 1);
	KT_ASSERT_EQ(m.cf.ioctl(SND_CTL_REQ_ELEM_INFO, &ei), 0l);
	KT_EXPECT_EQ(ei.type, SND_CTL_ELEM_TYPE_INTEGER);
	KT_EXPECT_EQ(ei.count, 6u);
	KT_EXPECT_EQ(ei.value.integer.min, 0);
	KT_EXPECT_EQ(ei.value.integer.max, 36);
	KT_EXPECT_EQ(ei.access, unsigned(SND_CTL_ELEM_ACCESS_READ | SND_CTL_ELEM_ACCESS_TLV_READ |
					 SND_CTL_ELEM_ACCESS_TLV_CALLBACK));
	ei.id = m.id(SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_EQ(m.cf.ioctl(SND_CTL_REQ_ELEM_INFO, &ei), 0l);
	KT_EXPECT_EQ(ei.count, 2u);

	static snd_ctl_elem_value v;
	v.id = m.id(SND_PCM_STREAM_PLAYBACK);
	KT_EXPECT_EQ(m.cf.ioctl(SND_CTL_REQ_ELEM_WRITE, &v), long(-EPERM));
	/* Two substreams, two elements. */
	KT_EXPECT_EQ(m.read(&v, SND_PCM_STREAM_PLAYBACK, 2), long(-ENOENT));
	/* An element past the substreams (asked of the callback itself) names none. */
	v.id = k->id;
	v.id.index = 5;
	KT_EXPECT_EQ(k->get(k, &v), -ENODEV);
}

KTEST(snd_pcm_chmap, an_open_substream_reads_the_map_of_its_channel_count)
{
	mcard m;
	snd_pcm_chmap *info;
	KT_ASSERT_EQ(snd_pcm_add_chmap_ctls(m.pcm, SND_PCM_STREAM_PLAYBACK, snd_pcm_alt_chmaps, 8, 0, &info), 0);
	static snd_ctl_elem_value v;
	/* Closed: all zeros, and no error. */
	KT_EXPECT_EQ(m.read(&v, SND_PCM_STREAM_PLAYBACK), 0l);
	KT_EXPECT_TRUE(all_zero_from(&v, 0));

	static const struct {
		unsigned channels;
		int err;
		unsigned char map[8];
	} cases[] = {
		{6, 0, {3, 4, 7, 8, 5, 6}},
		{8, 0, {3, 4, 7, 8, 5, 6, 9, 10}},
		{1, 0, {2}},
		{3, -EINVAL, {}},
	};
	for (const auto &c : cases) {
		opened first(m.pcm, SND_PCM_STREAM_PLAYBACK, c.channels);
		KT_ASSERT_NOT_NULL(first.s);
		KT_ASSERT_EQ(first.s->number, 0);
		KT_EXPECT_EQ(m.read(&v, SND_PCM_STREAM_PLAYBACK), long(c.err));
		if (c.err)
			continue;
		for (unsigned i = 0; i < c.channels; i++)
			KT_EXPECT_EQ(v.value.integer[i], int(c.map[i]));
		KT_EXPECT_TRUE(all_zero_from(&v, c.channels));
		/* The other substream's element is its own: closed. */
		KT_EXPECT_EQ(m.read(&v, SND_PCM_STREAM_PLAYBACK, 1), 0l);
		KT_EXPECT_TRUE(all_zero_from(&v, 0));
	}
	/* Maps of a count the mask leaves out are not offered. */
	info->channel_mask = 1u << 2;
	opened mono(m.pcm, SND_PCM_STREAM_PLAYBACK, 1);
	KT_EXPECT_EQ(m.read(&v, SND_PCM_STREAM_PLAYBACK), long(-EINVAL));
	opened second(m.pcm, SND_PCM_STREAM_PLAYBACK, 2);
	KT_ASSERT_EQ(second.s->number, 1);
	KT_EXPECT_EQ(m.read(&v, SND_PCM_STREAM_PLAYBACK, 1), 0l);
	KT_EXPECT_EQ(v.value.integer[0], 3);
	KT_EXPECT_EQ(v.value.integer[1], 4);
}

KTEST(snd_pcm_chmap, the_tlv_lists_the_admissible_maps)
{
	mcard m;
	snd_pcm_chmap *info;
	KT_ASSERT_EQ(snd_pcm_add_chmap_ctls(m.pcm, SND_PCM_STREAM_PLAYBACK, snd_pcm_std_chmaps, 2, 0, &info), 0);
	unsigned w[64];
	static const unsigned two[] = {0, 28, 0x101, 4, 2, 0x101, 8, 3, 4};
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, 256, w), 0l);
	KT_EXPECT_MEMEQ(w, two, sizeof(two));
	KT_EXPECT_EQ(w[9], 0xa5a5a5a5u);
	/* Exactly room enough; a word short of a header or of a map's positions. */
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, sizeof(two), w), 0l);
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, sizeof(two) - 4, w), long(-ENOMEM));
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, 8 + 8 + 4 + 4, w), long(-ENOMEM));
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, 8 + 4, w), long(-ENOMEM));

	/* All five maps of the alternative table, in its order. */
	info->max_channels = 8;
	info->chmap = snd_pcm_alt_chmaps;
	static const unsigned all[] = {0, 124, 0x101, 4, 2, 0x101, 8, 3, 4, 0x101, 16, 3, 4, 5, 6,
				       0x101, 24, 3, 4, 7, 8, 5, 6, 0x101, 32, 3, 4, 7, 8, 5, 6, 9, 10};
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, 256, w), 0l);
	KT_EXPECT_MEMEQ(w, all, sizeof(all));
	/* The mask keeps the counts it names. */
	info->channel_mask = (1u << 2) | (1u << 6);
	static const unsigned masked[] = {0, 48, 0x101, 8, 3, 4, 0x101, 24, 3, 4, 7, 8, 5, 6};
	KT_EXPECT_EQ(m.tlv(SND_PCM_STREAM_PLAYBACK, 256, w), 0l);
	KT_EXPECT_MEMEQ(w, masked, sizeof(masked));
}

KTEST(snd_pcm_chmap, the_stream_forgets_a_removed_control)
{
	mcard m;
	KT_ASSERT_EQ(snd_pcm_add_chmap_ctls(m.pcm, SND_PCM_STREAM_CAPTURE, snd_pcm_std_chmaps, 2, 0, nullptr), 0);
	snd_kcontrol *first = m.pcm->streams[SND_PCM_STREAM_CAPTURE].chmap_kctl;
	/* A second of the same name is refused and leaves the first in place. */
	KT_EXPECT_EQ(snd_pcm_add_chmap_ctls(m.pcm, SND_PCM_STREAM_CAPTURE, snd_pcm_std_chmaps, 2, 0, nullptr), -EBUSY);
	KT_EXPECT_TRUE(m.pcm->streams[SND_PCM_STREAM_CAPTURE].chmap_kctl == first);
	snd_ctl_elem_id id = m.id(SND_PCM_STREAM_CAPTURE);
	KT_ASSERT_EQ(snd_ctl_remove_id(m.c, &id), 0);
	KT_EXPECT_NULL(m.pcm->streams[SND_PCM_STREAM_CAPTURE].chmap_kctl);
}

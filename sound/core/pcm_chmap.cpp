/*
 * Channel-map controls: one read-only element per substream of a stream,
 * whose value is the map of the open substream's channel count and whose
 * TLV lists every map of the driver's table the stream admits. The
 * substream's runtime is read under the PCM's open_mutex, which its
 * release takes.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Publishes a control whose info, get and TLV callbacks all work from one snd_pcm_chmap record,
// kept as the control's private data. snd_pcm_add_chmap_ctls fills the record, registers the
// control and notes it in the stream; the record then lives exactly as long as the control and
// goes in its private_free. Both get and TLV walk the table until an entry with zero channels, so
// a table without that last entry would be read past its end.
const snd_pcm_chmap_elem snd_pcm_std_chmaps[] = {
	{1, {SND_CHMAP_MONO}},
	{2, {SND_CHMAP_FL, SND_CHMAP_FR}},
	{4, {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR}},
	{6, {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE}},
	{8, {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_SL,
	     SND_CHMAP_SR}},
	{},
};

// The 6 and 8 channel rows put FC and LFE ahead of the rear pair; the smaller rows equal those of
// the standard table.
const snd_pcm_chmap_elem snd_pcm_alt_chmaps[] = {
	{1, {SND_CHMAP_MONO}},
	{2, {SND_CHMAP_FL, SND_CHMAP_FR}},
	{4, {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR}},
	{6, {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR}},
	{8, {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_SL,
	     SND_CHMAP_SR}},
	{},
};

namespace {

snd_pcm_chmap *chmap_of(snd_kcontrol *kcontrol) { return static_cast<snd_pcm_chmap *>(kcontrol->private_data); }

// A zero channel_mask means no restriction beyond max_channels. Otherwise bit n admits n channels:
// mask 0x44 admits 2 and 6. The test against 32 comes first because a shift by the full width of
// the word is undefined.
bool valid_chmap_channels(const snd_pcm_chmap *info, unsigned ch)
{
	if (ch > info->max_channels)
		return false;
	return !info->channel_mask || (ch < 32 && (info->channel_mask & (1u << ch)));
}

int pcm_chmap_ctl_info(snd_kcontrol *kcontrol, snd_ctl_elem_info *uinfo)
{
	uinfo->type = SND_CTL_ELEM_TYPE_INTEGER;
	// The element is as wide as the largest map, whatever count the substream runs with; get
	// leaves the surplus values zero.
	uinfo->count = chmap_of(kcontrol)->max_channels;
	uinfo->value.integer.min = 0;
	uinfo->value.integer.max = SND_CHMAP_LAST;
	return 0;
}

int pcm_chmap_ctl_get(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	snd_pcm_chmap *info = chmap_of(kcontrol);
	unsigned idx = snd_ctl_get_ioffidx(kcontrol, &ucontrol->id);
	snd_pcm_substream *substream = info->pcm->streams[info->stream].substream;
	// The index within the control is matched against the substream's number, which is why the
	// control is created with substream_count elements.
	while (substream && unsigned(substream->number) != idx)
		substream = substream->next;
	if (!substream)
		return -ENODEV;
	memset(ucontrol->value.integer, 0, sizeof(ucontrol->value.integer));
	guard<mutex_held> g(&info->pcm->open_mutex);
	// A substream that is not open is no error: the caller gets the zeros written above.
	if (!substream->runtime)
		return 0;
	unsigned channels = substream->runtime->channels;
	for (const snd_pcm_chmap_elem *map = info->chmap; map->channels; map++) {
		if (map->channels == channels && valid_chmap_channels(info, map->channels)) {
			for (unsigned i = 0; i < map->channels; i++)
				ucontrol->value.integer[i] = map->map[i];
			return 0;
		}
	}
	// The substream runs with a channel count for which the table has no admitted map.
	return -EINVAL;
}

int pcm_chmap_ctl_tlv(snd_kcontrol *kcontrol, int, unsigned size, unsigned *tlv)
{
	snd_pcm_chmap *info = chmap_of(kcontrol);
	if (size < 8)
		return -ENOMEM;
	if (user_write_value(unsigned(SND_CTL_TLVT_CONTAINER), tlv))
		return -EFAULT;
	// From here size is the room left after the container's type and length words. With the
	// standard table and max_channels 2, the maps take 8 + 4 and 8 + 8 bytes, so count ends at 28
	// and the caller needs 36 bytes in all.
	size -= 8;
	unsigned *dst = tlv + 2;
	unsigned count = 0;
	for (const snd_pcm_chmap_elem *map = info->chmap; map->channels; map++) {
		if (!valid_chmap_channels(info, map->channels))
			continue;
		unsigned chs_bytes = map->channels * 4u;
		if (size < 8)
			return -ENOMEM;
		if (user_write_value(unsigned(SND_CTL_TLVT_CHMAP_FIXED), dst) || user_write_value(chs_bytes, dst + 1))
			return -EFAULT;
		dst += 2;
		size -= 8;
		count += 8;
		if (size < chs_bytes)
			return -ENOMEM;
		size -= chs_bytes;
		count += chs_bytes;
		for (unsigned c = 0; c < map->channels; c++)
			if (user_write_value(unsigned(map->map[c]), dst++))
				return -EFAULT;
	}
	// The container's length is known only after the walk, so its slot is filled last; a walk that
	// ends early leaves it unwritten.
	if (user_write_value(count, tlv + 1))
		return -EFAULT;
	return 0;
}

void pcm_chmap_ctl_private_free(snd_kcontrol *kcontrol)
{
	snd_pcm_chmap *info = chmap_of(kcontrol);
	// The stream's pointer is cleared only if it names this control. When snd_ctl_add fails the
	// pointer has not been set yet, and whatever it holds stays.
	snd_kcontrol *&kctl = info->pcm->streams[info->stream].chmap_kctl;
	if (kctl == kcontrol)
		kctl = nullptr;
	kfree(info);
}

} // namespace

int snd_pcm_add_chmap_ctls(snd_pcm *pcm, int stream, const snd_pcm_chmap_elem *chmap, int max_channels,
			   unsigned long private_value, snd_pcm_chmap **info_ret)
{
	auto *info = static_cast<snd_pcm_chmap *>(kmalloc(sizeof(snd_pcm_chmap), GFP_KERNEL | __GFP_ZERO));
	if (!info)
		return -ENOMEM;
	info->pcm = pcm;
	info->stream = stream;
	info->chmap = chmap;
	info->max_channels = unsigned(max_channels);

	snd_kcontrol_new knew = {};
	knew.iface = SND_CTL_ELEM_IFACE_PCM;
	knew.device = unsigned(pcm->device);
	knew.name = stream == SND_PCM_STREAM_PLAYBACK ? "Playback Channel Map" : "Capture Channel Map";
	knew.access = SND_CTL_ELEM_ACCESS_READ | SND_CTL_ELEM_ACCESS_TLV_READ | SND_CTL_ELEM_ACCESS_TLV_CALLBACK;
	knew.count = pcm->streams[stream].substream_count;
	knew.info = pcm_chmap_ctl_info;
	knew.get = pcm_chmap_ctl_get;
	knew.tlv.c = pcm_chmap_ctl_tlv;
	knew.private_value = private_value;
	info->kctl = snd_ctl_new1(&knew, info);
	if (!info->kctl) {
		// Without a control there is no private_free to release the record, so it is freed here.
		kfree(info);
		return -ENOMEM;
	}
	info->kctl->private_free = pcm_chmap_ctl_private_free;
	/* The card owns the control from here, and frees the record with it on failure. */
	int err = snd_ctl_add(pcm->card, info->kctl);
	if (err < 0)
		return err;
	pcm->streams[stream].chmap_kctl = info->kctl;
	if (info_ret)
		*info_ret = info;
	return 0;
}

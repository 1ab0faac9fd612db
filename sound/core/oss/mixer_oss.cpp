/*
 * The OSS mixer emulation. When a card registers, each OSS channel is bound
 * to the first name of its row in the default table under which mixer
 * controls exist: the bare name and its nine suffixed forms ("Playback
 * Volume", "Capture Switch", ...) are looked up, and their numids kept in
 * the slot's binding. Volumes convert between 0..100 and each element's
 * range; record sources go through capture switches or routes, or, when
 * a "Capture Source" enumeration names the channels, through it for the
 * whole mixer. The card's "oss_mixer" file lists the bindings and takes
 * new ones.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/sound/asound.h>
#include <qarno/sound/control.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/mixer_oss.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

// Translates OSS mixer requests on a card into reads and writes of its mixer controls. The notify
// handler creates one mixer per card, registers its device, binds the slots from the default table
// and adds the text file. Requests arrive in snd_mixer_oss_ioctl1 and go through the slot's
// function pointers to the volume and record source functions, which reach the elements under
// controls_rwsem. Requests that use a binding, and the text file, take reg_mutex first and
// controls_rwsem inside it, because a write to the file can free a binding.
constexpr unsigned SND_MIXER_OSS_SIGNATURE = 0x65999250;

/* Items of a binding, each with present flag 1 << item. */
enum : int {
	ITEM_GLOBAL,
	ITEM_GSWITCH,
	ITEM_GROUTE,
	ITEM_GVOLUME,
	ITEM_PSWITCH,
	ITEM_PROUTE,
	ITEM_PVOLUME,
	ITEM_CSWITCH,
	ITEM_CROUTE,
	ITEM_CVOLUME,
	ITEM_CAPTURE, /* the name is an item of "Capture Source" */
	ITEM_COUNT,
};
// ITEM_PVOLUME is 6, for example, so its flag is 0x40.
constexpr unsigned present(int item) { return 1u << item; }

// Indexed by item, so the order must follow the enum above. ITEM_CAPTURE has no suffix, because
// find_capture_item looks for it among the items of an enumeration instead.
constexpr const char *item_suffix[ITEM_CAPTURE] = {
	"", " Switch", " Route", " Volume", " Playback Switch", " Playback Route", " Playback Volume",
	" Capture Switch", " Capture Route", " Capture Volume",
};

struct snd_mixer_oss_assign {
	int oss_id;
	// Room for 31 characters, the same as the str buffer in snd_mixer_oss_proc_write.
	char name[32];
	int index;
};

struct slot_binding {
	unsigned signature;
	// Flags of the items found. For the items with a suffix entry, a clear flag goes with a numid
	// of -1; ITEM_CAPTURE sets its flag and capture_item but no numid.
	unsigned present;
	// The largest value count among the bound controls; above 1 the slot is stereo.
	unsigned channels;
	int numid[ITEM_COUNT];          /* -1: absent */
	unsigned capture_item;          /* this channel's item in "Capture Source" */
	// Points into default_table or, when allocated is set, to an entry that slot_free frees along
	// with the binding.
	const snd_mixer_oss_assign *assigned;
	unsigned allocated : 1;         /* assigned through the text file, owned here */
};

constexpr const char *oss_channel_names[SND_MIXER_OSS_CHANNELS] = {
	"VOLUME", "BASS", "TREBLE", "SYNTH", "PCM", "SPEAKER", "LINE", "MIC", "CD", "IMIX", "ALTPCM", "RECLEV",
	"IGAIN", "OGAIN", "LINE1", "LINE2", "LINE3", "DIGITAL1", "DIGITAL2", "DIGITAL3", "PHONEIN", "PHONEOUT",
	"VIDEO", "RADIO", "MONITOR",
};

/* The default controls, tried in this order; a bound channel keeps its first match. */
constexpr snd_mixer_oss_assign default_table[] = {
	{ SND_MIXER_OSS_VOLUME, "Master", 0 },
	{ SND_MIXER_OSS_VOLUME, "Front", 0 },
	{ SND_MIXER_OSS_BASS, "Tone Control - Bass", 0 },
	{ SND_MIXER_OSS_TREBLE, "Tone Control - Treble", 0 },
	{ SND_MIXER_OSS_SYNTH, "Synth", 0 },
	{ SND_MIXER_OSS_SYNTH, "FM", 0 },
	{ SND_MIXER_OSS_SYNTH, "Music", 0 },
	{ SND_MIXER_OSS_PCM, "PCM", 0 },
	{ SND_MIXER_OSS_SPEAKER, "Beep", 0 },
	{ SND_MIXER_OSS_SPEAKER, "PC Speaker", 0 },
	{ SND_MIXER_OSS_SPEAKER, "Speaker", 0 },
	{ SND_MIXER_OSS_LINE, "Line", 0 },
	{ SND_MIXER_OSS_MIC, "Mic", 0 },
	{ SND_MIXER_OSS_CD, "CD", 0 },
	{ SND_MIXER_OSS_IMIX, "Monitor Mix", 0 },
	{ SND_MIXER_OSS_ALTPCM, "PCM", 1 },
	{ SND_MIXER_OSS_ALTPCM, "Headphone", 0 },
	{ SND_MIXER_OSS_ALTPCM, "Wave", 0 },
	{ SND_MIXER_OSS_RECLEV, "-- nothing --", 0 },
	{ SND_MIXER_OSS_IGAIN, "Capture", 0 },
	{ SND_MIXER_OSS_OGAIN, "Playback", 0 },
	{ SND_MIXER_OSS_LINE1, "Aux", 0 },
	{ SND_MIXER_OSS_LINE2, "Aux", 1 },
	{ SND_MIXER_OSS_LINE3, "Aux", 2 },
	{ SND_MIXER_OSS_DIGITAL1, "Digital", 0 },
	{ SND_MIXER_OSS_DIGITAL1, "IEC958", 0 },
	{ SND_MIXER_OSS_DIGITAL1, "IEC958 Optical", 0 },
	{ SND_MIXER_OSS_DIGITAL1, "IEC958 Coaxial", 0 },
	{ SND_MIXER_OSS_DIGITAL2, "Digital", 1 },
	{ SND_MIXER_OSS_DIGITAL3, "Digital", 2 },
	{ SND_MIXER_OSS_PHONEIN, "Phone", 0 },
	{ SND_MIXER_OSS_PHONEOUT, "Master Mono", 0 },
	{ SND_MIXER_OSS_PHONEOUT, "Speaker", 0 },
	{ SND_MIXER_OSS_PHONEOUT, "Mono", 0 },
	{ SND_MIXER_OSS_PHONEOUT, "Phone", 0 },
	{ SND_MIXER_OSS_VIDEO, "Video", 0 },
	{ SND_MIXER_OSS_RADIO, "Radio", 0 },
	{ SND_MIXER_OSS_MONITOR, "Monitor", 0 },
};

// Gives null for an unbound slot, because the mixer is allocated zeroed and slot_clear zeroes the
// slot again.
slot_binding *binding_of(snd_mixer_oss_slot *slot) { return static_cast<slot_binding *>(slot->private_data); }

/* ---- Volume conversions, in 64 bits: an element's range may span every int ---- */

int oss_to_elem(int v, long omin, long omax)
{
	// Adding 50 before the division rounds to the nearest step for a rising range: 50 on a range
	// of 0..31 gives (1550 + 50) / 100 = 16.
	return int(omin + ((s64(omax) - omin) * v + 50) / 100);
}

// Converts an element's value back to the OSS scale. last is the OSS value kept in the slot: if it
// maps onto val it is returned as it is, so reading after writing gives the same number. On a
// range of 0..31, 50 is written as 16, and 16 by itself would come back as (1600 + 15) / 31 = 52.
int elem_to_oss(long val, long omin, long omax, int last)
{
	if (val == oss_to_elem(last, omin, omax))
		return last;
	// Must come before the division, which would otherwise divide by zero.
	if (omin == omax)
		return 0;
	s64 range = s64(omax) - omin;
	return int(((s64(val) - omin) * 100 + range / 2) / range);
}

/* ---- Element access ---- */

/* What one element access needs: too big for the stack. */
struct elem_io {
	snd_ctl_elem_info info;
	snd_ctl_elem_value value;
};

elem_io *elem_io_alloc() { return static_cast<elem_io *>(kmalloc(sizeof(elem_io), GFP_KERNEL | __GFP_ZERO)); }

/* The control of numid with its info and value read; controls_rwsem held for reading. Null when gone or failing. */
snd_kcontrol *elem_read(snd_card *card, int numid, elem_io *io)
{
	snd_kcontrol *kctl = snd_ctl_find_numid(card, unsigned(numid));
	if (!kctl)
		return nullptr;
	/* The value's id is the element's own: an info callback may rewrite the one it is given. */
	snd_ctl_build_ioff(&io->value.id, kctl, unsigned(numid) - kctl->id.numid);
	io->info.id = io->value.id;
	if (kctl->info(kctl, &io->info) < 0)
		return nullptr;
	if (!kctl->get || kctl->get(kctl, &io->value) < 0)
		return nullptr;
	return kctl;
}

// True for a plain on/off element, which has no level to convert, so the volume helpers skip it.
// This matters for the bare name, whose control need not be a volume.
bool is_switch_range(const snd_ctl_elem_info *info)
{
	return info->type == SND_CTL_ELEM_TYPE_BOOLEAN && info->value.integer.min == 0 &&
	       info->value.integer.max == 1;
}

/* Writes io's value back and notifies a change; controls_rwsem held for reading. */
void elem_write(snd_card *card, snd_kcontrol *kctl, elem_io *io)
{
	if (!kctl->put)
		return;
	// put returns a positive number when the value changed; 0 means no change and a negative
	// number an error, and neither sends an event.
	if (kctl->put(kctl, &io->value) > 0)
		snd_ctl_notify(card, SND_CTL_EVENT_MASK_VALUE, &io->value.id);
}

/* Runs fn(kctl, io) on the element numid read, under controls_rwsem for reading; nothing when it is gone. */
template <typename Fn> void with_elem(snd_mixer_oss_file *fmixer, int numid, Fn fn)
{
	snd_card *card = fmixer->card;
	// -1 marks an item that the binding does not have.
	if (numid < 0)
		return;
	elem_io *io = elem_io_alloc();
	if (!io)
		return;
	// Held until fn has returned, so reading the element, changing it and writing it back happen
	// under one hold of the lock.
	down_read(&card->controls_rwsem);
	if (snd_kcontrol *kctl = elem_read(card, numid, io))
		fn(kctl, io);
	up_read(&card->controls_rwsem);
	kfree(io);
}

// Replaces left, and right only if the element has a second value. For a slot that is not stereo,
// snd_mixer_oss_get_volume copies left over right afterwards.
void get_volume1_vol(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int numid, int *left, int *right)
{
	with_elem(fmixer, numid, [&](snd_kcontrol *, elem_io *io) {
		if (is_switch_range(&io->info))
			return;
		long omin = io->info.value.integer.min, omax = io->info.value.integer.max;
		*left = elem_to_oss(io->value.value.integer[0], omin, omax, pslot->volume[0]);
		if (io->info.count > 1)
			*right = elem_to_oss(io->value.value.integer[1], omin, omax, pslot->volume[1]);
	});
}

// Only clears: a side whose switch is off becomes 0, and a side that is on keeps the value it came
// with. That is why get_volume1 reads the volume first and get_recsrc1 starts from 1.
void get_volume1_sw(snd_mixer_oss_file *fmixer, int numid, int *left, int *right, bool route)
{
	with_elem(fmixer, numid, [&](snd_kcontrol *, elem_io *io) {
		if (!io->value.value.integer[0]) {
			*left = 0;
			if (io->info.count == 1)
				*right = 0;
		}
		// A route is handled as four values, with left to left at 0 and right to right at 3; a
		// plain switch has its right side at 1.
		if (io->info.count > 1 && !io->value.value.integer[route ? 3 : 1])
			*right = 0;
	});
}

int get_volume1(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int *left, int *right)
{
	// Both sides start at 100, so a channel that has only a switch reads as 100 or 0. The first
	// volume item found sets the level, and then the first switch or route found can turn a side
	// to 0. Capture items are not read here.
	slot_binding *b = binding_of(pslot);
	*left = *right = 100;
	if (b->present & present(ITEM_PVOLUME))
		get_volume1_vol(fmixer, pslot, b->numid[ITEM_PVOLUME], left, right);
	else if (b->present & present(ITEM_GVOLUME))
		get_volume1_vol(fmixer, pslot, b->numid[ITEM_GVOLUME], left, right);
	else if (b->present & present(ITEM_GLOBAL))
		get_volume1_vol(fmixer, pslot, b->numid[ITEM_GLOBAL], left, right);
	if (b->present & present(ITEM_PSWITCH))
		get_volume1_sw(fmixer, b->numid[ITEM_PSWITCH], left, right, false);
	else if (b->present & present(ITEM_GSWITCH))
		get_volume1_sw(fmixer, b->numid[ITEM_GSWITCH], left, right, false);
	else if (b->present & present(ITEM_PROUTE))
		get_volume1_sw(fmixer, b->numid[ITEM_PROUTE], left, right, true);
	else if (b->present & present(ITEM_GROUTE))
		get_volume1_sw(fmixer, b->numid[ITEM_GROUTE], left, right, true);
	return 0;
}

void put_volume1_vol(snd_mixer_oss_file *fmixer, int numid, int left, int right)
{
	with_elem(fmixer, numid, [&](snd_kcontrol *kctl, elem_io *io) {
		if (is_switch_range(&io->info))
			return;
		long omin = io->info.value.integer.min, omax = io->info.value.integer.max;
		// Only the first two values change; the rest of an element with more channels goes back as
		// it was read.
		io->value.value.integer[0] = oss_to_elem(left, omin, omax);
		if (io->info.count > 1)
			io->value.value.integer[1] = oss_to_elem(right, omin, omax);
		elem_write(fmixer->card, kctl, io);
	});
}

void put_volume1_sw(snd_mixer_oss_file *fmixer, int numid, int left, int right, bool route)
{
	with_elem(fmixer, numid, [&](snd_kcontrol *kctl, elem_io *io) {
		s32 *v = io->value.value.integer;
		if (io->info.count > 1) {
			v[0] = left > 0;
			if (route) {
				// The cross paths are turned off, so left 80 and right 0 write 1, 0, 0, 0.
				v[1] = v[2] = 0;
				v[3] = right > 0;
			} else {
				v[1] = right > 0;
			}
		} else {
			// One value serves both sides, so it is on when either side is above 0.
			v[0] = left > 0 || right > 0;
		}
		elem_write(fmixer->card, kctl, io);
	});
}

int put_volume1(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int left, int right)
{
	slot_binding *b = binding_of(pslot);
	// One level item is written, except that a playback volume and a capture volume are both set
	// when the channel has both. The global items are used only when neither of those exists.
	if (b->present & present(ITEM_PVOLUME)) {
		put_volume1_vol(fmixer, b->numid[ITEM_PVOLUME], left, right);
		if (b->present & present(ITEM_CVOLUME))
			put_volume1_vol(fmixer, b->numid[ITEM_CVOLUME], left, right);
	} else if (b->present & present(ITEM_CVOLUME)) {
		put_volume1_vol(fmixer, b->numid[ITEM_CVOLUME], left, right);
	} else if (b->present & present(ITEM_GVOLUME)) {
		put_volume1_vol(fmixer, b->numid[ITEM_GVOLUME], left, right);
	} else if (b->present & present(ITEM_GLOBAL)) {
		put_volume1_vol(fmixer, b->numid[ITEM_GLOBAL], left, right);
	}
	/* On: every switch and route; off: the first of them. */
	static constexpr struct {
		int item;
		bool route;
	} switches[] = {
		{ ITEM_PSWITCH, false }, { ITEM_CSWITCH, false }, { ITEM_GSWITCH, false },
		{ ITEM_PROUTE, true },	 { ITEM_CROUTE, true },	  { ITEM_GROUTE, true },
	};
	for (const auto &s : switches) {
		if (!(b->present & present(s.item)))
			continue;
		put_volume1_sw(fmixer, b->numid[s.item], left, right, s.route);
		// The order of the table therefore matters at volume 0: a channel with playback and
		// capture switches has its playback switch turned off and its capture switch left as it
		// was. With 50 on either side the loop goes through the whole table.
		if (!left && !right)
			break;
	}
	return 0;
}

int get_recsrc1(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int *active, int item, bool route)
{
	slot_binding *b = binding_of(pslot);
	// get_volume1_sw can only clear these, so a source counts as active when at least one side is
	// on.
	int left = 1, right = 1;
	get_volume1_sw(fmixer, b->numid[item], &left, &right, route);
	*active = left || right;
	return 0;
}

int get_recsrc1_sw(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int *active)
{
	return get_recsrc1(fmixer, pslot, active, ITEM_CSWITCH, false);
}

int get_recsrc1_route(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int *active)
{
	return get_recsrc1(fmixer, pslot, active, ITEM_CROUTE, true);
}

// active is passed for both sides; put_volume1_sw only tests whether a side is above 0.
int put_recsrc1_sw(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int active)
{
	put_volume1_sw(fmixer, binding_of(pslot)->numid[ITEM_CSWITCH], active, active, false);
	return 0;
}

int put_recsrc1_route(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *pslot, int active)
{
	put_volume1_sw(fmixer, binding_of(pslot)->numid[ITEM_CROUTE], active, active, true);
	return 0;
}

snd_kcontrol *find_mixer_control(snd_card *card, const char *name, unsigned index)
{
	// numid stays 0, so the search goes by interface, name and index instead of by number. The
	// callers hold controls_rwsem for reading.
	snd_ctl_elem_id id = {};
	id.iface = SND_CTL_ELEM_IFACE_MIXER;
	strlcpy(id.name, name, sizeof(id.name));
	id.index = index;
	return snd_ctl_find_id(card, &id);
}

/* "Capture Source" with its info and value read into io, or null with *err set; controls_rwsem held for reading. */
snd_kcontrol *capture_source(snd_card *card, elem_io *io, int *err)
{
	snd_kcontrol *kctl = find_mixer_control(card, "Capture Source", 0);
	*err = -ENOENT;
	if (!kctl)
		return nullptr;
	io->info.id = kctl->id;
	io->value.id = kctl->id;
	*err = kctl->info(kctl, &io->info);
	// A control that has no get callback is reported as -EPERM, and the caller then sees null.
	if (*err >= 0)
		*err = kctl->get ? kctl->get(kctl, &io->value) : -EPERM;
	return *err < 0 ? nullptr : kctl;
}

/* A channel rebound since it joined the capture-source mask may have no item any more. */
bool has_capture_item(const slot_binding *b)
{
	return b && b->signature == SND_MIXER_OSS_SIGNATURE && (b->present & present(ITEM_CAPTURE));
}

/* The channel whose capture item "Capture Source" shows. */
int get_recsrc2(snd_mixer_oss_file *fmixer, unsigned *active_index)
{
	snd_card *card = fmixer->card;
	snd_mixer_oss *mixer = fmixer->mixer;
	elem_io *io = elem_io_alloc();
	if (!io)
		return -ENOMEM;
	int err;
	down_read(&card->controls_rwsem);
	if (capture_source(card, io, &err)) {
		unsigned idx = io->value.value.enumerated[0];
		// Stands unless a channel matches below, as the enumeration may show an item that no OSS
		// channel is bound to.
		err = -EINVAL;
		for (int chn = 0; chn < SND_MIXER_OSS_CHANNELS; chn++) {
			if (!(mixer->mask_recsrc & (1u << chn)))
				continue;
			slot_binding *b = binding_of(&mixer->slots[chn]);
			if (has_capture_item(b) && b->capture_item == idx) {
				*active_index = unsigned(chn);
				err = 0;
				break;
			}
		}
	}
	up_read(&card->controls_rwsem);
	kfree(io);
	return err;
}

int put_recsrc2(snd_mixer_oss_file *fmixer, unsigned active_index)
{
	snd_card *card = fmixer->card;
	snd_mixer_oss *mixer = fmixer->mixer;
	// The range test comes first, because it also keeps the shift within the mask.
	if (active_index >= SND_MIXER_OSS_CHANNELS || !(mixer->mask_recsrc & (1u << active_index)))
		return -EINVAL;
	slot_binding *b = binding_of(&mixer->slots[active_index]);
	if (!has_capture_item(b))
		return -EINVAL;
	elem_io *io = elem_io_alloc();
	if (!io)
		return -ENOMEM;
	int err;
	down_read(&card->controls_rwsem);
	snd_kcontrol *kctl = capture_source(card, io, &err);
	if (kctl) {
		// Every channel of the control gets the same item, up to 128 of them, so the whole mixer
		// records from one source.
		unsigned count = io->info.count < 128 ? io->info.count : 128;
		for (unsigned i = 0; i < count; i++)
			io->value.value.enumerated[i] = b->capture_item;
		elem_write(card, kctl, io);
	}
	up_read(&card->controls_rwsem);
	kfree(io);
	return err;
}

/* ---- Binding ---- */

void slot_free(snd_mixer_oss_slot *chn)
{
	slot_binding *b = binding_of(chn);
	// Entries of default_table are constants and must not be freed; only an entry made by
	// snd_mixer_oss_proc_write belongs to the slot.
	if (b && b->allocated)
		kfree(const_cast<snd_mixer_oss_assign *>(b->assigned));
	kfree(b);
	chn->private_data = nullptr;
}

/* The slot emptied, its number kept. */
void slot_clear(snd_mixer_oss_slot *chn)
{
	int number = chn->number;
	// Has to run before the slot is zeroed, because it finds the binding through private_data and
	// is itself one of the fields that are cleared.
	if (chn->private_free)
		chn->private_free(chn);
	*chn = {};
	chn->number = number;
}

/*
 * Whether the base name is an item of "Capture Source" (and which): 0 or
 * the info callback's error; controls_rwsem held for reading.
 */
int find_capture_item(snd_card *card, const char *base, slot_binding *b, snd_ctl_elem_info *info)
{
	snd_kcontrol *kctl = find_mixer_control(card, "Capture Source", 0);
	if (!kctl)
		return 0;
	// The two master channels go by other names in the enumeration, so "Master" is searched for as
	// "Mix" and "Master Mono" as "Mix Mono".
	const char *name = !strcmp(base, "Master") ? "Mix" : !strcmp(base, "Master Mono") ? "Mix Mono" : base;
	int err = 0;
	for (unsigned item = 0;; item++) {
		// Cleared in each round, because the callback writes its answer into the same structure
		// that carries the item number in.
		memset(info, 0, sizeof(*info));
		info->id = kctl->id;
		info->value.enumerated.item = item;
		err = kctl->info(kctl, info);
		// The loop's own counter is compared, since the callback may have changed the item in
		// info. Running past the last item is no error: the flag is simply not set.
		if (err < 0 || item >= info->value.enumerated.items)
			break;
		if (!strcmp(info->value.enumerated.name, name)) {
			b->present |= present(ITEM_CAPTURE);
			b->capture_item = item;
			break;
		}
	}
	return err;
}

/*
 * Binds the channel of ptr: 1 when bound, 0 when nothing matched, -ENOMEM.
 * An info callback's error, -ENOMEM included, abandons only this binding.
 */
int build_input(snd_mixer_oss *mixer, const snd_mixer_oss_assign *ptr, bool owned, bool replace)
{
	snd_card *card = mixer->card;
	snd_mixer_oss_slot *slot = &mixer->slots[ptr->oss_id];
	// A slot without get_volume has no binding yet. The text file passes replace to get past this
	// test and rebind a channel.
	if (slot->get_volume && !replace)
		return 0;
	// The new binding is gathered here and reaches the slot only when it is complete, so a failure
	// on the way leaves the old one in use.
	slot_binding tmp = {};
	for (int &n : tmp.numid)
		n = -1;
	auto *info = static_cast<snd_ctl_elem_info *>(kmalloc(sizeof(snd_ctl_elem_info), GFP_KERNEL | __GFP_ZERO));
	if (!info)
		return -ENOMEM;
	int err = 0;
	{
		char name[64];
		down_read(&card->controls_rwsem);
		for (int item = 0; item < ITEM_CAPTURE && err >= 0; item++) {
			snprintf(name, sizeof(name), "%s%s", ptr->name, item_suffix[item]);
			snd_kcontrol *kctl = find_mixer_control(card, name, unsigned(ptr->index));
			if (!kctl)
				continue;
			memset(info, 0, sizeof(*info));
			info->id = kctl->id;
			err = kctl->info(kctl, info);
			if (err < 0)
				break;
			tmp.numid[item] = int(kctl->id.numid);
			if (info->count > tmp.channels)
				tmp.channels = info->count;
			tmp.present |= present(item);
		}
		// Items of the enumeration are bare names, so only an assignment with index 0 is compared
		// with them.
		if (err >= 0 && !ptr->index)
			err = find_capture_item(card, ptr->name, &tmp, info);
		up_read(&card->controls_rwsem);
	}
	kfree(info);
	// With any result other than 1 the slot has not taken ptr, and a caller that allocated it must
	// free it.
	if (err < 0 || !tmp.present)
		return 0;
	auto *b = static_cast<slot_binding *>(kmalloc(sizeof(slot_binding), GFP_KERNEL));
	if (!b)
		return -ENOMEM;
	*b = tmp;
	b->signature = SND_MIXER_OSS_SIGNATURE;
	b->assigned = ptr;
	b->allocated = owned;
	// The last allocation is done and nothing below can fail, so the old binding may go now. This
	// comes before the fields are set, because it zeroes the slot.
	slot_clear(slot);
	slot->stereo = b->channels > 1;
	slot->get_volume = get_volume1;
	slot->put_volume = put_volume1;
	// A capture switch is preferred to a capture route, and both to the enumeration. A channel
	// with its own switch therefore does not join mask_recsrc here, even if "Capture Source" names
	// it.
	if (b->present & present(ITEM_CSWITCH)) {
		slot->get_recsrc = get_recsrc1_sw;
		slot->put_recsrc = put_recsrc1_sw;
	} else if (b->present & present(ITEM_CROUTE)) {
		slot->get_recsrc = get_recsrc1_route;
		slot->put_recsrc = put_recsrc1_route;
	} else if (b->present & present(ITEM_CAPTURE)) {
		mixer->mask_recsrc |= 1u << ptr->oss_id;
	}
	slot->private_data = b;
	slot->private_free = slot_free;
	return 1;
}

/* ---- Record sources and volumes of requests ---- */

int snd_mixer_oss_get_recsrc(snd_mixer_oss_file *fmixer)
{
	snd_mixer_oss *mixer = fmixer->mixer;
	unsigned result = 0;
	// With the callbacks for the whole mixer the result has a single bit; otherwise each slot is
	// asked in turn and several bits may be set.
	if (mixer->put_recsrc && mixer->get_recsrc) {
		unsigned index;
		int err = mixer->get_recsrc(fmixer, &index);
		if (err < 0)
			return err;
		result = 1u << index;
	} else {
		for (int chn = 0; chn <= SND_MIXER_OSS_LAST_CHANNEL; chn++) {
			snd_mixer_oss_slot *pslot = &mixer->slots[chn];
			int active;
			if (pslot->get_recsrc && pslot->get_recsrc(fmixer, pslot, &active) >= 0 && active)
				result |= 1u << chn;
		}
	}
	// Kept so that snd_mixer_oss_set_recsrc can tell a newly asked source from the one already on.
	mixer->oss_recsrc = result;
	return int(result);
}

int snd_mixer_oss_set_recsrc(snd_mixer_oss_file *fmixer, unsigned recsrc)
{
	snd_mixer_oss *mixer = fmixer->mixer;
	unsigned result = 0;
	// The whole mixer has one source here. With 0x100 stored and 0x180 asked for, 0x80 remains and
	// __ffs gives channel 7.
	if (mixer->get_recsrc && mixer->put_recsrc) {
		/* The newly asked source wins over the one already on. */
		if (recsrc & ~mixer->oss_recsrc)
			recsrc &= ~mixer->oss_recsrc;
		/* An empty mask names no channel. */
		if (recsrc)
			mixer->put_recsrc(fmixer, unsigned(__ffs(recsrc)));
		unsigned index;
		// Read back from the control, so the answer is the source it shows and not just the one
		// asked for.
		if (mixer->get_recsrc(fmixer, &index) >= 0)
			result = 1u << index;
	}
	for (int chn = 0; chn <= SND_MIXER_OSS_LAST_CHANNEL; chn++) {
		snd_mixer_oss_slot *pslot = &mixer->slots[chn];
		if (pslot->put_recsrc)
			pslot->put_recsrc(fmixer, pslot, (recsrc >> chn) & 1);
	}
	if (!result) {
		for (int chn = 0; chn <= SND_MIXER_OSS_LAST_CHANNEL; chn++) {
			snd_mixer_oss_slot *pslot = &mixer->slots[chn];
			int active;
			if (pslot->get_recsrc && pslot->get_recsrc(fmixer, pslot, &active) >= 0 && active)
				result |= 1u << chn;
		}
	}
	return int(result);
}

int snd_mixer_oss_get_volume(snd_mixer_oss_file *fmixer, int slot)
{
	snd_mixer_oss *mixer = fmixer->mixer;
	// The callers pass the low byte of the request, so slot cannot be negative and only the upper
	// bound is tested.
	if (!mixer || slot > SND_MIXER_OSS_LAST_CHANNEL)
		return -EIO;
	snd_mixer_oss_slot *pslot = &mixer->slots[slot];
	// The stored values answer for a slot that has no get_volume. For the others, elem_to_oss
	// compares them with the element to return the number last set.
	int left = pslot->volume[0], right = pslot->volume[1];
	if (pslot->get_volume) {
		int err = pslot->get_volume(fmixer, pslot, &left, &right);
		if (err < 0)
			return err;
	}
	if (!pslot->stereo)
		right = left;
	pslot->volume[0] = left;
	pslot->volume[1] = right;
	// Left is in bits 0 to 7 and right in bits 8 to 15: left 50 and right 80 give 0x5032.
	return (right << 8) | left;
}

int snd_mixer_oss_set_volume(snd_mixer_oss_file *fmixer, int slot, int volume)
{
	snd_mixer_oss *mixer = fmixer->mixer;
	if (!mixer || slot > SND_MIXER_OSS_LAST_CHANNEL)
		return -EIO;
	snd_mixer_oss_slot *pslot = &mixer->slots[slot];
	// Each side is a byte and may hold up to 255, so it is cut to 100 below: 0xff32 becomes left
	// 50 and right 100 on a stereo slot.
	int left = volume & 0xff, right = (volume >> 8) & 0xff;
	if (left > 100)
		left = 100;
	if (right > 100)
		right = 100;
	if (!pslot->stereo)
		right = left;
	if (pslot->put_volume) {
		int err = pslot->put_volume(fmixer, pslot, left, right);
		if (err < 0)
			return err;
	}
	// Stored only after put_volume has succeeded; after an error the slot keeps its previous
	// values.
	pslot->volume[0] = left;
	pslot->volume[1] = right;
	return (right << 8) | left;
}

/* The channels whose slot pick accepts. */
template <typename Pick> int channel_mask(snd_mixer_oss *mixer, Pick pick)
{
	unsigned result = 0;
	for (int chn = 0; chn < SND_MIXER_OSS_CHANNELS; chn++)
		if (pick(mixer->slots[chn]))
			result |= 1u << chn;
	return int(result);
}

int snd_mixer_oss_info(snd_mixer_oss_file *fmixer, void *uarg, bool old)
{
	snd_card *card = fmixer->card;
	snd_mixer_oss *mixer = fmixer->mixer;
	snd_mixer_oss_info_rec info = {};
	// mixer may be null here, because this request is answered before the test for a mixer. An
	// empty id or name falls back to the card's.
	strlcpy(info.id, mixer && mixer->id[0] ? mixer->id : card->id, sizeof(info.id));
	strlcpy(info.name, mixer && mixer->name[0] ? mixer->name : card->mixername, sizeof(info.name));
	info.modify_counter = card->mixer_oss_change_count;
	// The old request gets just the first part of the record, so both structures must begin with
	// the same fields.
	size_t size = old ? sizeof(snd_mixer_oss_old_info_rec) : sizeof(info);
	return user_write_block(uarg, &info, size) ? -EFAULT : 0;
}

int put_result(int result, int *p)
{
	// A negative result becomes the error of the ioctl and leaves the user's integer untouched;
	// other results are stored there and the ioctl returns 0.
	if (result < 0)
		return result;
	return user_write_value(result, p) ? -EFAULT : 0;
}

int snd_mixer_oss_ioctl1(snd_mixer_oss_file *fmixer, unsigned cmd, unsigned long arg)
{
	snd_mixer_oss *mixer = fmixer->mixer;
	int *p = reinterpret_cast<int *>(arg);
	// The second byte of cmd is the request group. The requests in this first switch use no
	// binding, so they are answered without the lock and even without a mixer.
	if (((cmd >> 8) & 0xff) == 'M') {
		switch (cmd) {
		case OSS_MIXER_REQ_INFO:
			return snd_mixer_oss_info(fmixer, p, false);
		case OSS_MIXER_REQ_OLD_INFO:
			return snd_mixer_oss_info(fmixer, p, true);
		case OSS_GET_VERSION:
			return put_result(int(OSS_VERSION), p);
		case OSS_GET_EMULATION_VERSION:
			return put_result(1, p);
		}
	}
	if (!mixer)
		return cmd & 0xc0000000u ? -EIO : -ENXIO;
	/* The text file may rebind a channel meanwhile: its binding is freed then. */
	guard<mutex_held> g(&mixer->reg_mutex);
	if (((cmd >> 8) & 0xff) == 'M') {
		switch (cmd) {
		case OSS_MIXER_REQ_STEREO_DEVICES:
			return put_result(channel_mask(mixer, [](const snd_mixer_oss_slot &s) { return s.put_volume && s.stereo; }), p);
		case OSS_MIXER_REQ_CAPABILITIES:
			return put_result(mixer->get_recsrc && mixer->put_recsrc ? int(OSS_MIXER_CAP_EXCLUSIVE_INPUT) : 0, p);
		case OSS_MIXER_REQ_RECORD_MASK:
			// When the source is chosen for the whole mixer, the channels in mask_recsrc can
			// record; otherwise those with a put_recsrc of their own.
			if (mixer->get_recsrc && mixer->put_recsrc)
				return put_result(int(mixer->mask_recsrc), p);
			return put_result(channel_mask(mixer, [](const snd_mixer_oss_slot &s) { return s.put_recsrc != nullptr; }), p);
		case OSS_MIXER_REQ_DEVICE_MASK:
			return put_result(channel_mask(mixer, [](const snd_mixer_oss_slot &s) { return s.put_volume || s.put_recsrc; }), p);
		case OSS_MIXER_REQ_READ_RECORD_SOURCE:
			return put_result(snd_mixer_oss_get_recsrc(fmixer), p);
		case OSS_MIXER_REQ_WRITE_RECORD_SOURCE: {
			int tmp;
			if (user_read_value(tmp, p))
				return -EFAULT;
			return put_result(snd_mixer_oss_set_recsrc(fmixer, unsigned(tmp)), p);
		}
		}
	}
	// What is left is a volume request, with the channel in the low byte of cmd. This bit is
	// tested first, so a request that carries both bits is handled as a write.
	if (cmd & 0x80000000u) {
		int tmp;
		if (user_read_value(tmp, p))
			return -EFAULT;
		return put_result(snd_mixer_oss_set_volume(fmixer, int(cmd & 0xff), tmp), p);
	}
	if (cmd & 0x40000000u)
		return put_result(snd_mixer_oss_get_volume(fmixer, int(cmd & 0xff)), p);
	return -ENXIO;
}

/* ---- The mixer node ---- */

int snd_mixer_oss_open(inode *inode, file *file)
{
	int err = nonseekable_open(inode, file);
	if (err < 0)
		return err;
	// The card comes with a reference, which each path below drops. After snd_card_file_add has
	// succeeded, the open file is what ties the card to this user.
	auto *card = static_cast<snd_card *>(snd_lookup_oss_minor_data(MINOR(inode->i_rdev), SND_OSS_DEVICE_TYPE_MIXER));
	if (!card)
		return -ENODEV;
	if (!card->mixer_oss) {
		snd_card_unref(card);
		return -ENODEV;
	}
	err = snd_card_file_add(card, file);
	if (err < 0) {
		snd_card_unref(card);
		return err;
	}
	auto *fmixer = static_cast<snd_mixer_oss_file *>(kmalloc(sizeof(snd_mixer_oss_file), GFP_KERNEL | __GFP_ZERO));
	if (!fmixer) {
		err = -ENOMEM;
	} else if (!try_module_get(card->owner)) {
		kfree(fmixer);
		err = -EFAULT;
	}
	// Undoes snd_card_file_add; fmixer is either null or already freed at this point.
	if (err < 0) {
		snd_card_file_remove(card, file);
		snd_card_unref(card);
		return err;
	}
	fmixer->card = card;
	fmixer->mixer = static_cast<snd_mixer_oss *>(card->mixer_oss);
	file->private_data = fmixer;
	snd_card_unref(card);
	return 0;
}

int snd_mixer_oss_release(inode *, file *file)
{
	auto *fmixer = static_cast<snd_mixer_oss_file *>(file->private_data);
	if (!fmixer)
		return 0;
	snd_card *card = fmixer->card;
	// Comes before snd_card_file_remove, because it still reads the card, which may go away once
	// its last file is removed.
	module_put(card->owner);
	snd_card_file_remove(card, file);
	kfree(fmixer);
	return 0;
}

long snd_mixer_oss_ioctl(file *file, unsigned cmd, unsigned long arg)
{
	return snd_mixer_oss_ioctl1(static_cast<snd_mixer_oss_file *>(file->private_data), cmd, arg);
}

constinit const file_operations snd_mixer_oss_f_ops = [] {
	file_operations fops = {};
	fops.open = snd_mixer_oss_open;
	fops.release = snd_mixer_oss_release;
	fops.llseek = no_llseek;
	fops.unlocked_ioctl = snd_mixer_oss_ioctl;
	return fops;
}();

/* ---- The "oss_mixer" file ---- */

void snd_mixer_oss_proc_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *mixer = static_cast<snd_mixer_oss *>(entry->private_data);
	guard<mutex_held> g(&mixer->reg_mutex);
	for (int i = 0; i < SND_MIXER_OSS_CHANNELS; i++) {
		if (!oss_channel_names[i])
			continue;
		snd_iprintf(buffer, "%s ", oss_channel_names[i]);
		slot_binding *b = binding_of(&mixer->slots[i]);
		// The output has the form that snd_mixer_oss_proc_write reads. An unbound channel shows an
		// empty name, which clears the channel when it is written back.
		if (b && b->assigned)
			snd_iprintf(buffer, "\"%s\" %d\n", b->assigned->name, b->assigned->index);
		else
			snd_iprintf(buffer, "\"\" 0\n");
	}
}

void snd_mixer_oss_proc_write(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *mixer = static_cast<snd_mixer_oss *>(entry->private_data);
	char line[128], str[32], idxstr[16];
	// Each line holds a channel name, a control name and an index. A bad line is logged and
	// skipped, and the lines after it are still handled.
	while (!snd_info_get_line(buffer, line, sizeof(line))) {
		const char *cptr = snd_info_get_str(str, line, sizeof(str));
		int ch;
		for (ch = 0; ch < SND_MIXER_OSS_CHANNELS; ch++)
			if (oss_channel_names[ch] && !strcmp(oss_channel_names[ch], str))
				break;
		if (ch >= SND_MIXER_OSS_CHANNELS) {
			pr_err("mixer_oss: invalid OSS volume '%s'\n", str);
			continue;
		}
		cptr = snd_info_get_str(str, cptr, sizeof(str));
		// Taken anew for each line and dropped at the end of the loop body, also on continue, so
		// requests can run between two lines.
		guard<mutex_held> g(&mixer->reg_mutex);
		snd_mixer_oss_slot *slot = &mixer->slots[ch];
		if (!*str) {
			slot_clear(slot);
			continue;
		}
		snd_info_get_str(idxstr, cptr, sizeof(idxstr));
		/* Unsigned, so that a huge number is refused rather than read as a negative index. */
		unsigned long uidx = simple_strtoul(idxstr, nullptr, 10);
		if (uidx >= 0x4000) {
			pr_err("mixer_oss: invalid index %d\n", int(uidx));
			continue;
		}
		int idx = int(uidx);
		slot_binding *b = binding_of(slot);
		if (b && b->assigned && !strcmp(b->assigned->name, str) && b->assigned->index == idx)
			continue;
		auto *tbl = static_cast<snd_mixer_oss_assign *>(kmalloc(sizeof(snd_mixer_oss_assign), GFP_KERNEL));
		if (!tbl) {
			pr_err("mixer_oss: no memory\n");
			continue;
		}
		tbl->oss_id = ch;
		strlcpy(tbl->name, str, sizeof(tbl->name));
		tbl->index = idx;
		// On 1 the slot owns tbl, and slot_free will free it. On 0 or an error the old binding
		// stays and tbl is freed here.
		if (build_input(mixer, tbl, true, true) <= 0)
			kfree(tbl);
	}
}

void snd_mixer_oss_proc_init(snd_mixer_oss *mixer)
{
	snd_card *card = mixer->card;
	snd_info_entry *entry = snd_info_create_card_entry(card, "oss_mixer", card->proc_root);
	if (!entry)
		return;
	entry->content = SND_INFO_CONTENT_TEXT;
	entry->mode = S_IFREG | 0644;
	entry->text.read = snd_mixer_oss_proc_read;
	entry->text.write = snd_mixer_oss_proc_write;
	entry->private_data = mixer;
	// Failing to create the file is not passed on: the mixer works without it, and proc_entry is
	// left null.
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		entry = nullptr;
	}
	mixer->proc_entry = entry;
}

/* ---- The card hook ---- */

/* A channel that cannot be bound is left out; the rows after it are still tried. */
void snd_mixer_oss_build(snd_mixer_oss *mixer)
{
	for (const snd_mixer_oss_assign &a : default_table)
		build_input(mixer, &a, false, false);
	// Set when at least one channel was bound through "Capture Source" alone. The presence of
	// these two callbacks is what turns the record source requests to the path for the whole
	// mixer.
	if (mixer->mask_recsrc) {
		mixer->get_recsrc = get_recsrc2;
		mixer->put_recsrc = put_recsrc2;
	}
}

void snd_mixer_oss_unregister_device(snd_card *card, snd_mixer_oss *mixer)
{
	// The notify handler comes here for each command other than register, so the flag keeps a
	// device that is already unregistered from being unregistered again.
	if (!mixer->oss_dev_alloc)
		return;
	snd_oss_info_register(SND_OSS_INFO_DEV_MIXERS, card->number, nullptr);
	snd_unregister_oss_device(SND_OSS_DEVICE_TYPE_MIXER, card, 0);
	mixer->oss_dev_alloc = 0;
}

void snd_mixer_oss_free(snd_card *card, snd_mixer_oss *mixer)
{
	// The text file goes first, because its callbacks use the mixer and its bindings. The card's
	// pointer is cleared before the memory behind it is freed.
	snd_info_free_entry(mixer->proc_entry);
	mixer->proc_entry = nullptr;
	card->mixer_oss = nullptr;
	for (snd_mixer_oss_slot &chn : mixer->slots)
		if (chn.private_free)
			chn.private_free(&chn);
	kfree(mixer);
}

int snd_mixer_oss_notify_handler(snd_card *card, int cmd)
{
	if (cmd == SND_MIXER_OSS_NOTIFY_REGISTER) {
		auto *mixer = static_cast<snd_mixer_oss *>(kmalloc(sizeof(snd_mixer_oss), GFP_KERNEL | __GFP_ZERO));
		if (!mixer)
			return -ENOMEM;
		mutex_init(&mixer->reg_mutex);
		char name[32];
		snprintf(name, sizeof(name), "mixer%i%i", card->number, 0);
		// Of the steps after the allocation, only this one makes the handler fail, so undoing it
		// takes no more than freeing the mixer.
		int err = snd_register_oss_device(SND_OSS_DEVICE_TYPE_MIXER, card, 0, &snd_mixer_oss_f_ops, card, name);
		if (err < 0) {
			pr_err("unable to register OSS mixer device %i:%i\n", card->number, 0);
			kfree(mixer);
			return err;
		}
		mixer->oss_dev_alloc = 1;
		mixer->card = card;
		// A card without a mixer name is listed under the device name, such as "mixer00" for card
		// 0.
		strlcpy(mixer->name, *card->mixername ? card->mixername : name, sizeof(mixer->name));
		snd_oss_info_register(SND_OSS_INFO_DEV_MIXERS, card->number, mixer->name);
		for (int idx = 0; idx < SND_MIXER_OSS_CHANNELS; idx++)
			mixer->slots[idx].number = idx;
		// Until this is set, snd_mixer_oss_open answers -ENODEV, although the device is already
		// registered.
		card->mixer_oss = mixer;
		snd_mixer_oss_build(mixer);
		snd_mixer_oss_proc_init(mixer);
		return 0;
	}
	auto *mixer = static_cast<snd_mixer_oss *>(card->mixer_oss);
	if (!mixer)
		return 0;
	snd_mixer_oss_unregister_device(card, mixer);
	// After a command other than free the mixer stays allocated, for files that are still open on
	// it.
	if (cmd == SND_MIXER_OSS_NOTIFY_FREE)
		snd_mixer_oss_free(card, mixer);
	return 0;
}

} // namespace

int snd_mixer_oss_ioctl_card(snd_card *card, unsigned cmd, unsigned long arg)
{
	// Stands in for an open mixer file when the caller has only a card, so both ways in share
	// snd_mixer_oss_ioctl1. It lives on the stack for this one call.
	snd_mixer_oss_file fmixer = { card, static_cast<snd_mixer_oss *>(card->mixer_oss) };
	if (!fmixer.mixer)
		return -ENXIO;
	return snd_mixer_oss_ioctl1(&fmixer, cmd, arg);
}

int tovra_mixer_oss_init()
{
	// Installed before the loop, so that a card registering later comes in through the callback
	// while the loop picks up the cards already present.
	snd_mixer_oss_notify_callback = snd_mixer_oss_notify_handler;
	for (int idx = 0; idx < SND_CARDS; idx++)
		if (snd_cards[idx])
			snd_mixer_oss_notify_handler(snd_cards[idx], SND_MIXER_OSS_NOTIFY_REGISTER);
	return 0;
}
device_initcall(tovra_mixer_oss_init, 655);

void tovra_mixer_oss_exit()
{
	// Cleared before the loop, so that no further card is handed to the handler while the existing
	// mixers are freed.
	snd_mixer_oss_notify_callback = nullptr;
	for (int idx = 0; idx < SND_CARDS; idx++)
		if (snd_cards[idx])
			snd_mixer_oss_notify_handler(snd_cards[idx], SND_MIXER_OSS_NOTIFY_FREE);
}

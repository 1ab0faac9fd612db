/*
 * PCM devices and their substreams. A PCM is a component device of its
 * card: created with the card, registered with it (its two nodes and its
 * PCM timers appear, front ends are told), disconnected (open substreams
 * go to state DISCONNECTED, the nodes go) and freed with it. An open
 * attaches a free substream and gives it a runtime; the last release
 * detaches it again.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/sound/asound.h>
#include <qarno/sound/control.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/pcm_oss.h>

namespace {

// Membership is the mark of a registered PCM: snd_pcm_dev_register adds it, a failed registration
// or a disconnect takes it out. Walks, additions and removals happen under register_mutex, and the
// ordering lets a search stop at the first entry beyond what it wants.
LIST_HEAD(snd_pcm_devices);      /* [R] ordered by card number, then device */
LIST_HEAD(snd_pcm_notify_list);  /* [R] */
DEFINE_MUTEX(register_mutex);

constexpr unsigned SND_CTL_REQ_PCM_NEXT_DEVICE = snd_ioc(SND_IOC_READ, 'U', 0x30, sizeof(int));
constexpr unsigned SND_CTL_REQ_PCM_INFO = snd_ioc(SND_IOC_RW, 'U', 0x31, sizeof(snd_pcm_info_rec));
constexpr unsigned SND_CTL_REQ_PCM_PREFER_SUBDEVICE = snd_ioc(SND_IOC_WRITE, 'U', 0x32, sizeof(int));
// Pins the request numbers, and through their size field the record layout, as user space sees
// them. For the info request 0xc1205531, the top two bits say read and write, 0x120 is a 288 byte
// record, 0x55 is 'U' and 0x31 the number; a changed snd_pcm_info_rec size stops the build here.
static_assert(SND_CTL_REQ_PCM_NEXT_DEVICE == 0x40045530 && SND_CTL_REQ_PCM_INFO == 0xc1205531 &&
	      SND_CTL_REQ_PCM_PREFER_SUBDEVICE == 0x80045532);

constexpr const char *stream_names[] = {"PLAYBACK", "CAPTURE"};
constexpr const char *state_names[] = {"OPEN",	 "SETUP",    "PREPARED", "RUNNING",
				       "XRUN",	 "DRAINING", "PAUSED",	 "SUSPENDED"};
constexpr const char *access_names[] = {"MMAP_INTERLEAVED", "MMAP_NONINTERLEAVED", "MMAP_COMPLEX",
					"RW_INTERLEAVED", "RW_NONINTERLEAVED"};
constexpr const char *tstamp_mode_names[] = {"NONE", "ENABLE"};

/* Codes 25-30 name no format. */
constexpr const char *format_names[SND_PCM_FORMAT_LAST + 1] = {
	"S8",	       "U8",	      "S16_LE",	    "S16_BE",	  "U16_LE",    "U16_BE",
	"S24_LE",      "S24_BE",      "U24_LE",	    "U24_BE",	  "S32_LE",    "S32_BE",
	"U32_LE",      "U32_BE",      "FLOAT_LE",   "FLOAT_BE",	  "FLOAT64_LE", "FLOAT64_BE",
	"IEC958_SUBFRAME_LE", "IEC958_SUBFRAME_BE", "MU_LAW", "A_LAW", "IMA_ADPCM", "MPEG",
	"GSM",	       nullptr,	      nullptr,	    nullptr,	  nullptr,     nullptr,
	nullptr,       "SPECIAL",     "S24_3LE",    "S24_3BE",	  "U24_3LE",   "U24_3BE",
	"S20_3LE",     "S20_3BE",     "U20_3LE",    "U20_3BE",	  "S18_3LE",   "S18_3BE",
	"U18_3LE",     "U18_3BE",     "G723_24",    "G723_24_1B", "G723_40",   "G723_40_1B",
};

// Searches by exact value because AFMT codes are bit flags and cannot index a table. A mask of
// several formats matches no row and gives "unknown".
const char *oss_format_name(int format)
{
	static constexpr struct {
		int format;
		const char *name;
	} names[] = {
		{AFMT_MU_LAW, "MU_LAW"}, {AFMT_A_LAW, "A_LAW"},	  {AFMT_IMA_ADPCM, "IMA_ADPCM"}, {AFMT_U8, "U8"},
		{AFMT_S16_LE, "S16_LE"}, {AFMT_S16_BE, "S16_BE"}, {AFMT_S8, "S8"},		 {AFMT_U16_LE, "U16_LE"},
		{AFMT_U16_BE, "U16_BE"}, {AFMT_MPEG, "MPEG"},
	};
	for (const auto &n : names)
		if (n.format == format)
			return n.name;
	return "unknown";
}

// Bounds come from the array type, so each table brings its own N. Negative codes, codes past the
// end and null holes all give "Unknown"; format 27, for instance, lies inside format_names but has
// a null entry. The result is never null and can go straight to %s.
template <unsigned N> const char *name_of(const char *const (&table)[N], int k)
{
	return k >= 0 && (unsigned)k < N && table[k] ? table[k] : "Unknown";
}

int snd_pcm_dev_free(snd_device *device);
int snd_pcm_dev_register(snd_device *device);
int snd_pcm_dev_disconnect(snd_device *device);

constexpr snd_device_ops pcm_device_ops = {
	.dev_free = snd_pcm_dev_free,
	.dev_register = snd_pcm_dev_register,
	.dev_disconnect = snd_pcm_dev_disconnect,
};

// Finds registered PCMs only. The walk takes no lock, so the caller holds register_mutex for as
// long as it uses the result.
snd_pcm *pcm_of_card(snd_card *card, int device)
{
	snd_pcm *pcm;
	list_for_each_entry(pcm, &snd_pcm_devices, list) {
		if (pcm->card == card && pcm->device == device)
			return pcm;
	}
	return nullptr;
}

/* ---- info files ---- */

void info_text(snd_pcm_substream *substream, snd_info_buffer *buffer)
{
	// The record lives on the heap rather than the kernel stack, and both outcomes of snd_pcm_info
	// run down to the one kfree at the end.
	auto *info = static_cast<snd_pcm_info_rec *>(kmalloc(sizeof(snd_pcm_info_rec), GFP_KERNEL));
	if (!info) {
		printk(KERN_DEBUG "snd_pcm_proc_info_read: cannot malloc\n");
		return;
	}
	int err = snd_pcm_info(substream, info);
	if (err < 0) {
		snd_iprintf(buffer, "error %d\n", err);
	} else {
		snd_iprintf(buffer, "card: %d\n", info->card);
		snd_iprintf(buffer, "device: %d\n", info->device);
		snd_iprintf(buffer, "subdevice: %d\n", info->subdevice);
		snd_iprintf(buffer, "stream: %s\n", name_of(stream_names, info->stream));
		snd_iprintf(buffer, "id: %s\n", info->id);
		snd_iprintf(buffer, "name: %s\n", info->name);
		snd_iprintf(buffer, "subname: %s\n", info->subname);
		snd_iprintf(buffer, "class: %d\n", info->dev_class);
		snd_iprintf(buffer, "subclass: %d\n", info->dev_subclass);
		snd_iprintf(buffer, "subdevices_count: %d\n", info->subdevices_count);
		snd_iprintf(buffer, "subdevices_avail: %d\n", info->subdevices_avail);
	}
	kfree(info);
}

void stream_info_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *pstr = static_cast<snd_pcm_str *>(entry->private_data);
	// The stream's own info file shows its first substream, number 0; an empty stream prints
	// nothing.
	if (pstr->substream)
		info_text(pstr->substream, buffer);
}

void substream_info_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	info_text(static_cast<snd_pcm_substream *>(entry->private_data), buffer);
}

/* The runtime of a configured substream, else the text saying why there is none; open_mutex held. */
snd_pcm_runtime *configured_runtime(snd_pcm_substream *substream, snd_info_buffer *buffer)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (!runtime) {
		snd_iprintf(buffer, "closed\n");
		return nullptr;
	}
	// snd_pcm_attach_substream leaves a new runtime in state OPEN with its parameters still zero,
	// so there is nothing meaningful to print yet.
	if (runtime->status->state == SND_PCM_STATE_OPEN) {
		snd_iprintf(buffer, "no setup\n");
		return nullptr;
	}
	return runtime;
}

void hw_params_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *substream = static_cast<snd_pcm_substream *>(entry->private_data);
	// Held until return, because every value printed below is read through the runtime and
	// configured_runtime needs the lock held.
	guard<mutex_held> g(&substream->pcm->open_mutex);
	snd_pcm_runtime *runtime = configured_runtime(substream, buffer);
	if (!runtime)
		return;
	snd_iprintf(buffer, "access: %s\n", name_of(access_names, runtime->access));
	snd_iprintf(buffer, "format: %s\n", snd_pcm_format_name(runtime->format));
	snd_iprintf(buffer, "subformat: %s\n", runtime->subformat == SND_PCM_SUBFORMAT_STD ? "STD" : "Unknown");
	snd_iprintf(buffer, "channels: %u\n", runtime->channels);
	snd_iprintf(buffer, "rate: %u (%u/%u)\n", runtime->rate, runtime->rate_num, runtime->rate_den);
	snd_iprintf(buffer, "period_size: %lu\n", runtime->period_size);
	snd_iprintf(buffer, "buffer_size: %lu\n", runtime->buffer_size);
	// The OSS lines follow only if the low bit of the substream's oss field is set and the runtime
	// carries an OSS part; otherwise the file ends with buffer_size.
	if (!(substream->oss.oss & 1) || !runtime->oss)
		return;
	const auto *oss = static_cast<const snd_pcm_oss_runtime *>(runtime->oss);
	snd_iprintf(buffer, "OSS format: %s\n", oss_format_name(oss->format));
	snd_iprintf(buffer, "OSS channels: %u\n", oss->channels);
	snd_iprintf(buffer, "OSS rate: %u\n", unsigned(oss->rate));
	snd_iprintf(buffer, "OSS period bytes: %lu\n", (unsigned long)oss->period_bytes);
	snd_iprintf(buffer, "OSS periods: %u\n", oss->periods);
	snd_iprintf(buffer, "OSS period frames: %lu\n", (unsigned long)oss->period_frames);
}

void sw_params_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *substream = static_cast<snd_pcm_substream *>(entry->private_data);
	guard<mutex_held> g(&substream->pcm->open_mutex);
	snd_pcm_runtime *runtime = configured_runtime(substream, buffer);
	if (!runtime)
		return;
	snd_iprintf(buffer, "tstamp_mode: %s\n", name_of(tstamp_mode_names, runtime->tstamp_mode));
	snd_iprintf(buffer, "period_step: %u\n", runtime->period_step);
	snd_iprintf(buffer, "avail_min: %lu\n", runtime->control->avail_min);
	snd_iprintf(buffer, "start_threshold: %lu\n", runtime->start_threshold);
	snd_iprintf(buffer, "stop_threshold: %lu\n", runtime->stop_threshold);
	snd_iprintf(buffer, "silence_threshold: %lu\n", runtime->silence_threshold);
	snd_iprintf(buffer, "silence_size: %lu\n", runtime->silence_size);
	snd_iprintf(buffer, "boundary: %lu\n", runtime->boundary);
}

void status_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *substream = static_cast<snd_pcm_substream *>(entry->private_data);
	guard<mutex_held> g(&substream->pcm->open_mutex);
	snd_pcm_runtime *runtime = substream->runtime;
	// Unlike the parameter files, this one also reports a runtime that is still in state OPEN;
	// only a substream with no runtime counts as closed.
	if (!runtime) {
		snd_iprintf(buffer, "closed\n");
		return;
	}
	snd_pcm_status_rec status;
	memset(&status, 0, sizeof(status));
	int err = snd_pcm_status(substream, &status);
	if (err < 0) {
		snd_iprintf(buffer, "error %d\n", err);
		return;
	}
	/* a disconnected substream has no name of its own in the table */
	snd_iprintf(buffer, "state: %s\n",
		    status.state == SND_PCM_STATE_DISCONNECTED ? "DISCONNECTED" : name_of(state_names, status.state));
	// pid_vnr gives the number as seen in the pid namespace of the process reading the file. The
	// pid reference was taken at attach and lasts until detach, as the runtime does.
	snd_iprintf(buffer, "owner_pid   : %d\n", pid_vnr(substream->pid));
	// Nanoseconds are padded to nine digits so that the text reads as a decimal fraction: 5 s and
	// 1200 ns print as 5.000001200.
	snd_iprintf(buffer, "trigger_time: %ld.%09ld\n", (long)status.trigger_tstamp.tv_sec,
		    status.trigger_tstamp.tv_nsec);
	snd_iprintf(buffer, "tstamp      : %ld.%09ld\n", (long)status.tstamp.tv_sec, status.tstamp.tv_nsec);
	snd_iprintf(buffer, "delay       : %ld\n", status.delay);
	snd_iprintf(buffer, "avail       : %ld\n", (long)status.avail);
	snd_iprintf(buffer, "avail_max   : %ld\n", (long)status.avail_max);
	snd_iprintf(buffer, "-----\n");
	// These two are read from the live runtime after the snapshot in status was taken, so on a
	// running stream they can be ahead of the avail and delay printed above.
	snd_iprintf(buffer, "hw_ptr      : %ld\n", (long)runtime->status->hw_ptr);
	snd_iprintf(buffer, "appl_ptr    : %ld\n", (long)runtime->control->appl_ptr);
}

void pcm_list_read(snd_info_entry *, snd_info_buffer *buffer)
{
	// Keeps PCMs from being added or unlinked during the walk. A line looks like "00-03: id : name
	// : playback 1 : capture 1", and a direction without substreams is left out.
	guard<mutex_held> g(&register_mutex);
	snd_pcm *pcm;
	list_for_each_entry(pcm, &snd_pcm_devices, list) {
		snd_iprintf(buffer, "%02i-%02i: %s : %s", pcm->card->number, pcm->device, pcm->id, pcm->name);
		if (pcm->streams[SND_PCM_STREAM_PLAYBACK].substream)
			snd_iprintf(buffer, " : playback %i", pcm->streams[SND_PCM_STREAM_PLAYBACK].substream_count);
		if (pcm->streams[SND_PCM_STREAM_CAPTURE].substream)
			snd_iprintf(buffer, " : capture %i", pcm->streams[SND_PCM_STREAM_CAPTURE].substream_count);
		snd_iprintf(buffer, "\n");
	}
}

// Creates and registers one readable file. The callback and its data are set before registration
// makes the file reachable. Null means that either step failed and nothing is left to free; the
// callers store that null and carry on, so a missing text file does not stop a PCM from being
// created.
snd_info_entry *text_entry(snd_card *card, const char *name, snd_info_entry *parent, void *data,
			   void (*read)(snd_info_entry *, snd_info_buffer *))
{
	snd_info_entry *entry = snd_info_create_card_entry(card, name, parent);
	if (!entry)
		return nullptr;
	entry->text.read = read;
	entry->private_data = data;
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		return nullptr;
	}
	return entry;
}

snd_info_entry *dir_entry(snd_card *card, const char *name, snd_info_entry *parent, void *data)
{
	snd_info_entry *entry = snd_info_create_card_entry(card, name, parent);
	if (!entry)
		return nullptr;
	// The mode has to say directory before the entry is registered, and the stream and substream
	// files are then created with this entry as their parent.
	entry->mode = S_IFDIR | 0555;
	entry->private_data = data;
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		return nullptr;
	}
	return entry;
}

// Takes the address of the owner's pointer so that it can clear it, leaving no pointer to a freed
// entry behind.
void free_entry(snd_info_entry **entry)
{
	snd_info_free_entry(*entry);
	*entry = nullptr;
}

// Makes the directory, such as "pcm0p" for playback or "pcm0c" for capture on device 0. Failing to
// make it fails the stream, because the substream directories go inside it; the info file is
// optional and its result is not checked.
int stream_proc_init(snd_pcm_str *pstr)
{
	snd_pcm *pcm = pstr->pcm;
	char name[16];
	snprintf(name, sizeof(name), "pcm%i%c", pcm->device, pstr->stream == SND_PCM_STREAM_PLAYBACK ? 'p' : 'c');
	pstr->proc_root = dir_entry(pcm->card, name, pcm->card->proc_root, pstr);
	if (!pstr->proc_root)
		return -ENOMEM;
	pstr->proc_info_entry = text_entry(pcm->card, "info", pstr->proc_root, pstr, stream_info_read);
	return 0;
}

void stream_proc_done(snd_pcm_str *pstr)
{
	free_entry(&pstr->proc_info_entry);
	free_entry(&pstr->proc_root);
}

// Needs the stream's proc_root, so stream_proc_init must have run first. The one failure reported
// is that of the directory, at which point no files exist, so the caller has no entries to undo.
int substream_proc_init(snd_pcm_substream *substream)
{
	snd_card *card = substream->pcm->card;
	char name[16];
	snprintf(name, sizeof(name), "sub%i", substream->number);
	substream->proc_root = dir_entry(card, name, substream->pstr->proc_root, substream);
	if (!substream->proc_root)
		return -ENOMEM;
	substream->proc_info_entry = text_entry(card, "info", substream->proc_root, substream, substream_info_read);
	substream->proc_hw_params_entry = text_entry(card, "hw_params", substream->proc_root, substream, hw_params_read);
	substream->proc_sw_params_entry = text_entry(card, "sw_params", substream->proc_root, substream, sw_params_read);
	substream->proc_status_entry = text_entry(card, "status", substream->proc_root, substream, status_read);
	return 0;
}

// The files go before the directory that holds them.
void substream_proc_done(snd_pcm_substream *substream)
{
	free_entry(&substream->proc_info_entry);
	free_entry(&substream->proc_hw_params_entry);
	free_entry(&substream->proc_sw_params_entry);
	free_entry(&substream->proc_status_entry);
	free_entry(&substream->proc_root);
}

/* ---- creation and freeing ---- */

void free_stream(snd_pcm_str *pstr)
{
	snd_pcm_substream *substream = pstr->substream;
	while (substream) {
		// The link is read before kfree, since it lives in the memory being freed.
		snd_pcm_substream *next = substream->next;
		snd_pcm_timer_done(substream);
		substream_proc_done(substream);
		kfree(substream);
		substream = next;
	}
	pstr->substream = nullptr;
	// The stream directory goes last, once the substream directories inside it are gone.
	stream_proc_done(pstr);
}

// Serves both the device's dev_free and the error path of pcm_new, so it must cope with a half
// built PCM: the zeroed allocation leaves unbuilt streams with a null substream list. Every hook
// gets n_unregister even if this PCM was never registered, so a hook must accept one it has not
// seen.
int snd_pcm_free(snd_pcm *pcm)
{
	if (!pcm)
		return 0;
	{
		guard<mutex_held> g(&register_mutex);
		snd_pcm_notify_hook *notify;
		list_for_each_entry(notify, &snd_pcm_notify_list, list)
			notify->n_unregister(pcm);
	}
	if (pcm->private_free)
		pcm->private_free(pcm);
	// Runs while the substreams still exist, as it is handed the whole PCM to work through;
	// free_stream then frees them.
	snd_pcm_lib_preallocate_free_for_all(pcm);
	free_stream(&pcm->streams[SND_PCM_STREAM_PLAYBACK]);
	free_stream(&pcm->streams[SND_PCM_STREAM_CAPTURE]);
	kfree(pcm);
	return 0;
}

int snd_pcm_dev_free(snd_device *device) { return snd_pcm_free(static_cast<snd_pcm *>(device->device_data)); }

// Builds the PCM in stages and hands it out through rpcm only when all have succeeded; until then
// *rpcm is null. The card component is created last, so an earlier failure leaves no component
// pointing at the memory that snd_pcm_free then releases.
int pcm_new(snd_card *card, const char *id, int device, int playback_count, int capture_count, bool internal,
	    snd_pcm **rpcm)
{
	if (rpcm)
		*rpcm = nullptr;
	auto *pcm = static_cast<snd_pcm *>(kmalloc(sizeof(snd_pcm), GFP_KERNEL | __GFP_ZERO));
	if (!pcm) {
		printk(KERN_ERR "Cannot allocate PCM\n");
		return -ENOMEM;
	}
	pcm->card = card;
	pcm->device = device;
	pcm->internal = internal;
	// An empty list node means "not registered", which is what snd_pcm_dev_disconnect tests.
	INIT_LIST_HEAD(&pcm->list);
	mutex_init(&pcm->open_mutex);
	init_waitqueue_head(&pcm->open_wait);
	mutex_init(&pcm->streams[0].oss.setup_mutex);
	mutex_init(&pcm->streams[1].oss.setup_mutex);
	// Without an id the field stays an empty string, because the allocation is zeroed.
	if (id)
		strlcpy(pcm->id, id, sizeof(pcm->id));
	int err = snd_pcm_new_stream(pcm, SND_PCM_STREAM_PLAYBACK, playback_count);
	if (err >= 0)
		err = snd_pcm_new_stream(pcm, SND_PCM_STREAM_CAPTURE, capture_count);
	if (err >= 0)
		err = snd_device_new(card, SND_DEV_PCM, pcm, &pcm_device_ops);
	if (err < 0) {
		snd_pcm_free(pcm);
		return err;
	}
	if (rpcm)
		*rpcm = pcm;
	return 0;
}

/* ---- registration ---- */

ssize_t show_pcm_class(device *dev, device_attribute *, char *buf)
{
	static constexpr const char *classes[] = {"generic", "multi", "modem", "digitizer"};
	unsigned minor = MINOR(dev->devt);
	// The attribute sits on playback and capture nodes alike, and the minor alone does not tell
	// which, so both types are tried.
	auto *pcm = static_cast<snd_pcm *>(snd_lookup_minor_data(minor, SND_DEVICE_TYPE_PCM_PLAYBACK));
	if (!pcm)
		pcm = static_cast<snd_pcm *>(snd_lookup_minor_data(minor, SND_DEVICE_TYPE_PCM_CAPTURE));
	const char *str = "none";
	if (pcm) {
		if (pcm->dev_class < 4)
			str = classes[pcm->dev_class];
		// Drops the card reference that came with the successful lookup. The pcm must not be
		// touched afterwards; str points to static text and stays valid.
		snd_card_unref(pcm->card);
	}
	return snprintf(buf, PAGE_SIZE, "%s\n", str);
}

device_attribute pcm_attrs = __ATTR(pcm_class, 0444, show_pcm_class, nullptr);

// Inserts before the first PCM that sorts higher, or at the end if there is none, since adding
// before the list head appends. With 0-0, 0-2 and 1-0 listed, 0-1 goes in front of 0-2. The
// sorting also ensures that a duplicate is met before the loop breaks off, giving -EBUSY. The
// caller holds register_mutex.
int add_to_list(snd_pcm *newpcm)
{
	list_head *pos = &snd_pcm_devices;
	snd_pcm *pcm;
	list_for_each_entry(pcm, &snd_pcm_devices, list) {
		if (pcm->card == newpcm->card && pcm->device == newpcm->device)
			return -EBUSY;
		if (pcm->card->number > newpcm->card->number ||
		    (pcm->card == newpcm->card && pcm->device > newpcm->device)) {
			pos = &pcm->list;
			break;
		}
	}
	list_add_tail(&newpcm->list, pos);
	return 0;
}

int snd_pcm_dev_register(snd_device *device)
{
	auto *pcm = static_cast<snd_pcm *>(device->device_data);
	guard<mutex_held> g(&register_mutex);
	// The PCM is listed before its nodes exist, but register_mutex is held to the end, so walkers
	// of the list see it either fully registered or not at all.
	int err = add_to_list(pcm);
	if (err)
		return err;
	for (int cidx = 0; cidx < 2; cidx++) {
		snd_pcm_str *pstr = &pcm->streams[cidx];
		// An internal PCM gets no nodes or timers, yet it is listed and the hooks below are told
		// of it.
		if (!pstr->substream || pcm->internal)
			continue;
		int devtype = cidx == SND_PCM_STREAM_PLAYBACK ? SND_DEVICE_TYPE_PCM_PLAYBACK : SND_DEVICE_TYPE_PCM_CAPTURE;
		char str[16];
		snprintf(str, sizeof(str), "pcmC%iD%i%c", pcm->card->number, pcm->device, cidx ? 'c' : 'p');
		err = snd_register_device_for_dev(devtype, pcm->card, pcm->device, &snd_pcm_f_ops[cidx], pcm, str,
						  pcm->dev ? pcm->dev : pcm->card->dev);
		if (err < 0) {
			/* The playback node made before a refused capture node goes with it: the PCM stays unregistered. */
			if (cidx == SND_PCM_STREAM_CAPTURE && pcm->streams[SND_PCM_STREAM_PLAYBACK].substream)
				snd_unregister_device(SND_DEVICE_TYPE_PCM_PLAYBACK, pcm->card, pcm->device);
			// The init variant leaves the node empty, so that a later disconnect sees an
			// unregistered PCM and returns at once.
			list_del_init(&pcm->list);
			return err;
		}
		snd_add_device_sysfs_file(devtype, pcm->card, pcm->device, &pcm_attrs);
		for (snd_pcm_substream *substream = pstr->substream; substream; substream = substream->next)
			snd_pcm_timer_init(substream);
	}
	// Hooks are called once both directions are complete, so a front end finds the nodes and
	// timers in place.
	snd_pcm_notify_hook *notify;
	list_for_each_entry(notify, &snd_pcm_notify_list, list)
		notify->n_register(pcm);
	return 0;
}

int snd_pcm_dev_disconnect(snd_device *device)
{
	auto *pcm = static_cast<snd_pcm *>(device->device_data);
	guard<mutex_held> g(&register_mutex);
	// Covers a PCM that was never registered as well as a second disconnect; both succeed without
	// doing anything.
	if (list_empty(&pcm->list))
		return 0;
	{
		// The lock order is register_mutex, then open_mutex, then the stream lock. Code holding
		// open_mutex must not go on to take register_mutex.
		guard<mutex_held> o(&pcm->open_mutex);
		wake_up(&pcm->open_wait);
		list_del_init(&pcm->list);
		for (int cidx = 0; cidx < 2; cidx++) {
			for (snd_pcm_substream *substream = pcm->streams[cidx].substream; substream;
			     substream = substream->next) {
				guard<pcm_stream_lock> l(substream);
				// Only an open substream has a runtime. It is marked and its sleepers on both
				// queues are woken so that they can notice the new state, but it is not freed
				// here: its users still hold it, and snd_pcm_detach_substream frees it later.
				if (substream->runtime) {
					substream->runtime->status->state = SND_PCM_STATE_DISCONNECTED;
					wake_up(&substream->runtime->sleep);
					wake_up(&substream->runtime->tsleep);
				}
			}
		}
		snd_pcm_notify_hook *notify;
		list_for_each_entry(notify, &snd_pcm_notify_list, list)
			notify->n_disconnect(pcm);
		for (int cidx = 0; cidx < 2; cidx++) {
			int devtype = cidx == SND_PCM_STREAM_PLAYBACK ? SND_DEVICE_TYPE_PCM_PLAYBACK
								      : SND_DEVICE_TYPE_PCM_CAPTURE;
			// Called for both directions, including those for which registration made no node; the
			// result is ignored for that reason.
			snd_unregister_device(devtype, pcm->card, pcm->device);
		}
	}
	/*
	 * The channel-map controls go under the controls lock, so that no
	 * reader is inside their get; that get takes open_mutex inside the
	 * lock, hence the removal after open_mutex is released.
	 */
	down_write(&pcm->card->controls_rwsem);
	for (snd_pcm_str &pstr : pcm->streams) {
		if (pstr.chmap_kctl) {
			snd_ctl_remove(pcm->card, pstr.chmap_kctl);
			// Cleared so that nothing later follows the pointer to the removed control.
			pstr.chmap_kctl = nullptr;
		}
	}
	up_write(&pcm->card->controls_rwsem);
	return 0;
}

/* ---- the control device's PCM requests ---- */

int control_ioctl(snd_card *card, snd_ctl_file *control, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case SND_CTL_REQ_PCM_NEXT_DEVICE: {
		int device;
		if (user_read_value(device, (int *)arg))
			return -EFAULT;
		{
			guard<mutex_held> g(&register_mutex);
			// Finds the smallest device number above the one passed in, relying on the list order;
			// -1 starts the enumeration and -1 ends it. On a card with devices 0 and 3, passing -1
			// gives 0, 0 gives 3 and 3 gives -1. The copies from and to user space stay outside
			// the lock.
			int next = -1;
			snd_pcm *pcm;
			list_for_each_entry(pcm, &snd_pcm_devices, list) {
				if (pcm->card->number > card->number)
					break;
				if (pcm->card == card && pcm->device > device) {
					next = pcm->device;
					break;
				}
			}
			device = next;
		}
		if (user_write_value(device, (int *)arg))
			return -EFAULT;
		return 0;
	}
	case SND_CTL_REQ_PCM_INFO: {
		auto *uinfo = (snd_pcm_info_rec *)arg;
		// Only the three selecting fields are taken from the user's record; the answer is built in
		// a separate kernel record that overwrites the whole of the user's. As subdevice is
		// unsigned, a passed -1 becomes 4294967295 and fails the count check below.
		unsigned device, subdevice;
		int stream;
		if (user_read_value(device, &uinfo->device) || user_read_value(subdevice, &uinfo->subdevice) ||
		    user_read_value(stream, &uinfo->stream))
			return -EFAULT;
		// The cast turns negative values into large ones, so one comparison rejects both ends and
		// makes stream usable as an index.
		if ((unsigned)stream > SND_PCM_STREAM_LAST)
			return -EINVAL;
		auto *info = static_cast<snd_pcm_info_rec *>(kmalloc(sizeof(snd_pcm_info_rec), GFP_KERNEL));
		if (!info)
			return -ENOMEM;
		int err;
		{
			guard<mutex_held> g(&register_mutex);
			snd_pcm *pcm = pcm_of_card(card, device);
			snd_pcm_str *pstr = pcm ? &pcm->streams[stream] : nullptr;
			snd_pcm_substream *substream = pstr ? pstr->substream : nullptr;
			// -ENXIO means no such device or subdevice, -ENOENT that the device exists but has no
			// substreams in this direction. pstr is null only together with pcm, so the later
			// branches can use it.
			if (!pcm)
				err = -ENXIO;
			else if (pstr->substream_count == 0)
				err = -ENOENT;
			else if (subdevice >= pstr->substream_count)
				err = -ENXIO;
			else {
				while (substream && substream->number != (int)subdevice)
					substream = substream->next;
				err = substream ? snd_pcm_info(substream, info) : -ENXIO;
			}
		}
		// Copied only on success and after register_mutex is released, so a page fault on the
		// user's buffer does not hold up registration.
		if (err >= 0 && user_write_block(uinfo, info, sizeof(*info)))
			err = -EFAULT;
		kfree(info);
		return err;
	}
	case SND_CTL_REQ_PCM_PREFER_SUBDEVICE: {
		int val;
		if (user_read_value(val, (int *)arg))
			return -EFAULT;
		// Kept per open control file. snd_pcm_attach_substream later finds it by matching the
		// file's pid with the opening process; -1 means no preference.
		control->prefer_pcm_subdevice = val;
		return 0;
	}
	}
	return -ENOIOCTLCMD;
}

snd_info_entry *pcm_proc_entry;

} // namespace

const char *snd_pcm_format_name(int format) { return name_of(format_names, format); }

int snd_pcm_new(snd_card *card, const char *id, int device, int playback_count, int capture_count, snd_pcm **rpcm)
{
	return pcm_new(card, id, device, playback_count, capture_count, false, rpcm);
}

// Internal PCMs get no proc entries, device nodes or PCM timers; otherwise they are built and
// listed like others.
int snd_pcm_new_internal(snd_card *card, const char *id, int device, int playback_count, int capture_count,
			 snd_pcm **rpcm)
{
	return pcm_new(card, id, device, playback_count, capture_count, true, rpcm);
}

// Fills one direction with substreams numbered from 0. On failure, whatever is already linked
// stays on the stream for the caller to free, as pcm_new does through snd_pcm_free.
int snd_pcm_new_stream(snd_pcm *pcm, int stream, int substream_count)
{
	snd_pcm_str *pstr = &pcm->streams[stream];
	pstr->stream = stream;
	pstr->pcm = pcm;
	pstr->substream_count = substream_count;
	// The stream keeps a null substream list, which other functions test to learn that the
	// direction is absent.
	if (substream_count <= 0)
		return 0;
	if (!pcm->internal && stream_proc_init(pstr) < 0) {
		printk(KERN_ERR "Error in snd_pcm_stream_proc_init\n");
		return -ENOMEM;
	}
	snd_pcm_substream *prev = nullptr;
	for (int idx = 0; idx < substream_count; idx++) {
		auto *substream =
			static_cast<snd_pcm_substream *>(kmalloc(sizeof(snd_pcm_substream), GFP_KERNEL | __GFP_ZERO));
		if (!substream) {
			printk(KERN_ERR "Cannot allocate PCM substream\n");
			return -ENOMEM;
		}
		substream->pcm = pcm;
		substream->pstr = pstr;
		substream->number = idx;
		substream->stream = stream;
		snprintf(substream->name, sizeof(substream->name), "subdevice #%i", idx);
		// The largest size_t value, meaning no limit.
		substream->buffer_bytes_max = ~(size_t)0;
		if (!pcm->internal && substream_proc_init(substream) < 0) {
			printk(KERN_ERR "Error in snd_pcm_stream_proc_init\n");
			// This substream is not linked yet, so free_stream would not find it.
			kfree(substream);
			return -ENOMEM;
		}
		// Appends, so the list runs in ascending number and the first entry is number 0.
		if (prev)
			prev->next = substream;
		else
			pstr->substream = substream;
		prev = substream;
		// Each substream starts as the sole member of its own group, so group is never null and
		// code working on groups needs no special case for an unlinked substream.
		substream->group = &substream->self_group;
		INIT_LIST_HEAD(&substream->self_group.substreams);
		list_add_tail(&substream->link_list, &substream->self_group.substreams);
		substream->self_group.count = 1;
		substream->mmap_count = 0;
	}
	return 0;
}

// With nfree false, adds the hook and replays n_register for the PCMs already registered; with
// nfree true, removes it and calls n_unregister for each. Doing both steps under register_mutex
// means a PCM registering at the same time is reported once, either by this loop or by
// snd_pcm_dev_register. Hooks run with that mutex held and must not take it.
int snd_pcm_notify(snd_pcm_notify_hook *notify, bool nfree)
{
	guard<mutex_held> g(&register_mutex);
	snd_pcm *pcm;
	if (nfree) {
		list_del(&notify->list);
		list_for_each_entry(pcm, &snd_pcm_devices, list)
			notify->n_unregister(pcm);
	} else {
		list_add_tail(&notify->list, &snd_pcm_notify_list);
		list_for_each_entry(pcm, &snd_pcm_devices, list)
			notify->n_register(pcm);
	}
	return 0;
}

int snd_pcm_info(snd_pcm_substream *substream, snd_pcm_info_rec *info)
{
	snd_pcm *pcm = substream->pcm;
	snd_pcm_str *pstr = substream->pstr;
	// Clears unused bytes and string tails too, since control_ioctl copies the whole record to
	// user space from uncleared heap memory.
	memset(info, 0, sizeof(*info));
	info->card = pcm->card->number;
	info->device = pcm->device;
	info->stream = substream->stream;
	info->subdevice = substream->number;
	strlcpy(info->id, pcm->id, sizeof(info->id));
	strlcpy(info->name, pcm->name, sizeof(info->name));
	info->dev_class = pcm->dev_class;
	info->dev_subclass = pcm->dev_subclass;
	info->subdevices_count = pstr->substream_count;
	// With 4 substreams and 1 open this is 3. Extra O_APPEND users of an open substream do not
	// change it.
	info->subdevices_avail = pstr->substream_count - pstr->substream_opened;
	strlcpy(info->subname, substream->name, sizeof(info->subname));
	snd_pcm_runtime *runtime = substream->runtime;
	// The sync id and the driver's additions exist only while the substream is open; a closed one
	// returns 0 with the general fields filled.
	if (runtime) {
		memcpy(info->sync, runtime->sync, sizeof(info->sync));
		return substream->ops->ioctl(substream, SND_PCM_IOCTL1_INFO, info);
	}
	return 0;
}

int snd_pcm_attach_substream(snd_pcm *pcm, int stream, file *file, snd_pcm_substream **rsubstream)
{
	*rsubstream = nullptr;
	// The mask keeps the index inside the array even for a value that the next check refuses.
	snd_pcm_str *pstr = &pcm->streams[stream & 1];
	if ((unsigned)stream > SND_PCM_STREAM_LAST)
		return -EINVAL;
	if (!pstr->substream || !pstr->substream_count)
		return -ENODEV;

	snd_card *card = pcm->card;
	// The first of the card's control files that has the caller's pid and a preference decides; -1
	// stands for none.
	int prefer_subdevice = -1;
	{
		guard<irqsave> g;
		pid_t me = task_pid_vnr(current);
		snd_ctl_file *kctl;
		list_for_each_entry(kctl, &card->ctl_files, list) {
			if (kctl->pid == me && kctl->prefer_pcm_subdevice != -1) {
				prefer_subdevice = kctl->prefer_pcm_subdevice;
				break;
			}
		}
	}

	// On half duplex hardware one busy substream in the opposite direction blocks this open.
	// stream ^ 1 turns 0 into 1 and 1 into 0.
	if (pcm->info_flags & SND_PCM_INFO_HALF_DUPLEX) {
		snd_pcm_str *other = &pcm->streams[stream ^ 1];
		for (snd_pcm_substream *s = other->substream; s; s = s->next) {
			if (SUBSTREAM_BUSY(s))
				return -EAGAIN;
		}
	}

	snd_pcm_substream *substream = nullptr;
	// O_APPEND joins a substream that is already open instead of taking a free one. Here the
	// preference is binding, and without one the stream must have a single substream, as the
	// choice would be ambiguous. Joining only raises ref_count: the runtime is shared and
	// substream_opened stays the same.
	if (file && (file->f_flags & O_APPEND)) {
		if (prefer_subdevice < 0) {
			if (pstr->substream_count > 1)
				return -EINVAL;
			substream = pstr->substream;
		} else {
			for (substream = pstr->substream; substream; substream = substream->next) {
				if (substream->number == prefer_subdevice)
					break;
			}
			if (!substream)
				return -ENODEV;
		}
		if (!SUBSTREAM_BUSY(substream))
			return -EBADFD;
		substream->ref_count++;
		*rsubstream = substream;
		return 0;
	}

	// For an ordinary open the preference is only a hint: the first loop takes the preferred
	// substream if it is free, the second falls back to the lowest free number. With 0 and 2 busy
	// and 2 preferred, the result is 1. A preference of -1 matches nothing, as numbers start at 0.
	for (snd_pcm_substream *s = pstr->substream; s; s = s->next) {
		if (!SUBSTREAM_BUSY(s) && s->number == prefer_subdevice) {
			substream = s;
			break;
		}
	}
	for (snd_pcm_substream *s = pstr->substream; !substream && s; s = s->next) {
		if (!SUBSTREAM_BUSY(s))
			substream = s;
	}
	if (!substream)
		return -EAGAIN;

	// Everything is allocated before the substream is touched, so a failure leaves it free for the
	// next open. Status and control each get a zeroed page of their own.
	auto *runtime = static_cast<snd_pcm_runtime *>(kmalloc(sizeof(snd_pcm_runtime), GFP_KERNEL | __GFP_ZERO));
	if (!runtime)
		return -ENOMEM;
	runtime->status = static_cast<snd_pcm_mmap_status *>(kmalloc(PAGE_SIZE, GFP_KERNEL | __GFP_ZERO));
	if (!runtime->status) {
		kfree(runtime);
		return -ENOMEM;
	}
	runtime->control = static_cast<snd_pcm_mmap_control *>(kmalloc(PAGE_SIZE, GFP_KERNEL | __GFP_ZERO));
	if (!runtime->control) {
		kfree(runtime->status);
		kfree(runtime);
		return -ENOMEM;
	}
	init_waitqueue_head(&runtime->sleep);
	init_waitqueue_head(&runtime->tsleep);
	runtime->status->state = SND_PCM_STATE_OPEN;

	// From here on the substream counts as open. The pid reference and the raised substream_opened
	// are both given back by snd_pcm_detach_substream.
	substream->runtime = runtime;
	substream->private_data = pcm->private_data;
	substream->ref_count = 1;
	substream->f_flags = file ? file->f_flags : 0;
	substream->pid = get_task_pid(current, PIDTYPE_PID);
	pstr->substream_opened++;
	*rsubstream = substream;
	return 0;
}

// Undoes a successful non-append attach. It does not look at ref_count, so the caller must call it
// for the last user only. Without a runtime it returns early, which keeps a repeated call from
// lowering substream_opened twice.
void snd_pcm_detach_substream(snd_pcm_substream *substream)
{
	snd_pcm_runtime *runtime = substream->runtime;
	if (!runtime)
		return;
	// The owner's cleanup comes first, while the runtime and its status and control pages are
	// still there to use.
	if (runtime->private_free)
		runtime->private_free(runtime);
	kfree(runtime->status);
	kfree(runtime->control);
	kfree(runtime->hw_constraints.rules);
	kfree(runtime);
	substream->runtime = nullptr;
	put_pid(substream->pid);
	substream->pid = nullptr;
	substream->pstr->substream_opened--;
}

int tovra_pcm_init()
{
	snd_ctl_register_ioctl(control_ioctl);
	snd_info_entry *entry = snd_info_create_module_entry(nullptr, "pcm", nullptr);
	// The list file is optional: if it cannot be made, pcm_proc_entry stays null and
	// initialization still succeeds.
	if (entry) {
		entry->text.read = pcm_list_read;
		if (snd_info_register(entry) < 0) {
			snd_info_free_entry(entry);
			entry = nullptr;
		}
	}
	pcm_proc_entry = entry;
	return 0;
}
device_initcall(tovra_pcm_init, 645);

void tovra_pcm_exit()
{
	snd_ctl_unregister_ioctl(control_ioctl);
	free_entry(&pcm_proc_entry);
}

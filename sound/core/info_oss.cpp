/*
 * The OSS status text /proc/asound/oss/sndstat: the driver, the kernel,
 * the cards, and per kind the one-line descriptions the OSS emulations
 * and the timer core register by slot.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/sound/info.h>
#include <qarno/string.h>
#include <qarno/utsname.h>

#include "core_internal.h"

// Keeps one line of text per slot and device kind, and prints them as the OSS status text. The
// emulation layers hand lines in through snd_oss_info_register, which stores its own copy, and the
// read callback of the "sndstat" entry walks the table one kind at a time. Both sides hold
// strings_mutex, so a line cannot be freed while it is being printed. snd_info_minor_register
// empties the table before it creates the entry.
static char *snd_sndstat_strings[SND_OSS_INFO_SLOTS][SND_OSS_INFO_DEV_COUNT]; /* [strings_mutex] */
static constinit DEFINE_MUTEX(strings_mutex);
static snd_info_entry *snd_sndstat_proc_entry;

int snd_oss_info_register(int dev, int num, const char *string)
{
	if (dev < 0 || dev >= SND_OSS_INFO_DEV_COUNT || num < 0 || num >= SND_OSS_INFO_SLOTS)
		return -ENXIO;
	// A null string leaves x null, and the code below then clears the slot.
	char *x = nullptr;
	if (string) {
		// Copied before the lock is taken; when memory is short the old line stays in place.
		x = kstrdup(string, GFP_KERNEL);
		if (!x)
			return -ENOMEM;
	}
	guard<mutex_held> g(&strings_mutex);
	kfree(snd_sndstat_strings[num][dev]);
	snd_sndstat_strings[num][dev] = x;
	return 0;
}

static void snd_sndstat_show_strings(snd_info_buffer *buf, const char *id, int dev)
{
	snd_iprintf(buf, "\n%s:", id);
	guard<mutex_held> g(&strings_mutex);
	int ok = 0;
	for (int idx = 0; idx < SND_OSS_INFO_SLOTS; idx++) {
		const char *str = snd_sndstat_strings[idx][dev];
		if (!str)
			continue;
		// The line break after the heading waits for the first string, because an empty kind puts
		// its notice on the heading's own line.
		if (!ok)
			snd_iprintf(buf, "\n");
		snd_iprintf(buf, "%i: %s\n", idx, str);
		ok++;
	}
	if (!ok)
		snd_iprintf(buf, " NOT ENABLED IN CONFIG\n");
}

static void snd_sndstat_proc_read(snd_info_entry *, snd_info_buffer *buffer)
{
	const new_utsname *u = utsname();
	snd_iprintf(buffer, "Sound Driver:3.8.1a-980706 (Tovra emulation code)\n");
	snd_iprintf(buffer, "Kernel: %s %s %s %s %s\n", u->sysname, u->nodename, u->release, u->version, u->machine);
	snd_iprintf(buffer, "Config options: 0\n");
	snd_iprintf(buffer, "\nInstalled drivers: \n");
	snd_iprintf(buffer, "Type 10: Tovra emulation\n");
	snd_iprintf(buffer, "\nCard config: \n");
	snd_card_info_read_oss(buffer);
	snd_sndstat_show_strings(buffer, "Audio devices", SND_OSS_INFO_DEV_AUDIO);
	snd_sndstat_show_strings(buffer, "Synth devices", SND_OSS_INFO_DEV_SYNTHS);
	snd_sndstat_show_strings(buffer, "Midi devices", SND_OSS_INFO_DEV_MIDI);
	snd_sndstat_show_strings(buffer, "Timers", SND_OSS_INFO_DEV_TIMERS);
	snd_sndstat_show_strings(buffer, "Mixers", SND_OSS_INFO_DEV_MIXERS);
}

int __init snd_info_minor_register()
{
	{
		guard<mutex_held> g(&strings_mutex);
		for (auto &slot : snd_sndstat_strings)
			for (char *&line : slot) {
				kfree(line);
				line = nullptr;
			}
	}
	snd_sndstat_proc_entry = snd_info_text_entry("sndstat", snd_oss_root, snd_sndstat_proc_read);
	return 0;
}

int snd_info_minor_unregister()
{
	snd_info_free_entry(snd_sndstat_proc_entry);
	snd_sndstat_proc_entry = nullptr;
	return 0;
}

/*
 * What the PCM layer calls of the card core, the data path, the PCM timers,
 * the buffer preallocation and the timer core until they are built: no
 * card takes components, no node registers, no pointer moves and no timer
 * hears of a start or stop.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/sound/control.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/timer.h>

int snd_major = 116;

int snd_device_new(snd_card *, unsigned, void *, const snd_device_ops *) { return -ENODEV; }
void snd_card_unref(snd_card *) {}
int snd_register_device_for_dev(int, snd_card *, int, const file_operations *, void *, const char *, device *)
{
	return -ENODEV;
}
int snd_unregister_device(int, snd_card *, int) { return -EINVAL; }
void *snd_lookup_minor_data(unsigned, int) { return nullptr; }
int snd_add_device_sysfs_file(int, snd_card *, int, device_attribute *) { return 0; }
int snd_ctl_register_ioctl(snd_kctl_ioctl_func_t *) { return 0; }
int snd_ctl_remove(snd_card *, snd_kcontrol *) { return 0; }
snd_info_entry *snd_info_create_module_entry(module *, const char *, snd_info_entry *) { return nullptr; }
snd_info_entry *snd_info_create_card_entry(snd_card *, const char *, snd_info_entry *) { return nullptr; }
int snd_info_register(snd_info_entry *) { return -ENOMEM; }
void snd_info_free_entry(snd_info_entry *) {}
int snd_iprintf(snd_info_buffer *, const char *, ...) { return 0; }

const file_operations snd_pcm_f_ops[2] = {};
int snd_pcm_update_hw_ptr(snd_pcm_substream *) { return 0; }
int snd_pcm_update_state(snd_pcm_substream *, snd_pcm_runtime *) { return 0; }
void snd_pcm_playback_silence(snd_pcm_substream *, snd_pcm_uframes_t) {}
void snd_pcm_timer_init(snd_pcm_substream *) {}
void snd_pcm_timer_done(snd_pcm_substream *) {}
void snd_pcm_timer_resolution_change(snd_pcm_substream *) {}
int snd_pcm_lib_preallocate_free_for_all(snd_pcm *) { return 0; }

void snd_timer_notify(snd_timer *, int, timespec *) {}

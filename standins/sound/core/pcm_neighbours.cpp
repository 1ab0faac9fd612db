/*
 * What the PCM layer calls of the data path, the PCM nodes' file
 * operations, the PCM timers and the buffer preallocation until they are
 * built: the nodes open nothing, no pointer moves and no substream has a
 * timer.
 */
#include <qarno/fs.h>
#include <qarno/sound/pcm.h>

const file_operations snd_pcm_f_ops[2] = {};
int snd_pcm_update_hw_ptr(snd_pcm_substream *) { return 0; }
int snd_pcm_update_state(snd_pcm_substream *, snd_pcm_runtime *) { return 0; }
void snd_pcm_playback_silence(snd_pcm_substream *, snd_pcm_uframes_t) {}
void snd_pcm_timer_init(snd_pcm_substream *) {}
void snd_pcm_timer_done(snd_pcm_substream *) {}
void snd_pcm_timer_resolution_change(snd_pcm_substream *) {}
int snd_pcm_lib_preallocate_free_for_all(snd_pcm *) { return 0; }

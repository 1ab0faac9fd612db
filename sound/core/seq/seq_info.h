/* The text files of /proc/asound/seq; one that cannot be made is left out. */
#pragma once

int snd_seq_info_init();
int snd_seq_info_done();

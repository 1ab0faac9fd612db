/* Sequencer clients, until they exist: a due cell has nobody to reach, and a queue's broadcast no subscriber. */
#include "../../../../sound/core/seq/seq_queue.h"

int snd_seq_dispatch_event(snd_seq_event_cell *cell, int, int)
{
	snd_seq_cell_free(cell);
	return 0;
}

int snd_seq_kernel_client_dispatch(int, snd_seq_event *, int, int) { return 0; }

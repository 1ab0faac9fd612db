/*
 * Start-up and shut-down of the sequencer: the client table, the device
 * node /dev/snd/seq, the files of /proc/asound/seq and the system client,
 * with module autoloading held off while they come up.
 */
#include <qarno/init.h>
#include <qarno/moduleparam.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/seq_device.h>

#include "seq_clientmgr.h"
#include "seq_info.h"
#include "seq_queue.h"
#include "seq_system.h"

extern int seq_client_load[15];

namespace {

constinit param_array_arg seq_client_load_arg = { 15, sizeof(int), nullptr, &param_ops_int, seq_client_load };
kernel_param_named("snd_seq.seq_client_load", seq_client_load_arg, param_array_ops, 0444);

} // namespace

int tovra_seq_init()
{
	snd_seq_autoload_lock();
	int err = client_init_data();
	if (err >= 0)
		err = snd_sequencer_device_init();
	if (err >= 0)
		err = snd_seq_info_init();
	if (err >= 0)
		err = snd_seq_system_client_init();
	snd_seq_autoload_unlock();
	return err;
}
device_initcall(tovra_seq_init, 665);

void tovra_seq_exit()
{
	snd_seq_system_client_done();
	snd_seq_info_done();
	snd_seq_queues_delete();
	snd_sequencer_device_done();
}

/*
 * A log dumper that counts its calls and keeps the last reason, with every
 * reason passed on ("printk.always_kmsg_dump" set) once it is registered.
 */
#pragma once

#include <qarno/kmsg_dump.h>

inline constinit int kmsg_dump_calls;
inline constinit kmsg_dump_reason kmsg_dump_last;

inline void record_dump(kmsg_dumper *, kmsg_dump_reason reason)
{
	kmsg_dump_calls++;
	kmsg_dump_last = reason;
}

inline constinit kmsg_dumper recording_dumper = { .dump = record_dump };

/* Registers the recorder (once) and returns the calls so far. */
inline int record_dumps()
{
	if (!recording_dumper.registered)
		kmsg_dump_register(&recording_dumper);
	always_kmsg_dump = true;
	return kmsg_dump_calls;
}

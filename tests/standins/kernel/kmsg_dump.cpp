/* The log-dumper stand-in, recording: the calls are counted, the last reason kept. */
#include <qarno/kmsg_dump.h>
#include "kmsg_dump.h"

constinit int kmsg_dump_calls;
constinit kmsg_dump_reason kmsg_dump_last;

void kmsg_dump(kmsg_dump_reason reason)
{
	kmsg_dump_calls++;
	kmsg_dump_last = reason;
}

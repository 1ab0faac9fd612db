/* What the recording log-dumper stand-in keeps: how often kmsg_dump was called, and the last reason. */
#pragma once

#include <qarno/kmsg_dump.h>

extern int kmsg_dump_calls;
extern kmsg_dump_reason kmsg_dump_last;

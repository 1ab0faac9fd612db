/* The descriptor-table stand-in, recording: the test's files are open at their descriptors. */
#include <qarno/file.h>
#include "file.h"

constinit file *standin_files[STANDIN_NR_FILES];

file *fget_light(unsigned fd, int *fput_needed)
{
	*fput_needed = 0;
	return fd < STANDIN_NR_FILES ? standin_files[fd] : nullptr;
}

void fput(file *) {}

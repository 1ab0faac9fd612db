/* Descriptor tables, until they exist: no descriptor is open. */
#include <qarno/file.h>

file *fget_light(unsigned, int *fput_needed)
{
	*fput_needed = 0;
	return nullptr;
}

void fput(file *) {}

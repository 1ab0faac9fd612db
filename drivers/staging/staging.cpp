/*
 * The staging area: drivers and helpers kept apart from the others. It
 * has nothing of its own to set up.
 */
#include <qarno/init.h>

int staging_init()
{
	return 0;
}
device_initcall(staging_init, 630);

void staging_exit()
{
}

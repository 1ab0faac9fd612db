/* The inode-times stand-in, recording: updates are counted, the results are the tests'. */
#include <qarno/fs.h>
#include "inode.h"

constinit inode_standin inode_standins;

void touch_atime(file *) { inode_standins.atime_touches++; }

int file_update_time(file *)
{
	inode_standins.mtime_updates++;
	return inode_standins.update_time_error;
}

int file_remove_suid(file *) { return inode_standins.remove_suid_error; }

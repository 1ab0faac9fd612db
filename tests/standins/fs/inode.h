/*
 * What the recording inode-times stand-in keeps: how often each time was
 * updated, and the results the tests choose for the write side.
 */
#pragma once

struct inode_standin {
	int atime_touches;
	int mtime_updates;
	int update_time_error; /* file_update_time's result */
	int remove_suid_error; /* file_remove_suid's result */
};
extern inode_standin inode_standins;

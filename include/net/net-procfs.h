/* The device files of /proc/net: "dev", "softnet_stat", "ptype" and "dev_mcast". */
#pragma once

/* Start-up, from the network devices' set-up: the files in every namespace; 0 or the first error. */
int dev_proc_init();

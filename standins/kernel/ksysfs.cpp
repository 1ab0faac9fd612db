/* /sys/kernel, until the kernel's own sysfs attributes exist: there is no object, so children go at the top. */
#include <qarno/kobject.h>

constinit kobject *kernel_kobj;

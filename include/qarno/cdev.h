/* Character-device records as open files hold them (fs/char_dev.cpp, not built yet). */
#pragma once

struct cdev;

/* Drops a file's reference on the device and its driver's module. */
void cdev_put(cdev *p);

/*
 * A module that calls a function the kernel has but does not export (the
 * video core's lookup of a node by minor): its build names the symbol,
 * and the loader refuses it.
 */
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/vidq2-dev.h>

namespace {

int __init ext_bad_init() { return video_device_at(0) ? 0 : -ENODEV; }

} // namespace

module_init(ext_bad_init);
MODULE_LICENSE("Proprietary");

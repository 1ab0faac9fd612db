/* A platform driver in a module: its "module" link and the module's drivers directory. */
#include <qarno/module.h>
#include <qarno/platform_device.h>

static platform_driver qmod_driver = {
	.probe = nullptr,
	.remove = nullptr,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.driver = { .name = "qmod_drv", .bus = nullptr, .owner = THIS_MODULE },
	.id_table = nullptr,
};

static int __init qmod_drv_init() { return platform_driver_register(&qmod_driver); }
static void qmod_drv_exit() { platform_driver_unregister(&qmod_driver); }

module_init(qmod_drv_init);
module_exit(qmod_drv_exit);
MODULE_INFO(intree, "Y");

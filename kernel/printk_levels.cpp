/* The console levels; the options "loglevel", "quiet" and "debug" write the first. */
#include <qarno/printk.h>

constinit int console_printk[4] = {
	7, /* console log level */
	4, /* default message level */
	1, /* minimum console level */
	7, /* default console level */
};

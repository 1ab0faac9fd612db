/* The emulator board declares no clocks: every lookup fails with -ENOENT and none can be enabled. */
#include <qarno/clk.h>
#include <qarno/errno.h>

clk *clk_get(device *, const char *) { return ERR_PTR<clk>(-ENOENT); }
void clk_put(clk *) {}
int clk_enable(clk *) { return -EINVAL; }
void clk_disable(clk *) {}

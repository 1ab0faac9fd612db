/* The key service, until it exists: start-up makes no key cache and no quota record. */
#include <qarno/key.h>

void key_init() {}

/* Kernel objects, until they exist: one placeholder stands for every object asked for, shown nowhere. */
#include <qarno/kobject.h>

struct kobject {};
static constinit kobject placeholder;

kobject *kobject_create_and_add(const char *, kobject *) { return &placeholder; }

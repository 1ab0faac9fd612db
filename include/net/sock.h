/* Sockets, as far as memory management reads them. */
#pragma once

/* Sockets allowed to use the emergency memory reserves; while non-zero the slab tags reserve objects. */
extern int memalloc_socks;

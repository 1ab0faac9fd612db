/*
 * IPsec state that buffers carry: the security path, its reference count
 * in its first word. IPsec is not built yet (standins/net/xfrm/xfrm_state.cpp).
 */
#pragma once

struct sec_path;

/* Releases the states of a path whose last reference went, and frees it. */
void __secpath_destroy(sec_path *sp);

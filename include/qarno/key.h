/* The key service, as far as start-up calls it (standins/security/keys/key.cpp until it exists). */
#pragma once

/* Start-up: the key cache and the superuser's quota record. */
void key_init();

/* Start-up steps of later work, until they exist (see the README). */
#pragma once

__attribute__((noreturn)) void start_kernel_rest();

/* Steps whose subsystems have no header yet; the stand-ins are in each subsystem's standins.cpp. */
void vfs_caches_init_early(); /* fs/standins.cpp */
void sort_main_extable();     /* kernel/standins-core.cpp */

/* Start-up steps of later work, until they exist (see the README). */
#pragma once

__attribute__((noreturn)) void start_kernel_rest();

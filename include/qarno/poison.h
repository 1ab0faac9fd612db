/* Forced into every kernel file: the standard library does not exist here. */
#pragma once
#pragma GCC poison std

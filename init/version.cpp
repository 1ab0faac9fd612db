#include <qarno/start_kernel.h>
#include <compile.h>

const char qarno_banner[] = "Qarno version 3.9.6 (" QARNO_COMPILE_BY "@" QARNO_COMPILE_HOST ") (" QARNO_COMPILER
			    ") #1 Thu Sep 4 14:20:49 UTC 2014\n";

const char qarno_proc_banner[] = "%s version %s (" QARNO_COMPILE_BY "@" QARNO_COMPILE_HOST ") (" QARNO_COMPILER " ) %s\n";

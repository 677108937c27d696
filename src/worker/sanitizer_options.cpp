/*
 * sanitizer_options.cpp --
 *
 *	AddressSanitizer's defaults for the sanitizer build's worker, which
 *	starts with an empty environment (so no ASAN_OPTIONS reach it): a
 *	crash stays a death by its signal, as the host reports it, instead of
 *	ASan's report and exit status; no leak check (the worker ends by
 *	_exit or abort, with its interpreter alive).
 */

#if defined(__SANITIZE_ADDRESS__)

extern "C" const char *
__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"
	    ":detect_leaks=0";
}

#endif

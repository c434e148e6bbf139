// Standard output carries the version lines, the listing and the descriptions
// of -info; a failed write there ends the run instead of passing for success,
// and its message gives the reason the system gave.
#pragma once

// Called first in a run. Standard output and standard error may be files
// under a size limit: SIGXFSZ is ignored for the whole run, so that a write
// past the limit fails with EFBIG and is reported (or, on standard error,
// cut short) instead of killing the process. Standard output becomes a
// stream of ours over descriptor 1, buffered as the C library buffers it,
// that remembers why its first write failed: the C library's stream keeps
// only a flag, and errno is long gone by the time the flag is looked at.
void prepare_standard_streams();

// Flushes standard output; when it cannot be written (a full disk, a
// closed descriptor, a pipe without a reader), ends the run with
// "Can not write WHAT: reason".
void flush_standard_output(const char* what);
// The same, then closes it: the last chance for a write held back until
// now to fail.
void close_standard_output(const char* what);

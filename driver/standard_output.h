// Standard output carries the version lines, the listing and the descriptions
// of -info; a failed write there ends the run instead of passing for success.
#pragma once

// Flushes standard output; when it cannot be written (a full disk, a
// closed descriptor), ends the run with "Can not write WHAT: reason".
void flush_standard_output(const char* what);
// The same, then closes it: the last chance for a write held back until
// now to fail.
void close_standard_output(const char* what);

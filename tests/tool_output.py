"""What the test runners share about drel2c's standard error."""

# The start of an advice line; the run goes on after it.
WARNING = b"drel2c: warning:"


def warning_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith(WARNING)]


def without_warnings(stderr):
    """Standard error without the advice lines, for runners that check something else
    (the command-line tests check the advice itself)."""
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if not line.startswith(WARNING))

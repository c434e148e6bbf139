// Writing to a descriptor that another process made non-blocking.
//
// A descriptor handed over by the parent (standard output, or /dev/fd/N
// written in place) shares its open file with that parent, which may have set
// O_NONBLOCK on it: a full pipe then answers a write with EAGAIN instead of
// waiting for room. The writer must wait and go on, as it would for a
// blocking one; changing the flag back would change it for the parent too.
#pragma once

// Given the errno of a failed write to fd: when it only means "not now",
// waits until fd takes more and returns true (write again); for every other
// reason returns false, errno as it was.
bool wait_to_write_again(int fd, int error);

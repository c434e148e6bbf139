// How signals are treated while the output file is written.
//
// SIGPIPE (a pipe whose reader went away) and SIGXFSZ (the file-size limit)
// are ignored, so that the write fails with EPIPE or EFBIG and is reported
// like any failed write instead of killing the process silently.
//
// SIGINT, SIGTERM and SIGHUP first remove the temporary file named by arm(),
// then take the action they had before (for the tool: the process dies of the
// same signal). A signal that was ignored stays ignored.
//
// One WriteSignals at a time; it restores the earlier dispositions when it
// ends.
#pragma once

#include <signal.h>

class WriteSignals {
 public:
  WriteSignals();
  ~WriteSignals();
  WriteSignals(const WriteSignals&) = delete;
  WriteSignals& operator=(const WriteSignals&) = delete;

  // From now on an interrupting signal removes name, relative to the folder
  // dir_fd. Call it with the signals held, before the file is created.
  void arm(int dir_fd, const char* name);
  // The file is gone or in place under another name; nothing to remove.
  void disarm();

  // Holds back the interrupting signals for its lifetime, so that creating
  // or renaming the file and arm() or disarm() happen as one step.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    sigset_t saved_;
  };
};

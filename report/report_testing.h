// A seam of the error routines for harnesses that must outlive a failed run:
// when set, report_fatal hands it the message (without tool_name and newline)
// instead of printing it and ending the process. It must not return (it
// throws); if it does, the process ends as usual.
#pragma once

#include <string>

extern void (*report_fatal_seam)(const std::string& message);
// When set, report_warning hands it the message (without tool_name, the
// "warning: " and the newline) instead of printing it.
extern void (*report_warning_seam)(const std::string& message);

// Diagnostic trace and file log.
//
// DebugPrint formats only while the process-wide trace switch is on (it is off at start)
// and writes to the diagnostic output (standard error here). AppendFileLog appends one
// time-stamped line to the log file whatever the switch says.
#pragma once

#include <cstdint>

void DebugPrint(const wchar_t* format, ...);
void SetTraceEnabled(bool on);
bool IsTraceEnabled();
void AppendFileLog(const wchar_t* format, ...);
void SetFileLogPath(const wchar_t* path);
// The system's text for an error number (-1: the calling thread's last error).
void TraceErrorText(int32_t code);
void ShowErrorTextBox(int32_t code);

// Diagnostic trace and file log.
//
// DebugPrint formats only while the process-wide trace switch is on (it is off at start)
// and writes to the diagnostic output (standard error unless a sink is installed).
// AppendFileLog appends one time-stamped line to the log file whatever the switch says.
//
// The switch, the log file path and the two hooks are process-wide: set them before other
// threads start.
#pragma once

#include <cstdint>
#include <string>

void DebugPrint(const wchar_t* format, ...);
void SetTraceEnabled(bool on);
bool IsTraceEnabled();

// Appends "HH:MM:SS-<text>" and CR LF, the text in the program's ANSI code page. A log file
// that cannot be opened loses the line silently.
void AppendFileLog(const wchar_t* format, ...);
// Copies at most 259 characters of the path; a null path returns to the default log file
// (qxlog.log in the per-user data folder).
void SetFileLogPath(const wchar_t* path);
// The file AppendFileLog writes to, as a file-system path.
std::string GetFileLogPath();

// The system's text for an error number (-1: the calling thread's last error).
void TraceErrorText(int32_t code);
void ShowErrorTextBox(int32_t code);

// Where diagnostic output goes; null restores the default (standard error, UTF-8).
using DebugOutputSink = void (*)(const wchar_t* text);
void SetDebugOutputSink(DebugOutputSink sink);

// Shows a plain message box with an OK button; the window library installs its own.
// Null restores the default, which writes "caption: text" to standard error.
using ErrorBoxHandler = void (*)(const wchar_t* text, const wchar_t* caption);
void SetErrorBoxHandler(ErrorBoxHandler handler);

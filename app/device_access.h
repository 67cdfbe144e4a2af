// Raw device access. Reading disks and partitions needs root or membership of the group
// "disk" (the device nodes are root:disk 0660 on Debian); without it every device open
// fails with "access denied". The program then says so instead of calling the device
// unusable.
#pragma once

#include <string>

#include "platform/qx_messages.h"

// True when the process runs as root or with the group "disk" (effective or supplementary).
bool HasRawDeviceAccess();

// The note shown when a device cannot be opened for lack of rights: the "Message" text of
// "NeedDeviceAccess" when the language file has it, else a built-in English text.
std::wstring GetDeviceAccessHint();

// The engine's message boxes by key (installed at start): a box about an unusable or
// unreadable device gets the note above when the process lacks device access.
int ShowEngineMessageBoxWithAccessHint(qx::WindowId parent, unsigned flags, const wchar_t* key,
                                       const std::wstring& text);
// True for the keys of those boxes.
bool IsDeviceProblemKey(const wchar_t* key);

// The message boxes the engine shows from its worker threads, by message key.
//
// The scans and the recovery run report unusable volumes and failed recoveries with a
// modal box whose text is the key's entry in the language file's "Message" stream. The
// window library installs the handler that shows the box over the parent window (on the UI
// thread, while the calling worker waits); command-line drivers install one that prints. Without a handler
// the key and its text go to the diagnostic trace and the call answers 7 (closed).
//
// Flags as the message boxes take them: 0x10 error icon, 0x20 warning, 0x40 information,
// 4 two buttons. Results: 6 yes ("btnYes"), 7 closed ("btnClose"), 12 the left button.
#pragma once

#include <string>

#include "platform/qx_messages.h"

constexpr unsigned kMsgBoxError = 0x10;
constexpr unsigned kMsgBoxInfo = 0x40;
constexpr unsigned kMsgBoxTwoButtons = 4;
constexpr int kMsgBoxResultYes = 6;
constexpr int kMsgBoxResultClose = 7;

// parent: the window the box belongs to (kNoWindow: none); key: the message key in plain
// text ("NTFSInvalid"); text: the key's text from the language file (empty when the file or
// the key is missing).
using EngineMessageBoxHandler = int (*)(qx::WindowId parent, unsigned flags, const wchar_t* key,
                                        const std::wstring& text);

// Installs the handler (null restores the default). Set it before worker threads start.
void SetEngineMessageBoxHandler(EngineMessageBoxHandler handler);

// The information or error box of a message key; returns the button code.
int EngineShowMessageByKey(qx::WindowId parent, unsigned flags, const wchar_t* key);
// EngineShowMessageByKey with the error icon and one button.
int EngineShowErrorByKey(const wchar_t* key, qx::WindowId parent);

// The key's text in the "Message" stream of the language file; empty when missing.
std::wstring GetMessageText(const wchar_t* key);

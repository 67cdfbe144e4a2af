// Small desktop and system functions: starting a program, opening a web address, choosing a
// folder, waiting without freezing the windows, and finding files by extension. Each runs on
// its caller's thread and keeps no state; OpenUrl, BrowseForFolder and WaitWithMessagePump
// with pumping belong to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/qx_messages.h"
#include "platform/qx_thread.h"

// ---- Programs ----

// Starts program (a path, used as it stands, or a bare name looked up on PATH) with args as
// its arguments, directly (no shell), in folder (empty: our own). It gets none of our open
// files beyond the standard three, no blocked signals and the default handling of the usual
// ones; its exit status is collected in the background. True when it was started.
bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder = std::string());

// ---- Web addresses ----

// Opens url with the desktop's opener ("xdg-open", found on PATH), started directly with the
// address as its one argument (no shell). Only http and https addresses are opened (see
// IsOpenableUrl); anything else is refused silently, and there is no fallback to another
// program. owner is not used by the desktop's opener. Nothing is reported either way.
void OpenUrl(qx::WindowId owner, const std::wstring& url);
// The same, true when the opener was started.
bool LaunchUrlOpener(const std::wstring& url);
// True for an absolute http:// or https:// address (scheme in any case) with a host, made
// of the characters a URI may hold; characters beyond ASCII are allowed and sent
// percent-encoded as UTF-8. Blanks, control characters, quotes, backslashes and the other
// characters a URI never holds are refused.
bool IsOpenableUrl(const std::wstring& url);
// The address as it goes to the opener (non-ASCII characters percent-encoded); empty when
// IsOpenableUrl refuses it.
std::string PrepareUrlForOpener(const std::wstring& url);

// ---- Folder chooser ----

// Asks for a folder with the toolkit's folder dialog over owner (the active window when
// owner is kNoWindow), titled with the UI text "ChoosePath". Returns the chosen folder, or
// an empty string when the user cancels or no dialog can be shown.
std::wstring BrowseForFolder(qx::WindowId owner);

// Tests replace the dialog with a chooser of their own (null restores the dialog); it gets
// the owner and the title and returns the folder.
using FolderChooser = std::function<std::wstring(qx::WindowId owner, const std::wstring& title)>;
void SetFolderChooserForTest(FolderChooser chooser);

// ---- Waiting ----

// Waits until the event is set or timeoutMs passed (qx::kInfinite: no limit), with the wait
// cursor shown for the whole call. With pump, on the UI thread, the windows keep painting
// and messages keep arriving while it waits; without pump (or on another thread) it blocks.
// A null event returns at once. The caller tests the event afterwards when it needs to know
// whether it was set.
void WaitWithMessagePump(const qx::CEvent* event, uint32_t timeoutMs, bool pump);
// The same for a worker thread: it is signalled when its body has ended.
void WaitWithMessagePump(qx::CWorkerThread* thread, uint32_t timeoutMs, bool pump);
// The same for any state: signalled() is asked until it answers true.
void WaitWithMessagePump(const std::function<bool()>& signalled, uint32_t timeoutMs, bool pump);

// ---- Files and texts ----

// Appends to found the path (folder "/" name) of every entry below folder whose name, in
// ASCII lower case, contains one of extensions (the first that matches counts; an empty
// extension matches every name). Entries whose names begin with '.' are skipped. Real
// folders are searched first (symbolic links are listed but never followed, and the search
// goes at most kMaxFindFilesDepth levels deep); every entry, folders included, is then
// tested. Entries of one folder come in byte order of their names. A folder that cannot be
// listed adds nothing. Returns the number of paths in found afterwards, counting those it
// held before.
int FindFilesByExtension(std::vector<std::string>& found, const std::string& folder,
                         std::vector<std::string> extensions);
// Folder levels FindFilesByExtension descends at most: deeper trees (a bind-mount loop, a
// hostile medium) end there instead of exhausting the stack.
constexpr int kMaxFindFilesDepth = 64;

// Text in the program's ANSI code page to UTF-8 and back; each ends at its first zero byte.
std::string AnsiToUtf8String(const std::string& text);
std::string Utf8ToAnsiString(const std::string& text);

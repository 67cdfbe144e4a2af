// Message boxes by key.
//
// Every message the program shows is a modal message dialog (message_dlg.h) whose title and
// text come from the "Message" stream of the language file: the title from the key "Title",
// the text from the message's key. Most callers do not write the key as plain text: they take
// its Base64 form from the message-key table (g_MessageKeys) and the ...ByKey functions decode
// it just before the lookup.
//
// Flags: 0x10 error icon, 0x20 warning, 0x40 information (the first set bit in the order
// 0x40, 0x10, 0x20 wins; none set: information), 4 two buttons ("btnYes" and "btnClose").
// Results: 6 "btnYes", 12 "btnLeft", 7 "btnClose" and every other way of closing.
//
// A key that the language file lacks gives an empty text, a missing "Title" an empty title;
// the dialog still shows and still answers. The functions run the dialog on the UI thread and
// return when it closes; called on a worker thread they wait for it (see ui_thread_call.h).
//
// Format texts hold one placeholder that the caller fills with one typed argument (UiArg:
// an integer, a number or a text). The texts come from a file users can replace, so they go
// through our own formatter (common/ui_format.h), never through printf: a placeholder of
// another kind than the argument, or a text with more placeholders, is shown as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/common_ui/message_dlg.h"
#include "common/ui_format.h"
#include "platform/qx_messages.h"

// The Base64 texts (standard alphabet, '=' padded) of the message keys, one per key, set
// while the program's static data is initialised.
struct MessageKeyTable {
  // Looked up by the program.
  std::string SelectRecoverFile;
  std::string SelectRecoverType;
  std::string FileRecordParseErr;
  std::string FileSystemUnknow;
  std::string RecoverDiffDrive;
  std::string ReadDataErr;
  std::string NoVersion;
  std::string HasUpdate;
  std::string Updating;
  std::string SelectDisk;
  std::string NTFSInvalid;
  std::string FAT32Invalid;
  std::string FATInvalid;
  std::string exFATInvalid;
  std::string ErrWhenReadSector;
  std::string inputSuggest;
  std::string suggestOK;
  std::string suggestFail;
  std::string ScanFailed;
  std::string DiskNoSpace;
  std::string ScanningHD;
  std::string ErrorWhenRecover;
  std::string ErrorAccessLostParttion;
  std::string DoDepthScan;
  std::string UninstText;
  std::string NotEnoughMemory;
  std::string ErrWhenOpenHistoryObject;
  std::string WrongDataFile;
  std::string WrongDisk;
  std::string AddOnlyOne;
  std::string NoSupportVirtualDisk;
  std::string NoSupportSaveVhdResult;
  std::string SaveResultOk;
  std::string RecoverWhenScanning;
  std::string ReadResultDataError;
  std::string InitDllFailed;
  std::string NoFileCanRecovered;
  std::string FoundLostDrive;  // format text: one %s, the number of partitions found as text
  std::string SelectLostPartition;
  std::string InstallDecoder;
  std::string ChoosePath;  // looked up in the "UI" stream (the folder chooser's title)
  // Kept in the table, looked up by nobody.
  std::string NotSupportCompressed;
  std::string NotSupportEncrypted;
  std::string RecoverDiffDisk;
  std::string CoverExistFile;
  std::string CreateFileErr;
  std::string NotCompleteRestore;
  std::string NotRestore;
  std::string RecoverSingleSuccess;
  std::string UpdateFail;
  std::string notEnoughMemory;
  std::string SelectRecvType;
  std::string ScanningOtherHD;
  std::string unknownError;
  std::string noDataFile;
  std::string ChooseDataFile;
  std::string ErrWhenDelDataFile;
  std::string NoSupportSaveDir;
  std::string SaveResultInterrupt;
  std::string StopScanToRecover;
  std::string GoHomeWhenScanning;
  std::string NoPartitionCanRecovered;
  std::string InputSkipBadSector;
  std::string DownloadCancel;
  std::string NotSupportEncrypt1;
  std::string NotSupportEncrypt2;
  std::string RecoverFileHint;
  std::string RecoverFileInType;
  // Two file extensions, not keys.
  std::string DllExtension;  // ".dll"
  std::string ExeExtension;  // ".exe"

  // Every entry in the order above.
  std::vector<const std::string*> All() const;
};

extern const MessageKeyTable g_MessageKeys;

// The plain key of a table entry: Base64-decoded, then widened through the program's ANSI
// code page (the keys are plain ASCII).
std::wstring DecodeMessageKey(std::string encodedKey);

// The text of key in the "Message" stream (at most 259 UTF-16 units); empty when the
// language file or the key is missing.
std::wstring ReadMessageText(const wchar_t* key);

int ShowMessage(const wchar_t* key, qx::WindowId parent, unsigned flags = 0, bool showHtml = false);
int ShowMessageByKey(std::string encodedKey, qx::WindowId parent, unsigned flags = 0, bool showHtml = false);
// Flags 0x10, no mark-up.
int ShowErrorByKey(std::string encodedKey, qx::WindowId parent);

// The key's text with its one placeholder filled with arg.
int ShowMessageFormat(const wchar_t* key, const UiArg& arg, qx::WindowId parent, unsigned flags = 0,
                      bool showHtml = false);
int ShowErrorFormat(const wchar_t* key, const UiArg& arg, qx::WindowId parent, bool showHtml = false);
int ShowMessageFormatByKey(std::string encodedKey, const UiArg& arg, qx::WindowId parent, unsigned flags = 0,
                           bool showHtml = false);
int ShowErrorFormatByKey(std::string encodedKey, const UiArg& arg, qx::WindowId parent,
                         bool showHtml = false);

// The text of a failed media call: the UI text "ErrMsgHint" followed directly by the media
// layer's text for code, or by the UI text "UnknowCode" when the media layer has none.
std::wstring GetMediaErrorText(int32_t code);
// The media layer installs its lookup of error texts (empty: no text for that code). Null
// (the start state) knows no code.
using MediaErrorTextLookup = std::wstring (*)(int32_t code);
void SetMediaErrorTextLookup(MediaErrorTextLookup lookup);

// The engine's boxes by key (engine/core/EngineUi.h) shown with the message dialog: the title
// from "Title", the text the engine read for key, no mark-up. Install it with
// InstallEngineMessageBoxHandler (engine_message_box.h), where the engine is linked.
int ShowEngineMessageBox(qx::WindowId parent, unsigned flags, const wchar_t* key, const std::wstring& text);

// Message boxes by key (see message_box.h).
#include "app/common_ui/message_box.h"

#include <atomic>

#include "common/codec/base64.h"
#include "common/language/language.h"
#include "common/language/language_format.h"
#include "platform/qx_strings.h"

// The keys are kept in Base64 so that they do not stand in the program as plain text.
const MessageKeyTable g_MessageKeys = {
    .SelectRecoverFile = "U2VsZWN0UmVjb3ZlckZpbGU=",
    .SelectRecoverType = "U2VsZWN0UmVjb3ZlclR5cGU=",
    .FileRecordParseErr = "RmlsZVJlY29yZFBhcnNlRXJy",
    .FileSystemUnknow = "RmlsZVN5c3RlbVVua25vdw==",
    .RecoverDiffDrive = "UmVjb3ZlckRpZmZEcml2ZQ==",
    .ReadDataErr = "UmVhZERhdGFFcnI=",
    .NoVersion = "Tm9WZXJzaW9u",
    .HasUpdate = "SGFzVXBkYXRl",
    .Updating = "VXBkYXRpbmc=",
    .SelectDisk = "U2VsZWN0RGlzaw==",
    .NTFSInvalid = "TlRGU0ludmFsaWQ=",
    .FAT32Invalid = "RkFUMzJJbnZhbGlk",
    .FATInvalid = "RkFUSW52YWxpZA==",
    .exFATInvalid = "ZXhGQVRJbnZhbGlk",
    .ErrWhenReadSector = "RXJyV2hlblJlYWRTZWN0b3I=",
    .inputSuggest = "aW5wdXRTdWdnZXN0",
    .suggestOK = "c3VnZ2VzdE9L",
    .suggestFail = "c3VnZ2VzdEZhaWw=",
    .ScanFailed = "U2NhbkZhaWxlZA==",
    .DiskNoSpace = "RGlza05vU3BhY2U=",
    .ScanningHD = "U2Nhbm5pbmdIRA==",
    .ErrorWhenRecover = "RXJyb3JXaGVuUmVjb3Zlcg==",
    .ErrorAccessLostParttion = "RXJyb3JBY2Nlc3NMb3N0UGFydHRpb24=",
    .DoDepthScan = "RG9EZXB0aFNjYW4=",
    .UninstText = "VW5pbnN0VGV4dA==",
    .NotEnoughMemory = "Tm90RW5vdWdoTWVtb3J5",
    .ErrWhenOpenHistoryObject = "RXJyV2hlbk9wZW5IaXN0b3J5T2JqZWN0",
    .WrongDataFile = "V3JvbmdEYXRhRmlsZQ==",
    .WrongDisk = "V3JvbmdEaXNr",
    .AddOnlyOne = "QWRkT25seU9uZQ==",
    .NoSupportVirtualDisk = "Tm9TdXBwb3J0VmlydHVhbERpc2s=",
    .NoSupportSaveVhdResult = "Tm9TdXBwb3J0U2F2ZVZoZFJlc3VsdA==",
    .SaveResultOk = "U2F2ZVJlc3VsdE9r",
    .RecoverWhenScanning = "UmVjb3ZlcldoZW5TY2FubmluZw==",
    .ReadResultDataError = "UmVhZFJlc3VsdERhdGFFcnJvcg==",
    .InitDllFailed = "SW5pdERsbEZhaWxlZA==",
    .NoFileCanRecovered = "Tm9GaWxlQ2FuUmVjb3ZlcmVk",
    .FoundLostDrive = "Rm91bmRMb3N0RHJpdmU=",
    .SelectLostPartition = "U2VsZWN0TG9zdFBhcnRpdGlvbg==",
    .InstallDecoder = "SW5zdGFsbERlY29kZXI=",
    .ChoosePath = "Q2hvb3NlUGF0aA==",
    .NotSupportCompressed = "Tm90U3VwcG9ydENvbXByZXNzZWQ=",
    .NotSupportEncrypted = "Tm90U3VwcG9ydEVuY3J5cHRlZA==",
    .RecoverDiffDisk = "UmVjb3ZlckRpZmZEaXNr",
    .CoverExistFile = "Q292ZXJFeGlzdEZpbGU=",
    .CreateFileErr = "Q3JlYXRlRmlsZUVycg==",
    .NotCompleteRestore = "Tm90Q29tcGxldGVSZXN0b3Jl",
    .NotRestore = "Tm90UmVzdG9yZQ==",
    .RecoverSingleSuccess = "UmVjb3ZlclNpbmdsZVN1Y2Nlc3M=",
    .UpdateFail = "VXBkYXRlRmFpbA==",
    .notEnoughMemory = "bm90RW5vdWdoTWVtb3J5",
    .SelectRecvType = "U2VsZWN0UmVjdlR5cGU=",
    .ScanningOtherHD = "U2Nhbm5pbmdPdGhlckhE",
    .unknownError = "dW5rbm93bkVycm9y",
    .noDataFile = "bm9EYXRhRmlsZQ==",
    .ChooseDataFile = "Q2hvb3NlRGF0YUZpbGU=",
    .ErrWhenDelDataFile = "RXJyV2hlbkRlbERhdGFGaWxl",
    .NoSupportSaveDir = "Tm9TdXBwb3J0U2F2ZURpcg==",
    .SaveResultInterrupt = "U2F2ZVJlc3VsdEludGVycnVwdA==",
    .StopScanToRecover = "U3RvcFNjYW5Ub1JlY292ZXI=",
    .GoHomeWhenScanning = "R29Ib21lV2hlblNjYW5uaW5n",
    .NoPartitionCanRecovered = "Tm9QYXJ0aXRpb25DYW5SZWNvdmVyZWQ=",
    .InputSkipBadSector = "SW5wdXRTa2lwQmFkU2VjdG9y",
    .DownloadCancel = "RG93bmxvYWRDYW5jZWw=",
    .NotSupportEncrypt1 = "Tm90U3VwcG9ydEVuY3J5cHQx",
    .NotSupportEncrypt2 = "Tm90U3VwcG9ydEVuY3J5cHQy",
    .RecoverFileHint = "UmVjb3ZlckZpbGVIaW50",
    .RecoverFileInType = "UmVjb3ZlckZpbGVJblR5cGU=",
    .DllExtension = "LmRsbA==",
    .ExeExtension = "LmV4ZQ==",
};

// Returns pointers into this table, so they are valid only as long as the table itself. The
// strings are still encoded and need DecodeMessageKey before a lookup. The list is kept by hand: a
// field added to MessageKeyTable shows up here only when it is added below too. NotEnoughMemory
// and notEnoughMemory are separate fields that differ only in case, and both belong in the list.
std::vector<const std::string*> MessageKeyTable::All() const {
  return {
      &SelectRecoverFile,
      &SelectRecoverType,
      &FileRecordParseErr,
      &FileSystemUnknow,
      &RecoverDiffDrive,
      &ReadDataErr,
      &NoVersion,
      &HasUpdate,
      &Updating,
      &SelectDisk,
      &NTFSInvalid,
      &FAT32Invalid,
      &FATInvalid,
      &exFATInvalid,
      &ErrWhenReadSector,
      &inputSuggest,
      &suggestOK,
      &suggestFail,
      &ScanFailed,
      &DiskNoSpace,
      &ScanningHD,
      &ErrorWhenRecover,
      &ErrorAccessLostParttion,
      &DoDepthScan,
      &UninstText,
      &NotEnoughMemory,
      &ErrWhenOpenHistoryObject,
      &WrongDataFile,
      &WrongDisk,
      &AddOnlyOne,
      &NoSupportVirtualDisk,
      &NoSupportSaveVhdResult,
      &SaveResultOk,
      &RecoverWhenScanning,
      &ReadResultDataError,
      &InitDllFailed,
      &NoFileCanRecovered,
      &FoundLostDrive,
      &SelectLostPartition,
      &InstallDecoder,
      &ChoosePath,
      &NotSupportCompressed,
      &NotSupportEncrypted,
      &RecoverDiffDisk,
      &CoverExistFile,
      &CreateFileErr,
      &NotCompleteRestore,
      &NotRestore,
      &RecoverSingleSuccess,
      &UpdateFail,
      &notEnoughMemory,
      &SelectRecvType,
      &ScanningOtherHD,
      &unknownError,
      &noDataFile,
      &ChooseDataFile,
      &ErrWhenDelDataFile,
      &NoSupportSaveDir,
      &SaveResultInterrupt,
      &StopScanToRecover,
      &GoHomeWhenScanning,
      &NoPartitionCanRecovered,
      &InputSkipBadSector,
      &DownloadCancel,
      &NotSupportEncrypt1,
      &NotSupportEncrypt2,
      &RecoverFileHint,
      &RecoverFileInType,
      &DllExtension,
      &ExeExtension,
  };
}

namespace {

// Set through SetMediaErrorTextLookup and read by GetMediaErrorText. Null means that no lookup is
// installed. Being atomic, it can be replaced while another thread is building an error text.
std::atomic<MediaErrorTextLookup> g_pfnMediaErrorText{nullptr};

// Looks a key up in one stream of the current language file. A null key, an empty file path and a
// failed read all give the same empty string, so callers cannot tell them apart, and ShowMessage
// goes on to open its dialog with an empty text.
std::wstring ReadStreamText(const wchar_t* stream, const wchar_t* key) {
  if (key == nullptr) return std::wstring();
  // Asked for on each call; no path or text is cached here.
  const std::wstring path = GetLanguageFilePath();
  if (path.empty()) return std::wstring();
  wchar_t buffer[kLanguageTextBufferUnits] = {};
  if (!ReadLanguageText(stream, key, buffer, path.c_str())) return std::wstring();
  return std::wstring(buffer);
}

}  // namespace

// Undoes the Base64 of a g_MessageKeys field and widens the bytes. The result is a key for
// ReadMessageText, not a text to show.
std::wstring DecodeMessageKey(std::string encodedKey) {
  return qx::AnsiToWide(qx::Base64DecodeString(encodedKey));
}

std::wstring ReadMessageText(const wchar_t* key) { return ReadStreamText(kLanguageStreamMessage, key); }

// Takes a plain key such as L"inputSuggest". The title comes from the same "Title" entry for each
// box, and the dialog's answer is returned unchanged.
int ShowMessage(const wchar_t* key, qx::WindowId parent, unsigned flags, bool showHtml) {
  const std::wstring title = ReadMessageText(L"Title");
  const std::wstring text = ReadMessageText(key);
  // The dialog gets raw pointers into the two local strings, which live until it has returned.
  return ShowMessageDlg(parent, text.c_str(), title.c_str(), flags, showHtml);
}

// Takes the encoded form stored in g_MessageKeys. A plain key passed here would go through Base64
// decoding and miss its text; ShowMessage is the function for plain keys.
int ShowMessageByKey(std::string encodedKey, qx::WindowId parent, unsigned flags, bool showHtml) {
  const std::wstring key = DecodeMessageKey(std::move(encodedKey));
  return ShowMessage(key.c_str(), parent, flags, showHtml);
}

// Fixes the flags to kMsgFlagError and switches HTML off; decoding and lookup are left to
// ShowMessageByKey.
int ShowErrorByKey(std::string encodedKey, qx::WindowId parent) {
  return ShowMessageByKey(std::move(encodedKey), parent, kMsgFlagError, false);
}

// Fetches the text first and then puts arg into it, so the wording around the value comes from the
// language file and not from the caller. The title is not formatted. When the key has no text,
// FormatUiText receives an empty pattern.
int ShowMessageFormat(const wchar_t* key, const UiArg& arg, qx::WindowId parent, unsigned flags,
                      bool showHtml) {
  const std::wstring title = ReadMessageText(L"Title");
  const std::wstring text = FormatUiText(ReadMessageText(key), {arg});
  return ShowMessageDlg(parent, text.c_str(), title.c_str(), flags, showHtml);
}

// Unlike ShowErrorByKey, this leaves the choice of HTML to the caller.
int ShowErrorFormat(const wchar_t* key, const UiArg& arg, qx::WindowId parent, bool showHtml) {
  return ShowMessageFormat(key, arg, parent, kMsgFlagError, showHtml);
}

int ShowMessageFormatByKey(std::string encodedKey, const UiArg& arg, qx::WindowId parent, unsigned flags,
                           bool showHtml) {
  // encodedKey is given up here and must not be used afterwards. The decoded key stays in a local
  // because only its pointer is handed on.
  const std::wstring key = DecodeMessageKey(std::move(encodedKey));
  return ShowMessageFormat(key.c_str(), arg, parent, flags, showHtml);
}

// Adds nothing but the error flag: ShowMessageFormatByKey decodes the key, and ShowMessageFormat
// then builds the text and opens the dialog.
int ShowErrorFormatByKey(std::string encodedKey, const UiArg& arg, qx::WindowId parent, bool showHtml) {
  return ShowMessageFormatByKey(std::move(encodedKey), arg, parent, kMsgFlagError, showHtml);
}

// A new lookup replaces the previous one. Null is accepted and takes GetMediaErrorText back to its
// fallback.
void SetMediaErrorTextLookup(MediaErrorTextLookup lookup) { g_pfnMediaErrorText.store(lookup); }

// Builds the text in two stages: the installed lookup is asked first, and an empty answer is
// replaced by the "UnknowCode" text. A lookup that was never set and a code it has no text for
// therefore end alike, and the number itself is not added to the fallback. The "ErrMsgHint" text
// goes in front in both cases.
std::wstring GetMediaErrorText(int32_t code) {
  std::wstring text;
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // changes it in between.
  if (MediaErrorTextLookup lookup = g_pfnMediaErrorText.load()) text = lookup(code);
  if (text.empty()) text = GetUIText(L"UnknowCode");
  return GetUIText(L"ErrMsgHint") + text;
}

// Its signature must match the engine's hook, which engine_message_box.h checks at compile time.
// The text arrives ready to show, so only the title is looked up here. The hook has no parameter
// for HTML, so that is fixed to false.
int ShowEngineMessageBox(qx::WindowId parent, unsigned flags, const wchar_t* key, const std::wstring& text) {
  const std::wstring title = ReadMessageText(L"Title");
  return ShowMessageDlg(parent, text.c_str(), title.c_str(), flags, false);
}

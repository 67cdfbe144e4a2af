// Message boxes by key: the key table against the build's language files, texts and titles
// from the "Message" stream, format texts filled with a typed argument, the media error text,
// and the hooks through which the common services and the engine reach the dialog.
#include "app/common_ui/message_box.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/common_ui/engine_message_box.h"
#include "common/language/language.h"
#include "common/language/language_format.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "common_ui_test_support.h"
#include "platform/qx_strings.h"

namespace {

using namespace msgtest;
namespace fs = std::filesystem;

// The keys in the table's order, as the language files hold them.
const char* const kPlainKeys[] = {
    "SelectRecoverFile",
    "SelectRecoverType",
    "FileRecordParseErr",
    "FileSystemUnknow",
    "RecoverDiffDrive",
    "ReadDataErr",
    "NoVersion",
    "HasUpdate",
    "Updating",
    "SelectDisk",
    "NTFSInvalid",
    "FAT32Invalid",
    "FATInvalid",
    "exFATInvalid",
    "ErrWhenReadSector",
    "inputSuggest",
    "suggestOK",
    "suggestFail",
    "ScanFailed",
    "DiskNoSpace",
    "ScanningHD",
    "ErrorWhenRecover",
    "ErrorAccessLostParttion",
    "DoDepthScan",
    "UninstText",
    "NotEnoughMemory",
    "ErrWhenOpenHistoryObject",
    "WrongDataFile",
    "WrongDisk",
    "AddOnlyOne",
    "NoSupportVirtualDisk",
    "NoSupportSaveVhdResult",
    "SaveResultOk",
    "RecoverWhenScanning",
    "ReadResultDataError",
    "InitDllFailed",
    "NoFileCanRecovered",
    "FoundLostDrive",
    "SelectLostPartition",
    "InstallDecoder",
    "ChoosePath",
    "NotSupportCompressed",
    "NotSupportEncrypted",
    "RecoverDiffDisk",
    "CoverExistFile",
    "CreateFileErr",
    "NotCompleteRestore",
    "NotRestore",
    "RecoverSingleSuccess",
    "UpdateFail",
    "notEnoughMemory",
    "SelectRecvType",
    "ScanningOtherHD",
    "unknownError",
    "noDataFile",
    "ChooseDataFile",
    "ErrWhenDelDataFile",
    "NoSupportSaveDir",
    "SaveResultInterrupt",
    "StopScanToRecover",
    "GoHomeWhenScanning",
    "NoPartitionCanRecovered",
    "InputSkipBadSector",
    "DownloadCancel",
    "NotSupportEncrypt1",
    "NotSupportEncrypt2",
    "RecoverFileHint",
    "RecoverFileInType",
    ".dll",
    ".exe",
};

fs::path LanguageDir() {
  const std::wstring path = GetLanguageFilePath();
  return fs::path(qx::WideToUtf8(path)).parent_path();
}

bool HasKey(const fs::path& file, const wchar_t* stream, const std::wstring& key) {
  wchar_t out[kLanguageTextBufferUnits] = {};
  const std::wstring widePath = qx::Utf8ToWide(file.string());
  return ReadLanguageText(stream, key.c_str(), out, widePath.c_str()) && out[0] != L'\0';
}

TEST(MessageKeys, TableDecodesToKeysOfEveryLanguageFile) {
  const std::vector<const std::string*> table = g_MessageKeys.All();
  ASSERT_EQ(table.size(), std::size(kPlainKeys));
  const fs::path dir = LanguageDir();
  for (const char* file : {"cn.dat", "tr.dat", "en.dat"}) {
    ASSERT_TRUE(fs::exists(dir / file)) << (dir / file);
  }
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string plain = kPlainKeys[i];
    const std::wstring key = DecodeMessageKey(*table[i]);
    EXPECT_EQ(qx::WideToUtf8(key), plain) << i;
    // Standard Base64 with its padding, as `base64` writes it.
    EXPECT_EQ(table[i]->size() % 4, 0u) << plain;
    if (plain[0] == '.') continue;  // the two extensions are not keys
    const wchar_t* stream = plain == "ChoosePath" ? kLanguageStreamUI : kLanguageStreamMessage;
    for (const char* file : {"cn.dat", "tr.dat", "en.dat"}) {
      EXPECT_TRUE(HasKey(dir / file, stream, key)) << plain << " in " << file;
    }
  }
  EXPECT_EQ(g_MessageKeys.SelectDisk, "U2VsZWN0RGlzaw==");
  EXPECT_EQ(DecodeMessageKey(g_MessageKeys.DllExtension), L".dll");
}

TEST(MessageBoxes, ShowMessageReadsTitleAndTextByKey) {
  DialogState state;
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(ShowMessage(L"SelectDisk", qx::kNoWindow, 0, false), kMsgResultYes);
  EXPECT_EQ(state.caption, L"Notice");
  EXPECT_EQ(state.text, L"Please select a disk or partition first.");
  EXPECT_EQ(state.logo, L"infoLogo");
  EXPECT_FALSE(state.closeVisible);

  // The table entry of "SelectDisk" as an error: error icon, one button, no mark-up.
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(ShowErrorByKey(g_MessageKeys.SelectDisk, qx::kNoWindow), kMsgResultYes);
  EXPECT_EQ(state.text, L"Please select a disk or partition first.");
  EXPECT_EQ(state.logo, L"errorLogo");
  EXPECT_FALSE(state.closeVisible);
  EXPECT_FALSE(state.html);

  // A question with two buttons: information icon (0x44), closed with "btnClose".
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnClose"); });
  EXPECT_EQ(ShowMessageByKey(g_MessageKeys.HasUpdate, qx::kNoWindow, 0x44, false), kMsgResultNo);
  EXPECT_EQ(state.text, L"A new version has been downloaded. Install it now?");
  EXPECT_EQ(state.logo, L"infoLogo");
  EXPECT_TRUE(state.closeVisible);

  // A key the file lacks: an empty text, the dialog still answers.
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(ShowMessage(L"NoSuchKey", qx::kNoWindow, 0x20, false), kMsgResultYes);
  EXPECT_EQ(state.text, L"");
  EXPECT_EQ(state.caption, L"Notice");
  EXPECT_EQ(state.logo, L"warnLogo");
}

TEST(MessageBoxes, FormatTextsTakeOneTypedArgument) {
  DialogState state;
  // "FoundLostDrive" gets the number of partitions as text, as its "%s" says.
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(
      ShowMessageFormatByKey(g_MessageKeys.FoundLostDrive, std::to_wstring(3), qx::kNoWindow, 0x40, true),
      kMsgResultYes);
  EXPECT_EQ(state.text, L"Lost partitions found: 3.");
  EXPECT_TRUE(state.html);
  EXPECT_EQ(state.logo, L"infoLogo");
  // A number given to that "%s" is not run through printf: the text shows as it stands.
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  ShowMessageFormat(L"FoundLostDrive", 3, qx::kNoWindow, 0x40, false);
  EXPECT_EQ(state.text, L"Lost partitions found: %s.");
  // "%d" with an integer, as an error.
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  EXPECT_EQ(ShowErrorFormatByKey(g_MessageKeys.ScanFailed, -5, qx::kNoWindow), kMsgResultYes);
  EXPECT_EQ(state.text, L"The scan failed (error code -5).");
  EXPECT_EQ(state.logo, L"errorLogo");
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  ShowErrorFormat(L"ScanFailed", L"%n%s", qx::kNoWindow);
  EXPECT_EQ(state.text, L"The scan failed (error code %d).");
}

TEST(MessageBoxes, MediaErrorText) {
  EXPECT_EQ(GetMediaErrorText(-2147220891), GetUIText(L"ErrMsgHint") + GetUIText(L"UnknowCode"));
  EXPECT_EQ(GetMediaErrorText(1), L"Cannot play the file: unknown error");
  SetMediaErrorTextLookup(
      [](int32_t code) { return code == 5 ? std::wstring(L"no decoder") : std::wstring(); });
  EXPECT_EQ(GetMediaErrorText(5), L"Cannot play the file: no decoder");
  EXPECT_EQ(GetMediaErrorText(6), L"Cannot play the file: unknown error");
  SetMediaErrorTextLookup(nullptr);
}

// The boxes of the common services and of the engine go to the message dialog once the
// handlers are installed.
TEST(MessageBoxes, HooksReachTheDialog) {
  InstallMessageDialogHandlers();
  InstallEngineMessageBoxHandler();
  DialogState state;

  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  ShowLastErrorMessage(qx::kNoWindow, 2);
  EXPECT_EQ(state.caption, L"Error");
  EXPECT_EQ(state.text, FormatLastErrorMessage(2));
  EXPECT_EQ(state.logo, L"errorLogo");
  EXPECT_TRUE(state.html);

  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  ShowErrorTextBox(2);
  EXPECT_EQ(state.logo, L"errorLogo");
  EXPECT_FALSE(state.text.empty());

  // The engine asks from its scan thread; the box runs on the UI thread.
  WhenDialogShows([&](CMessageDlg* d) { ReadAndPress(d, &state, L"btnYes"); });
  auto answer =
      std::async(std::launch::async, [] { return EngineShowErrorByKey(L"NTFSInvalid", qx::kNoWindow); });
  ASSERT_TRUE(
      PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), kMsgResultYes);
  EXPECT_EQ(state.text, L"This NTFS partition cannot be read; it may be damaged.");
  EXPECT_EQ(state.caption, L"Notice");
  EXPECT_EQ(state.logo, L"errorLogo");

  SetEngineMessageBoxHandler(nullptr);
  SetMessageDialogHandler(nullptr);
  SetErrorBoxHandler(nullptr);
}

}  // namespace

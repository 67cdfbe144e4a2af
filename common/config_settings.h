// The settings store: "Config.ini" in the per-user data folder.
//
// One global record, g_ConfigSettings, holds the values of section "Setting": filled once at
// start by Load (after InitAppEnvironment), read directly by the code that needs a value and
// written back key by key the moment a value changes. Section "main" of the same file holds
// HasNewInstaller, which the online services read and write through ConfigPath.
//
// The file follows the private-profile rules of platform/qx_profile.h: names compare without
// regard to ASCII case, a value that is not a number reads as its leading digits (0 when
// there are none), and an absent or empty value gives the default.
//
// The integer fields are read from worker threads (the deep scan reads RenameFile) while the
// main thread may change them, so they are atomics; plain reads and assignments still work.
#pragma once

#include <atomic>
#include <string>

// Longest BadSectorValue that is read from the file, in UTF-16 units.
constexpr size_t kBadSectorValueChars = 16;
constexpr const wchar_t* kDefaultBadSectorValue = L"UNREADABLESECTOR";

class ConfigSettings {
 public:
  ConfigSettings() = default;
  ConfigSettings(const ConfigSettings&) = delete;
  ConfigSettings& operator=(const ConfigSettings&) = delete;

  // Builds ConfigPath from the data folder, sets Loaded and reads every "Setting" key.
  // Also sets g_nLanguageCodePage from CodePage.
  void Load();

  // Writes value as decimal text to section/key of ConfigPath; nonzero on success.
  int WriteInt(const wchar_t* section, const wchar_t* key, int value);

  // Each stores the field, then writes it under "Setting"; returns WriteInt's result.
  int SetViewMode(int value);
  int SetEnablePreviewer(int value);
  int SetSkipBadSectorNums(int value);
  int SetEnableSkipBadSector(int value);
  int SetEnableUSNJournal(int value);
  int SetRenameFile(int value);
  // Takes the value only when it is below 0x4000 and a multiple of 512; nothing is written.
  void SetClusterSize(unsigned value);
  // Stores the text (null: empty) and writes it; nonzero on success.
  int SetBadSectorValue(const wchar_t* text);
  // Stores and writes the code page; the language file follows it at the next start.
  int SetCodePage(int value);

  // Reads section "main", key HasNewInstaller (0 when absent or not loaded).
  int ReadHasNewInstaller() const;

  std::atomic<bool> Loaded{false};
  std::atomic<int> EnablePreviewer{0};
  std::atomic<int> ViewMode{1};
  std::wstring ConfigPath;
  std::atomic<int> ClusterSize{512};
  std::atomic<int> SkipBadSectorNums{32};
  std::atomic<int> EnableSkipBadSector{0};
  std::wstring BadSectorValue;
  std::atomic<int> EnableUSNJournal{0};
  std::atomic<int> RenameFile{1};
  // The code page that chooses the language file (936 Simplified Chinese, 950 Traditional
  // Chinese, anything else English).
  std::atomic<int> CodePage{936};
};

extern ConfigSettings g_ConfigSettings;

// True when value is a cluster size the settings accept (below 0x4000, multiple of 512).
bool IsAcceptedClusterSize(unsigned value);

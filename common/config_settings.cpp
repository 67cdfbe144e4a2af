/*
 * Keeps the program's settings in one global object, backed by a profile file. Load fixes the path
 * and fills the members, with defaults for missing keys; it has to run before the setters can
 * save. Most setters change the member first and then write that one key, returning 1 when the
 * write succeeded and 0 otherwise, so memory can be ahead of the file.
 */
#include "common/config_settings.h"

#include "common/app_environment.h"
#include "platform/qx_profile.h"
#include "platform/qx_strings.h"

ConfigSettings g_ConfigSettings;

namespace {

constexpr const wchar_t* kSection = L"Setting";
constexpr const wchar_t* kMainSection = L"main";

}  // namespace

// Accepts multiples of 512 below 16384, zero included: 4096 passes, 700 and 16384 do not.
bool IsAcceptedClusterSize(unsigned value) { return value < 0x4000 && (value & 0x1FF) == 0; }

void ConfigSettings::Load() {
  ConfigPath = GetAppDataPath(L"Config.ini");
  Loaded = true;

  // Reads through ConfigPath, so the path must be set before the first call.
  const auto readInt = [this](const wchar_t* key, int defaultValue) {
    return qx::ReadProfileInt(kSection, key, defaultValue, ConfigPath);
  };
  // The profile functions hand back an unsigned number: -512 is 0xFFFFFE00 and fails the
  // range test like any other value out of range.
  SetClusterSize(static_cast<unsigned>(readInt(L"ClusterSize", 512)));
  ViewMode = readInt(L"ViewMode", 1);
  EnablePreviewer = readInt(L"EnablePreviewer", 0);
  EnableSkipBadSector = readInt(L"EnableSkipBadSector", 0);
  SkipBadSectorNums = readInt(L"SkipBadSectorNums", 32);
  EnableUSNJournal = readInt(L"EnableUSNJournal", 0);
  RenameFile = readInt(L"RenameFile", 1);

  BadSectorValue = qx::TruncateUtf16(
      qx::ReadProfileString(kSection, L"BadSectorValue", kDefaultBadSectorValue, ConfigPath),
      kBadSectorValueChars);

  CodePage = readInt(L"CodePage", kDefaultLanguageCodePage);
  // The global is refreshed here; SetCodePage changes the member and the file but leaves it alone.
  g_nLanguageCodePage = CodePage;
}

// An empty path means there is nowhere to save, and the caller's change stays in memory.
int ConfigSettings::WriteInt(const wchar_t* section, const wchar_t* key, int value) {
  if (section == nullptr || key == nullptr || ConfigPath.empty()) return 0;
  return qx::WriteProfileString(section, key, std::to_wstring(value), ConfigPath) ? 1 : 0;
}

int ConfigSettings::SetViewMode(int value) {
  ViewMode = value;
  return WriteInt(kSection, L"ViewMode", value);
}

int ConfigSettings::SetEnablePreviewer(int value) {
  EnablePreviewer = value;
  return WriteInt(kSection, L"EnablePreviewer", value);
}

int ConfigSettings::SetSkipBadSectorNums(int value) {
  SkipBadSectorNums = value;
  return WriteInt(kSection, L"SkipBadSectorNums", value);
}

int ConfigSettings::SetEnableSkipBadSector(int value) {
  EnableSkipBadSector = value;
  return WriteInt(kSection, L"EnableSkipBadSector", value);
}

int ConfigSettings::SetEnableUSNJournal(int value) {
  EnableUSNJournal = value;
  return WriteInt(kSection, L"EnableUSNJournal", value);
}

int ConfigSettings::SetRenameFile(int value) {
  RenameFile = value;
  return WriteInt(kSection, L"RenameFile", value);
}

// A rejected value leaves the previous size in place, also during Load. Nothing is written to the
// file.
void ConfigSettings::SetClusterSize(unsigned value) {
  if (IsAcceptedClusterSize(value)) ClusterSize = static_cast<int>(value);
}

// A null text is stored and saved as an empty string.
int ConfigSettings::SetBadSectorValue(const wchar_t* text) {
  BadSectorValue = text != nullptr ? text : L"";
  if (ConfigPath.empty()) return 0;
  return qx::WriteProfileString(kSection, L"BadSectorValue", BadSectorValue, ConfigPath) ? 1 : 0;
}

int ConfigSettings::SetCodePage(int value) {
  CodePage = value;
  return WriteInt(kSection, L"CodePage", value);
}

// Asks the profile on every call instead of keeping a member, so it can see a flag set after Load.
int ConfigSettings::ReadHasNewInstaller() const {
  if (!Loaded || ConfigPath.empty()) return 0;
  return qx::ReadProfileInt(kMainSection, L"HasNewInstaller", 0, ConfigPath);
}

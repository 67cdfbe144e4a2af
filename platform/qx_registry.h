// A registry stand-in: the few values the program keeps under its product keys.
//
// Each hive is one ini file in the configuration folder (qx_folders.h): "HKCU.ini" for the
// current user's values and "HKLM.ini" for the machine's (kept per user as well: a
// program without administrator rights cannot share machine values anyway). The key path
// ("Software\QXRecovery") is the section name and the value name the key; names compare
// without regard to ASCII case, as registry names do. Each value carries its type:
// "sz:\"text\"" for a string (quoted, so that blanks at its ends stay), "dword:0000000a" (hexadecimal) for a
// 32-bit number; the default value of a key (empty name) is stored as "@".
#pragma once

#include <cstdint>
#include <string>

namespace qx {

enum class RegistryHive { CurrentUser, LocalMachine };

// The ini file that holds a hive; empty when no configuration folder could be had.
std::string GetRegistryHivePath(RegistryHive hive);

// Reads fail (false, *out untouched) when the value is absent or of the other type
// (last error kErrFileNotFound, or kErrInvalidParameter for a type mismatch).
bool RegReadString(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                   std::wstring* out);
bool RegReadDword(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                  uint32_t* out);

// Writes create the key as needed. Names with '=', line breaks or zero characters and
// strings with line breaks or zero characters are refused.
bool RegWriteString(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                    const std::wstring& value);
bool RegWriteDword(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                   uint32_t value);

// Deletes a value; false (kErrFileNotFound) when it was not there.
bool RegDeleteValue(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName);

}  // namespace qx

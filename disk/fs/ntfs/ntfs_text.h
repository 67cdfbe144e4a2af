// Names as NTFS stores them: UTF-16LE code units, compared through the NTFS upper-case
// mapping (the $UpCase table that mkntfs writes), not through the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads units UTF-16LE code units from p (the caller checked the range).
std::u16string NtfsReadUtf16Le(const uint8_t* p, size_t units);

// NTFS upper case of one UTF-16 code unit, and of a whole name unit by unit.
uint16_t NtfsUpcaseUnit(uint16_t unit);
std::u16string NtfsUpcase(const std::u16string& s);

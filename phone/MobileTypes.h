// Records the phone engine shares between its worker, its row scanner and the phone page:
// the data kinds, one recovered row with its values, the progress record and the
// notification message that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qx_messages.h"

// Every notification of the phone engine to its window (the code travels in wParam).
constexpr uint32_t WM_MOBILE_NOTIFY = qx::kWmUser + 15;
// The notification code of a progress report (a posted MobileProgress record).
constexpr uintptr_t kMobileNotifyProgress = 8;

// Which table of which phone database is read.
enum MobileDataKind : int {
  MobileDataNone = 0,
  MobileDataSms = 1,       // table "sms" of the SMS database
  MobileDataContacts = 2,  // table "data" of the contacts database
  MobileDataCalls = 3,     // table "calls" of the contacts database
};

// The table a data kind reads ("sms", "data", "calls"); null for any other kind.
const char* MobileTableName(int kind);

// The kind of one value of a row, from the record's serial type.
enum MobileValueType : int {
  MobileValueLost = 0,  // the serial type was lost (the leading columns of a carved row)
  MobileValueNull = 1,
  MobileValueInt8 = 2,
  MobileValueInt16 = 3,
  MobileValueInt24 = 4,
  MobileValueInt32 = 5,
  MobileValueInt48 = 6,
  MobileValueInt64 = 7,
  MobileValueReal = 8,  // not decoded: the value stays 0
  MobileValueBlob = 9,
  MobileValueText = 10,
  MobileValueZero = 11,  // the constant 0
  MobileValueOne = 12,   // the constant 1
};

// True for the value types that hold an integer (2 to 7, 11, 12).
inline bool IsMobileInteger(int type) {
  return (type >= MobileValueInt8 && type <= MobileValueInt64) || type == MobileValueZero ||
         type == MobileValueOne;
}

// What a column means on the phone lists.
enum MobileColumnRole : int {
  MobileRoleNone = 0,
  MobileRoleSmsType = 1,
  MobileRoleSmsAddress = 2,
  MobileRoleSmsDate = 3,
  MobileRoleSmsBody = 4,
  MobileRoleContactNumber = 5,  // column "data1"
  MobileRoleContactName = 6,    // column "data2"
  MobileRoleCallType = 7,
  MobileRoleCallNumber = 8,
  MobileRoleCallName = 9,
  MobileRoleCallDate = 10,
  MobileRoleCallDuration = 11,
};

// One value: a signed 64-bit integer for the integer types (0 or 1 for the constants), a
// text for type 10, nothing for the others.
struct MobileValue {
  int64_t integer = 0;
  std::wstring text;
};

// One recovered row of the table. Records form the row scanner's doubly linked list and are
// owned by it.
struct MobileRecord {
  int deleted = 0;      // 1 for a deleted or soft-deleted row
  int columnCount = 0;  // the number of columns of the column list
  std::vector<MobileValue> values;
  std::vector<int> valueTypes;  // MobileValueType of each value
  std::vector<int> roles;       // MobileColumnRole of each column, 0 until roles are assigned
  bool processed = false;       // finished by an earlier contacts pass
  MobileRecord* prev = nullptr;
  MobileRecord* next = nullptr;

  explicit MobileRecord(int columns)
      : columnCount(columns), values(columns), valueTypes(columns, MobileValueLost), roles(columns, 0) {}
};

// One progress report (WM_MOBILE_NOTIFY code 8): allocated by the sender, freed by the
// receiver (the message bus carries it as the payload).
struct MobileProgress {
  int position = 0;
  int range = 0;
  int value1 = 0;
  int value2 = 0;
  std::wstring text;
};

// Posts a progress record to window (nothing without a window). A position above the range
// makes the range the next multiple of 1000 above the position.
void PostMobileProgress(qx::WindowId window, int position, int range, const std::wstring& text, int value1,
                        int value2);

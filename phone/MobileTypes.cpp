/*
 * Maps a data kind to the table it reads, and sends progress to a window as a heap record the
 * receiver frees.
 */
#include "phone/MobileTypes.h"

const char* MobileTableName(int kind) {
  switch (kind) {
    case MobileDataSms:
      return "sms";
    case MobileDataContacts:
      return "data";
    case MobileDataCalls:
      return "calls";
    default:
      return nullptr;
  }
}

void PostMobileProgress(qx::WindowId window, int position, int range, const std::wstring& text, int value1,
                        int value2) {
  if (window == qx::kNoWindow) return;
  auto* record = new MobileProgress;
  record->position = position;
  // Position 2500 with range 100 gives (2 + 1) * 1000 = 3000; position 3000 gives 4000, so a grown
  // range always stays above the position.
  record->range = position > range ? (position / 1000 + 1) * 1000 : range;
  record->value1 = value1;
  record->value2 = value2;
  record->text = text;
  qx::CMessageBus::Instance().Post(window, WM_MOBILE_NOTIFY, kMobileNotifyProgress, 0,
                                   qx::CMessagePayload::Make(record));
}

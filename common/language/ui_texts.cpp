/*
 * Fills the global UI texts from the language file through one table of keys and targets, then
 * passes the byte unit to the size texts and has the UI font made from the face name.
 */
#include "common/language/ui_texts.h"

#include "common/language/language.h"
#include "common/language/ui_font.h"
#include "common/text_functions.h"

std::wstring g_strByte;
std::wstring g_strRecycle;
std::wstring g_strUnknowPer;
std::wstring g_strFindFile;
std::wstring g_strDefDiskName;
std::wstring g_strProductName;
std::wstring g_strDesktop;
std::wstring g_strAllType;
std::wstring g_strPicture;
std::wstring g_strAudio;
std::wstring g_strDocument;
std::wstring g_strVedio;
std::wstring g_strEmail;
std::wstring g_strArchive;
std::wstring g_strOther;
std::wstring g_strAllDate;
std::wstring g_strDateFormat;
std::wstring g_strRootDir;
std::wstring g_strUnknow;
std::wstring g_strCreatePreviewing;
std::wstring g_strLostDir;
std::wstring g_strFontFaceName;

// The fixed bound rejects an extra row, but a missing row would leave null pointers that the load
// loop dereferences.
const GlobalUIText kGlobalUITexts[kGlobalUITextCount] = {
    {L"Byte", &g_strByte},
    {L"Recycle", &g_strRecycle},
    {L"UnknowPer", &g_strUnknowPer},
    {L"FindFile", &g_strFindFile},
    {L"DefDiskName", &g_strDefDiskName},
    {L"ProductName", &g_strProductName},
    {L"Desktop", &g_strDesktop},
    {L"AllType", &g_strAllType},
    {L"Picture", &g_strPicture},
    {L"Audio", &g_strAudio},
    {L"Document", &g_strDocument},
    {L"Vedio", &g_strVedio},
    {L"Email", &g_strEmail},
    {L"Archive", &g_strArchive},
    {L"Other", &g_strOther},
    {L"AllDate", &g_strAllDate},
    {L"DateFormat", &g_strDateFormat},
    {L"RootDir", &g_strRootDir},
    {L"Unknow", &g_strUnknow},
    {L"CreatePreviewing", &g_strCreatePreviewing},
    {L"LostDir", &g_strLostDir},
    {L"FontFaceName", &g_strFontFaceName},
};

void LoadGlobalUIStrings(const std::wstring& partnerProductName) {
  // The first successful read caches the stream, so later keys are found without the file; a key
  // missing from it causes another read.
  for (const GlobalUIText& text : kGlobalUITexts) *text.pText = GetUIText(text.pszKey);
  // Must follow the loop, which would overwrite the partner's name.
  if (!partnerProductName.empty()) g_strProductName = partnerProductName;
  // The size texts show sizes up to 1024 bytes with this unit.
  SetSizeByteText(g_strByte);
  // Needs g_strFontFaceName loaded, because the font record keeps its own copy, cut to 31 units.
  CreateUIFont();
}

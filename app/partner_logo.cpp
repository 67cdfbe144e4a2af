/*
 * Loads a partner's picture from the program folder into the shared skin images and points the
 * control at it, or passes the name on unchanged.
 */
#include "app/partner_logo.h"

#include <QFileInfo>
#include <QImage>

#include "common/app_environment.h"
#include "ui/skin.h"
#include "ui/ui.h"

namespace qxapp {

void ApplyPartnerLogo(qx::ui::CControlUI* logo, const std::wstring& name) {
  if (name.find(L'/') == std::wstring::npos && name.find(L'\\') == std::wstring::npos) {
    const std::wstring path = GetProgramPath(name.c_str());
    QImage image;
    if (!path.empty() && QFileInfo(QString::fromStdWString(path)).isFile() &&
        image.load(QString::fromStdWString(path))) {
      // The prefix keeps a partner's "logo.png" from replacing a skin image of that name.
      const std::wstring key = L"oem/" + name;
      qx::ui::CSkinResources::Instance().AddImage(key, image);
      logo->SetBkImage(L"file='" + key + L"'");
      return;
    }
  }
  logo->SetBkImage(name);
}

}  // namespace qxapp

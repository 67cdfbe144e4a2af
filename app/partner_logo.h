// The partner's logos (oem.ini [UI] "TitleLogo", "AboutLogo") on a control of a window.
#pragma once

#include <string>

namespace qx::ui {
class CControlUI;
}

namespace qxapp {

// Shows name on logo: a picture file beside the program when name is a plain file name that
// loads as a picture, else an entry of the skin.
void ApplyPartnerLogo(qx::ui::CControlUI* logo, const std::wstring& name);

}  // namespace qxapp

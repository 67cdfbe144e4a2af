// The window library in one include.
#pragma once

#include "ui/application.h"
#include "ui/builder.h"
#include "ui/container.h"
#include "ui/control.h"
#include "ui/controls.h"
#include "ui/label.h"
#include "ui/list.h"
#include "ui/markup.h"
#include "ui/menu.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"
#include "ui/scrollbar.h"
#include "ui/skin.h"
#include "ui/skin_embed.h"
#include "ui/ui_types.h"
#include "ui/window.h"

// The engine's message boxes by key, shown with the program's message dialog.
//
// Kept apart from message_box.h so that only code that links the engine core needs it: the
// program installs the handler once at start, before worker threads run.
#pragma once

#include <type_traits>

#include "app/common_ui/message_box.h"
#include "engine/core/EngineUi.h"

static_assert(std::is_same_v<decltype(&ShowEngineMessageBox), EngineMessageBoxHandler>,
              "ShowEngineMessageBox must fit the engine's message-box hook");

inline void InstallEngineMessageBoxHandler() { SetEngineMessageBoxHandler(&ShowEngineMessageBox); }

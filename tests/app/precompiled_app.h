// Headers that the window tests' units include: compiled once for every test executable of
// the program (qxr_add_app_test) in a clang unity build, where each such executable is one or
// two large units that would otherwise each parse Qt, GoogleTest and the program's headers.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/format_list.h"
#include "app/main_frame.h"
#include "app/recover_process_dlg.h"
#include "app/result_rows.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "precompiled.h"
#include "results/check_tree_view.h"
#include "ui/ui.h"

// What the main window keeps for its result files (main_frame_results.cpp): the volume a
// loaded result is attached to and the disk number of a loaded lost-partition result; and
// the file chooser (replaceable by tests).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "disk/VolumeEntry.h"
#include "platform/qx_messages.h"

namespace qxapp {

// The save or open dialog of result files: owner, true to save, the offered name; the
// chosen path, empty when cancelled.
using ResultFileChooser =
    std::function<std::wstring(qx::WindowId owner, bool save, const std::wstring& name)>;

// The system's dialog: filter "Scan Result File(*.srf)", default extension "srf", an
// overwrite prompt when saving.
std::wstring ChooseResultFile(qx::WindowId owner, bool save, const std::wstring& name);

// The chooser of every main window (null: ChooseResultFile). Tests set one so that no file
// dialog opens.
void SetDefaultResultFileChooser(ResultFileChooser chooser);

// The offered name of a save: the local time as "%04d-%02d-%02d-%02d-%02d".
std::wstring MakeResultFileName(int year, int month, int day, int hour, int minute);

struct CResultFileSupport {
  // The volume a loaded result of modes 1 to 3 is attached to (null: none).
  std::unique_ptr<VolumeEntry> LoadedVolume;
  // The disk number of a loaded lost-partition result (-1: none).
  int LoadedDiskNumber = -1;
};

}  // namespace qxapp

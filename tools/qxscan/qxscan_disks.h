// qxscan's disks command (see qxscan_disks.cpp).
#pragma once

// args: image files to list as physical disks beside the machine's (may be none).
// Returns the process's exit status (0, or 2 for an image that cannot be mapped).
int RunDisksCommand(int argc, char** argv);

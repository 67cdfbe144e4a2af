// qxscan's disk-info command (see qxscan_diskinfo.cpp).
#pragma once

// No arguments. Returns the process's exit status: 0, or 2 for a usage error.
int RunDiskInfoCommand(int argc, char** argv);

// qxscan's phone-rows command (see qxscan_phone.cpp).
#pragma once

// args: the database file. Returns the process's exit status.
int RunPhoneRowsCommand(int argc, char** argv);

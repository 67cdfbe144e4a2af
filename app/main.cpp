// QXRecovery: recovers deleted and lost files from devices and disk images without writing
// to them.
#include "app/program_start.h"

int main(int argc, char** argv) { return qxapp::ProgramMain(argc, argv); }

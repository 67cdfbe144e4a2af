// The UDF part of the engine: its scan and its file writer.
//
// RegisterUdfEngine puts the scan of "UDF" into the scan controller's dispatch table and
// the reader-writer of FS_TYPE_UDF into the recovery factory. The program and the
// command-line drivers call it once at start-up, before a scan or recovery runs; calling it
// again does no harm.
#pragma once

void RegisterUdfEngine();

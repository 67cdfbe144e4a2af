// The UDF scan: the live tree and the deleted entries of a UDF volume as found items.
//
// Runs on the scan thread of a CScanControl (the controller's volume-scan table calls it,
// RegisterUdfEngine). The reader (CUDFVolume) walks the live directory tree from the root,
// then scans the partition for file identifiers no walk reached; each file it reports
// reaches the controller's UDF OnFileFound, which makes the item with a copy of the file's
// allocation descriptors. A volume the reader cannot open ends the run as InvalidVolume,
// without items.
#pragma once

class CScanControl;

void ScanUdf(CScanControl& scan);

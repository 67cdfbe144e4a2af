// What the main window keeps for its lost-partition mode: the one lost-partition controller
// (quick search of every disk, deep search of one disk, file scan of a found partition) and
// the hooks through which the controller reaches the window.
//
// The controller is aimed at one disk at a time; for the hooks that run on its worker (the
// disk's known volumes and record) it gets copies taken on the UI thread when it is aimed,
// so a refresh of the window's device lists never changes what a running search reads.
#pragma once

#include <memory>
#include <vector>

#include "app/device_lists.h"
#include "engine/partition/PartitionScanControl.h"

namespace qxapp {

class CMainFrame;

class CMainFrameLost {
 public:
  explicit CMainFrameLost(CMainFrame* frame);
  // Stops the controller's worker and waits for it.
  ~CMainFrameLost();
  CMainFrameLost(const CMainFrameLost&) = delete;
  CMainFrameLost& operator=(const CMainFrameLost&) = delete;

  CPartitionScanControl& Search() { return *m_pSearch; }
  // Aims the controller at a disk (any running worker stopped and joined first): its record
  // (null: none known) and the volumes the window's lists place on it.
  void AimAt(int diskNumber, const DiskIdentity* disk, const std::vector<VolumeRef>& volumes);

 private:
  CMainFrame* m_pFrame;
  PartitionScanOwner m_owner;
  std::vector<VolumeRef> m_vecVolumes;  // the volumes of the disk aimed at
  std::unique_ptr<CPartitionScanControl> m_pSearch;
};

}  // namespace qxapp

// Helpers of the result trees' tests (and of their fill benchmark): the UI texts the trees
// show, a receiver that records what a tree posts, and lookups of nodes by label.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/language/ui_texts.h"
#include "platform/qx_messages.h"
#include "results/check_tree.h"

namespace treetest {

using namespace qxresults;

// The English texts of the trees.
inline void SetEnglishTreeTexts() {
  g_strAllType = L"All Types";
  g_strPicture = L"Pictures";
  g_strAudio = L"Audio";
  g_strDocument = L"Documents";
  g_strVedio = L"Videos";
  g_strEmail = L"Email";
  g_strOther = L"Other";
  g_strAllDate = L"All Dates";
  g_strDateFormat = L"%s-%s";
  g_strRootDir = L"Root Folder";
}

// Records the messages posted to it (pumped on the test's thread).
class CPostRecorder {
 public:
  CPostRecorder()
      : m_receiver([this](qx::Message& msg) {
          m_messages.push_back({msg.id, msg.wParam});
          return intptr_t{0};
        }) {}
  qx::WindowId Id() const { return m_receiver.Id(); }
  // The messages posted so far, as (id, wParam), and forgets them.
  std::vector<std::pair<uint32_t, uintptr_t>> Take() {
    m_receiver.PumpOnce();
    auto out = std::move(m_messages);
    m_messages.clear();
    return out;
  }

 private:
  std::vector<std::pair<uint32_t, uintptr_t>> m_messages;
  qx::CQueueReceiver m_receiver;
};

// The node under parent (kTreeNone: top level) whose label is text; kTreeNone when none.
inline TreeItem Child(const CTreeNodes& nodes, TreeItem parent, const std::wstring& text) {
  for (TreeItem c : nodes.GetChildren(parent)) {
    if (nodes.GetText(c) == text) return c;
  }
  return kTreeNone;
}

// The labels of the children of parent, in order.
inline std::vector<std::wstring> Labels(const CTreeNodes& nodes, TreeItem parent) {
  std::vector<std::wstring> out;
  for (TreeItem c : nodes.GetChildren(parent)) out.push_back(nodes.GetText(c));
  return out;
}

// Fills a tree with entries and the end sentinel, as the result feed does.
inline void Fill(CCheckTreeCtrl& tree, const std::vector<std::wstring>& entries, int checked = 0) {
  tree.StartFill();
  for (const auto& e : entries) tree.PushEntry(e, checked);
  tree.PushEntry(kTreeDataEnd, 1);
  while (tree.DrainFill(std::chrono::milliseconds(100))) {
  }
}

}  // namespace treetest

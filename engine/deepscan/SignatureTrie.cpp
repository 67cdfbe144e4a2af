// The signature trie (see SignatureTrie.h).
#include "engine/deepscan/SignatureTrie.h"

// Grows a byte tree from inserted signatures and walks candidates down it; the root can be made
// here only because m_vecNodes is declared, and so constructed, before m_pRoot.
CSignatureTrie::CSignatureTrie() : m_pRoot(NewNode()) {}

SignatureTrieNode* CSignatureTrie::NewNode() {
  m_vecNodes.push_back(std::make_unique<SignatureTrieNode>());
  return m_vecNodes.back().get();
}

void CSignatureTrie::Insert(const uint8_t* bytes, int32_t length, int32_t pluginIndex) {
  if (bytes == nullptr || length >= static_cast<int32_t>(kMaxTrieWalkBytes)) return;
  SignatureTrieNode* node = m_pRoot;
  for (int32_t i = 0; i + 1 < length; ++i) {
    // This reference survives NewNode growing m_vecNodes, because the vector moves its owning
    // pointers, not the nodes.
    SignatureTrieNode*& child = node->Children[bytes[i]];
    if (child == nullptr) child = NewNode();
    node = child;
  }
  const uint8_t last = bytes[length > 0 ? length - 1 : 0];
  SignatureTrieNode*& child = node->Children[last];
  if (child == nullptr) child = NewNode();
  if (child->PluginIndex == -1) child->PluginIndex = pluginIndex;
}

int32_t CSignatureTrie::Match(const uint8_t* candidate) const {
  const SignatureTrieNode* node = m_pRoot;
  for (size_t i = 0; i < kMaxTrieWalkBytes; ++i) {
    const SignatureTrieNode* child = node->Children[candidate[i]];
    if (child == nullptr) break;
    node = child;
  }
  // With "AB" and "ABCD" inserted, "ABCX" stops at the node for C and gives -1, not the index of
  // "AB".
  return node->PluginIndex;
}

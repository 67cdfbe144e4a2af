// The signature trie of the deep scan: one node per signature prefix, one child per byte
// value, so that matching a candidate is one walk of at most 256 lookups and no comparisons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Longest walk from the root: no signature is longer (SignatureRecord lengths are 1 to 255).
constexpr size_t kMaxTrieWalkBytes = 256;

struct SignatureTrieNode {
  SignatureTrieNode* Children[256] = {};  // by byte value; null = no child
  int32_t PluginIndex = -1;               // plug-in whose signature ends here; -1 none
};

class CSignatureTrie {
 public:
  CSignatureTrie();
  CSignatureTrie(const CSignatureTrie&) = delete;
  CSignatureTrie& operator=(const CSignatureTrie&) = delete;

  // Inserts a signature of length bytes (a length of 0 or less inserts its first byte, a
  // length of more than 255 nothing). The plug-in inserted first keeps a signature that two
  // plug-ins share.
  void Insert(const uint8_t* bytes, int32_t length, int32_t pluginIndex);

  // Follows the candidate's bytes from the root as far as children exist (at most
  // kMaxTrieWalkBytes, so the candidate must have that many readable bytes) and returns the
  // index of the deepest node reached, -1 when it holds none: a shorter signature passed on
  // the way does not count.
  int32_t Match(const uint8_t* candidate) const;

  const SignatureTrieNode* GetRoot() const { return m_pRoot; }
  size_t GetNodeCount() const { return m_vecNodes.size(); }

 private:
  SignatureTrieNode* NewNode();
  std::vector<std::unique_ptr<SignatureTrieNode>> m_vecNodes;  // owns every node
  SignatureTrieNode* m_pRoot;
};

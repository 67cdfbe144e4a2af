// qxr_langpack: packs the text sources of the language files into "<language>.dat".
//
//   qxr_langpack <texts-folder> <output-folder> <language>...
//
// For each language it reads <texts-folder>/<language>/UI.txt and Message.txt (format in
// text_source.h) and writes <output-folder>/<language>.dat: a compound file whose streams
// "UI" and "Message" hold the scrambled entries. Before anything is written every language
// must pass the checks: each file well-formed without duplicate keys, every language with
// exactly the same keys per stream, and each key's printf conversions the same in every
// language (a translation that drops or reorders an argument would break the caller's
// formatting). Any failure prints "path:line: what" and exits with 1, so the build stops.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/language/language_format.h"
#include "platform/compound/compound_writer.h"
#include "tools/langpack/text_source.h"

namespace {

const char* const kStreamNames[] = {"UI", "Message"};
constexpr size_t kStreamCount = 2;

struct Language {
  std::string strName;
  langpack::TextSource aSources[kStreamCount];
};

std::wstring AsciiToWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Keys of one language's stream that another language lacks, and conversions that differ.
void CompareLanguages(const Language& reference, const Language& other, size_t stream,
                      std::vector<std::string>* errors) {
  std::map<std::string, const langpack::TextEntry*> theirs;
  for (const auto& entry : other.aSources[stream].vEntries) theirs[entry.strKey] = &entry;
  std::map<std::string, const langpack::TextEntry*> ours;
  for (const auto& entry : reference.aSources[stream].vEntries) ours[entry.strKey] = &entry;

  for (const auto& [key, entry] : ours) {
    auto it = theirs.find(key);
    if (it == theirs.end()) {
      errors->push_back(other.aSources[stream].strPath + ": key \"" + key + "\" is missing (present in " +
                        reference.aSources[stream].strPath + ")");
    } else if (it->second->strSignature != entry->strSignature) {
      errors->push_back(other.aSources[stream].strPath + ":" + std::to_string(it->second->nLine) + ": " +
                        key + ": conversions \"" + it->second->strSignature + "\" differ from \"" +
                        entry->strSignature + "\" in " + reference.aSources[stream].strPath);
    }
  }
  for (const auto& [key, entry] : theirs) {
    if (ours.find(key) == ours.end()) {
      errors->push_back(other.aSources[stream].strPath + ":" + std::to_string(entry->nLine) + ": key \"" +
                        key + "\" is not in " + reference.aSources[stream].strPath);
    }
  }
}

bool WriteLanguageFile(const Language& language, const std::filesystem::path& output,
                       std::vector<std::string>* errors) {
  qx::CCompoundWriter writer;
  for (size_t stream = 0; stream < kStreamCount; ++stream) {
    std::vector<unsigned char> bytes = langpack::BuildStreamBytes(language.aSources[stream].vEntries);
    if (bytes.size() >= kLanguageCutThresholdBytes) {
      errors->push_back(language.aSources[stream].strPath + ": the stream would take " +
                        std::to_string(bytes.size()) + " bytes; the reader takes less than " +
                        std::to_string(kLanguageCutThresholdBytes));
      return false;
    }
    const qx::CompoundError added = writer.AddStream(AsciiToWide(kStreamNames[stream]), std::move(bytes));
    if (added != qx::CompoundError::kOk) {
      errors->push_back(language.strName + ": " + qx::CompoundErrorText(added));
      return false;
    }
  }
  // Written beside the target and then renamed, so a failed run never leaves half a file.
  const std::filesystem::path target = output / (language.strName + ".dat");
  const std::filesystem::path temporary = output / (language.strName + ".dat.tmp");
  const qx::CompoundError written = writer.WriteToFile(temporary.string());
  if (written != qx::CompoundError::kOk) {
    errors->push_back(temporary.string() + ": " + qx::CompoundErrorText(written));
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    errors->push_back(target.string() + ": " + ec.message());
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qxr_langpack <texts-folder> <output-folder> <language>...\n");
    return 2;
  }
  const std::filesystem::path texts = argv[1];
  const std::filesystem::path output = argv[2];
  std::vector<std::string> errors;
  std::vector<Language> languages;
  for (int i = 3; i < argc; ++i) {
    Language language;
    language.strName = argv[i];
    for (size_t stream = 0; stream < kStreamCount; ++stream) {
      const std::filesystem::path source =
          texts / language.strName / (std::string(kStreamNames[stream]) + ".txt");
      langpack::ReadTextSource(source.string(), &language.aSources[stream], &errors);
    }
    languages.push_back(std::move(language));
  }
  if (errors.empty()) {
    for (size_t i = 1; i < languages.size(); ++i) {
      for (size_t stream = 0; stream < kStreamCount; ++stream)
        CompareLanguages(languages[0], languages[i], stream, &errors);
    }
  }
  if (errors.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    for (const Language& language : languages) {
      if (!WriteLanguageFile(language, output, &errors)) break;
    }
  }
  if (!errors.empty()) {
    for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const Language& language : languages) {
    std::printf("%s.dat: UI %zu keys, Message %zu keys\n", language.strName.c_str(),
                language.aSources[0].vEntries.size(), language.aSources[1].vEntries.size());
  }
  return 0;
}

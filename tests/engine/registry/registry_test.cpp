// Loading plug-ins from the "type" folder and finding them by tag and extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/registry/FormatPluginRegistry.h"
#include "engine/registry/PluginExtensionTable.h"
#include "engine/registry/PluginFolder.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A program folder with a "type" folder holding copies of the chosen stand-in plug-ins.
class ProgramFolder {
 public:
  ProgramFolder() {
    fs::create_directory(Type());
    // The mode is set explicitly so that the umask cannot leave the folder writable by others,
    // which would stop every load.
    chmod(Type().c_str(), 0755);
  }
  fs::path Type() const { return m_dir.Path() / "type"; }
  std::wstring Wide() const { return qx::Utf8ToWide(m_dir.Path().string()); }
  // Copies a built stand-in (file stem) under a name of the test's choice.
  fs::path Add(const std::string& stem, const std::string& asName = "", mode_t mode = 0755) const {
    // An empty name means the stem's own: "fmt_beta" becomes "fmt_beta.so".
    const fs::path to = Type() / (asName.empty() ? stem + ".so" : asName);
    fs::copy_file(fs::path(QXR_DUMMY_PLUGIN_DIR) / (stem + ".so"), to, fs::copy_options::overwrite_existing);
    // Set after the copy, which brings the source's permissions with it. Tests pass 0775 or 0757
    // here to make a single file unacceptable.
    chmod(to.c_str(), mode);
    return to;
  }
  void AddText(const std::string& name, const std::string& text) const {
    qxtest::WriteFileBytes(Type() / name, std::vector<uint8_t>(text.begin(), text.end()));
    // Not writable by group or others, so the file can be refused only for its content.
    chmod((Type() / name).c_str(), 0644);
  }

 private:
  qxtest::ScratchDir m_dir;
};

std::vector<std::wstring> Tags(const CFormatPluginRegistry& registry) { return registry.GetTags(); }

TEST(PluginRegistry, LoadsOnlyPluginsOfThisProgramInNameOrder) {
  ProgramFolder program;
  // Added before fmt_alpha on purpose: the order of the tags must come from the file names, not
  // from the order of creation.
  program.Add("fmt_beta");
  program.Add("fmt_alpha");
  program.Add("fmt_gamma");
  program.Add("fmt_noabi");                      // no interface version
  program.Add("fmt_oldabi");                     // another interface version
  program.Add("fmt_noformat");                   // no GetSupportFormat: not a plug-in
  program.Add("fmt_longtag");                    // a 21-character tag
  program.Add("notfmt_epsilon");                 // name without the fmt_ prefix
  program.Add("fmt_alpha", "fmt_alpha.so.bak");  // not named *.so
  program.AddText("fmt_junk.so", "not a library");
  std::vector<std::wstring> reported;
  CFormatPluginRegistry registry;
  registry.SetErrorReporter([&](const wchar_t* key) { reported.push_back(key); });
  registry.LoadPlugins(program.Wide());
  registry.BuildModuleMap();
  // Tags are listed once per loaded plug-in, not once per tag: fmt_alpha and fmt_beta both give
  // FILE_TYPE_GIF. The order is that of the file names.
  EXPECT_EQ(Tags(registry),
            (std::vector<std::wstring>{L"FILE_TYPE_GIF", L"FILE_TYPE_GIF", L"FILE_TYPE_ZIP"}));
  // Refused files are passed over without a report as long as at least one plug-in loads.
  EXPECT_TRUE(reported.empty());
  // Two plug-ins with one tag: the first loaded (by file name) answers.
  const CPluginModule* gif = registry.GetModuleByTag(L"FILE_TYPE_GIF");
  ASSERT_NE(gif, nullptr);
  EXPECT_NE(gif->GetPath().find("fmt_alpha.so"), std::string::npos);
  EXPECT_EQ(registry.GetModuleByTag(L"file_type_gif"), nullptr);  // case-sensitive
  EXPECT_EQ(registry.GetModuleByTag(L"FILE_TYPE_EPSILON"), nullptr);
  registry.Unload();
  EXPECT_EQ(registry.GetModuleCount(), 0u);
  // The map must be emptied along with the modules; an entry left behind would point to a module
  // that no longer exists.
  EXPECT_EQ(registry.GetModuleByTag(L"FILE_TYPE_GIF"), nullptr);
}

TEST(PluginRegistry, FilesAndFoldersOthersCanWriteAreNotLoaded) {
  ProgramFolder program;
  program.Add("fmt_alpha");
  program.Add("fmt_beta", "", 0775);   // group-writable
  program.Add("fmt_gamma", "", 0757);  // world-writable
  // The link points to a plug-in that does load, so a count of 2 below would mean that the link
  // was followed.
  fs::create_symlink(program.Type() / "fmt_alpha.so", program.Type() / "fmt_link.so");
  CFormatPluginRegistry registry;
  registry.LoadPlugins(program.Wide());
  // Fatal, because the next line reads module 0.
  ASSERT_EQ(registry.GetModuleCount(), 1u);
  EXPECT_NE(registry.GetModule(0)->GetPath().find("fmt_alpha.so"), std::string::npos);
  std::vector<std::wstring> listed;
  EnumPluginFormats(program.Wide(), &listed);
  // One entry, although four names lie in the folder: listing applies the same rules to files as
  // loading does.
  EXPECT_EQ(listed, std::vector<std::wstring>{L"FILE_TYPE_GIF"});

  // A folder others can write: nothing is loaded, and the failure is reported.
  chmod(program.Type().c_str(), 0777);
  std::vector<std::wstring> reported;
  // A second registry, since the first still holds the module it loaded while the folder was
  // acceptable.
  CFormatPluginRegistry open;
  open.SetErrorReporter([&](const wchar_t* key) { reported.push_back(key); });
  open.LoadPlugins(program.Wide());
  EXPECT_EQ(open.GetModuleCount(), 0u);
  // One report for the whole folder, not one for each file in it.
  EXPECT_EQ(reported, std::vector<std::wstring>{kPluginLoadFailedKey});
  // The old entry shows that the list is cleared even when the folder is refused and nothing is
  // read.
  listed = {L"stale"};
  EnumPluginFormats(program.Wide(), &listed);
  EXPECT_TRUE(listed.empty());
}

TEST(PluginRegistry, MissingFolderOrNoPluginReportsTheFailure) {
  qxtest::ScratchDir empty;
  std::vector<std::wstring> reported;
  CFormatPluginRegistry registry;
  registry.SetErrorReporter([&](const wchar_t* key) { reported.push_back(key); });
  registry.LoadPlugins(qx::Utf8ToWide(empty.Path().string()));  // no type folder
  EXPECT_EQ(reported.size(), 1u);

  ProgramFolder program;
  program.Add("fmt_noabi");
  // Both registries report into the same vector, so the first report must go before the second is
  // counted.
  reported.clear();
  CFormatPluginRegistry none;
  none.SetErrorReporter([&](const wchar_t* key) { reported.push_back(key); });
  none.LoadPlugins(program.Wide());
  // A folder whose only plug-in is refused counts as a failure, just like a missing folder. The
  // literal is compared here, so a change of the key's text shows up.
  EXPECT_EQ(reported, std::vector<std::wstring>{L"InitDllFailed"});
}

TEST(PluginRegistry, EnumPluginFormatsListsTagsAndKeepsNothingLoaded) {
  ProgramFolder program;
  program.Add("fmt_gamma");
  program.Add("fmt_alpha");
  program.Add("fmt_oldabi");
  program.Add("notfmt_epsilon");
  // Listing replaces the content of the vector and does not append to it.
  std::vector<std::wstring> listed = {L"old entry"};
  EnumPluginFormats(program.Wide(), &listed);
  // fmt_gamma was added first but comes second: the list follows the file names. The other two
  // files leave no entry.
  EXPECT_EQ(listed, (std::vector<std::wstring>{L"FILE_TYPE_GIF", L"FILE_TYPE_ZIP"}));
  // Listing twice, and loading afterwards, work alike: the libraries were unloaded in between.
  EnumPluginFormats(program.Wide(), &listed);
  EXPECT_EQ(listed.size(), 2u);
  CFormatPluginRegistry registry;
  registry.LoadPlugins(program.Wide());
  // Two modules, as in the listing: the refused files are the same on both ways.
  EXPECT_EQ(registry.GetModuleCount(), 2u);
}

TEST(PluginRegistry, ExtensionsFindTheirPlugin) {
  ProgramFolder program;
  program.Add("fmt_alpha");  // FILE_TYPE_GIF
  program.Add("fmt_gamma");  // FILE_TYPE_ZIP
  CFormatPluginRegistry registry;
  registry.LoadPlugins(program.Wide());
  registry.BuildModuleMap();
  const CPluginModule* gif = registry.GetModuleByTag(L"FILE_TYPE_GIF");
  const CPluginModule* zip = registry.GetModuleByTag(L"FILE_TYPE_ZIP");
  // One leading dot is dropped and case is ignored, so ".GIF" becomes "gif". From "..gif" a dot
  // remains and nothing matches, and a trailing space is not trimmed. An extension can also be
  // known to the table and still find nothing here: "jpg" belongs to a plug-in that this folder
  // does not hold.
  struct Row {
    const wchar_t* extension;
    const CPluginModule* expected;
  } rows[] = {
      {L".GIF", gif},    {L"GIF", gif},     {L"gif", gif},     {L"..gif", nullptr},
      {L"", nullptr},    {L".", nullptr},   {L"DOCX", zip},    {L"xlsx", zip},
      {L"png", nullptr}, {L"jpg", nullptr}, {L"mov", nullptr}, {L"gif ", nullptr},
  };
  for (const auto& row : rows)
    EXPECT_EQ(registry.GetModuleByExtension(row.extension), row.expected) << row.extension;
}

TEST(PluginExtensionTable, HoldsEveryExtensionOnceUnderOneTag) {
  size_t count = 0;
  const PluginExtensionRow* table = GetPluginExtensionTable(&count);
  // An exact count, to be changed together with the table whenever a row is added or removed.
  EXPECT_EQ(count, 172u);
  // Holds views into the table's own strings, not copies.
  std::set<std::wstring_view> seen;
  for (size_t i = 0; i < count; ++i) {
    // insert reports false in its second member when the extension was already there, so a
    // duplicate under another tag fails too.
    EXPECT_TRUE(seen.insert(table[i].Extension).second) << std::wstring(table[i].Extension);
    // Entries must be lower case: the table compares exactly, so an upper-case entry would never
    // match an extension that was lowered first.
    for (wchar_t c : table[i].Extension) EXPECT_FALSE(c >= L'A' && c <= L'Z');
  }
  struct Row {
    const wchar_t* extension;
    const wchar_t* tag;
  } rows[] = {{L"rdata", L"FILE_TYPE_GZIP"}, {L"tar.gz", L"FILE_TYPE_GZIP"}, {L"tgz", L"FILE_TYPE_GZIP"},
              {L"jps", L"FILE_TYPE_JPG"},    {L"tga", L"FILE_TYPE_PSD"},     {L"cdr", L"FILE_TYPE_RIFF"},
              {L"cdr2", L"FILE_TYPE_ZIP"},   {L"cr2", L"FILE_TYPE_CAMERA"},  {L"lisp", L"FILE_TYPE_TEXT"}};
  for (const auto& row : rows) {
    const std::wstring_view* tag = FindTagOfExtension(row.extension);
    // An unknown extension gives a null pointer, so this has to stop the test before the value is
    // read.
    ASSERT_NE(tag, nullptr) << row.extension;
    EXPECT_EQ(*tag, row.tag) << row.extension;
  }
  // Ignoring case is therefore the work of GetModuleByExtension, which does find "GIF" and "DOCX".
  EXPECT_EQ(FindTagOfExtension(L"RData"), nullptr);  // the table itself compares exactly
  EXPECT_EQ(FindTagOfExtension(L"ppt"), nullptr);
}

TEST(PluginFolder, NamesAndPaths) {
  EXPECT_TRUE(IsPluginFileName("fmt_jpg.so"));
  // At least one character must stand between the prefix and ".so".
  EXPECT_FALSE(IsPluginFileName("fmt_.so"));
  EXPECT_FALSE(IsPluginFileName("xfmt_jpg.so"));
  // The name must end in ".so"; a version number behind it is not accepted.
  EXPECT_FALSE(IsPluginFileName("fmt_jpg.so.1"));
  EXPECT_FALSE(IsPluginFileName("fmt_jpg.dll"));
  EXPECT_EQ(GetPluginFolder(L"/opt/qx"), "/opt/qx/type");
  // A trailing slash is not doubled. The root folder below is the shortest case: "/" gives
  // "/type", not "//type".
  EXPECT_EQ(GetPluginFolder(L"/opt/qx/"), "/opt/qx/type");
  EXPECT_EQ(GetPluginFolder(L"/"), "/type");
}

}  // namespace

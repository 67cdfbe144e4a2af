// The exchange file: a private folder of its own, a safe extension, an exact copy, and
// nothing left behind after the preview or the process ends.
#include "preview/exchange_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"
#include "test_support.h"

namespace {

using qxpreview::ExchangeFile;
namespace fs = std::filesystem;

// Drives ExchangeFile through set source, write, rename and reset, then checks the outcome on the
// real file system. The fixture points TMPDIR at a scratch folder before a test builds its
// ExchangeFile, so whatever the class creates can be found and counted there. The sources are
// in-memory streams filled with one repeated character, so size alone tells one copy from another.
// The last two tests cover cleanup: one by the destructor, the other by process exit in a forked
// child.
CMemoryStream StreamOf(size_t n, char fill) {
  CMemoryStream s;
  std::string bytes(n, fill);
  s.Write(bytes.data(), bytes.size());
  return s;
}

fs::path PathOf(const ExchangeFile& f) { return qx::WideToUtf8(f.GetPath()); }

// Every test puts the temporary folder into a scratch folder of its own.
class ExchangeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // The value is copied at once because a later setenv may invalidate the pointer getenv
    // returned.
    if (old) m_oldTmp = old;
    setenv("TMPDIR", m_tmp.Path().c_str(), 1);
  }
  void TearDown() override {
    // An empty m_oldTmp means there was nothing to restore, so the variable is removed and not set
    // to an empty string.
    if (m_oldTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    }
  }
  qxtest::ScratchDir m_tmp;
  std::string m_oldTmp;
};

TEST_F(ExchangeFileTest, LiesInAPrivateFolderAndEndsAfterTheCopy) {
  ExchangeFile file;
  EXPECT_EQ(file.WriteStream(), 1) << "no source";
  CMemoryStream big = StreamOf(5000, 'a');
  file.SetSource(&big);
  ASSERT_EQ(file.WriteStream(), 0);
  const fs::path path = PathOf(file);
  EXPECT_EQ(path.filename(), "Exchange.tmp");
  // Two steps up: the first parent is the private folder, the second the temporary folder.
  EXPECT_EQ(path.parent_path().parent_path(), m_tmp.Path());
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(path), 5000u);

  // Writing 10 bytes over the earlier 5000 must leave exactly 10, so the old content may not
  // survive behind the new.
  CMemoryStream small = StreamOf(10, 'b');
  file.SetSource(&small);
  ASSERT_EQ(file.WriteStream(), 0);
  EXPECT_EQ(fs::file_size(path), 10u);
}

TEST_F(ExchangeFileTest, ExtensionMovesTheFileAndBack) {
  CMemoryStream data = StreamOf(10, 'c');
  ExchangeFile file;
  file.SetSource(&data);
  ASSERT_EQ(file.WriteStream(), 0);
  const fs::path tmpPath = PathOf(file);
  // The copy already exists here, so changing the extension has to move the file as well as change
  // the reported path.
  file.SetExtension(L"docx");
  const fs::path docx = PathOf(file);
  EXPECT_EQ(docx.filename(), "Exchange.docx");
  EXPECT_TRUE(fs::exists(docx));
  EXPECT_FALSE(fs::exists(tmpPath));
  file.Reset();
  EXPECT_EQ(PathOf(file), tmpPath);
  EXPECT_TRUE(fs::exists(tmpPath));
}

TEST(ExchangeFileExtension, IsMadeSafe) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  // Dots, slashes, control and non-ASCII characters are dropped, while a plus sign stays. What
  // remains is cut to 16 characters, and if nothing remains, as with "..", the result is "tmp".
  const Case cases[] = {
      {L"pdf", L"pdf"},      {L"../../etc/passwd", L"etcpasswd"},
      {L"a/b", L"ab"},       {L"..", L"tmp"},
      {L"", L"tmp"},         {L"x\ny\x01z", L"xyz"},
      {L"tar.gz", L"targz"}, {L"\u00e9t\u00e9", L"t"},
      {L"c++", L"c++"},      {L"abcdefghijklmnopqrstuvwxyz", L"abcdefghijklmnop"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExchangeFile::SafeExtension(c.in), c.out) << qx::WideToUtf8(c.in);
}

TEST_F(ExchangeFileTest, AHostileExtensionStaysInTheFolder) {
  CMemoryStream data = StreamOf(10, 'd');
  ExchangeFile file;
  file.SetSource(&data);
  ASSERT_EQ(file.WriteStream(), 0);
  const fs::path folder = file.GetFolder();
  file.SetExtension(L"/../../escaped");
  EXPECT_EQ(PathOf(file).parent_path(), folder);
  EXPECT_TRUE(fs::exists(PathOf(file)));
  EXPECT_FALSE(fs::exists(m_tmp.Path() / "escaped"));
}

TEST_F(ExchangeFileTest, APlantedLinkInTheTemporaryFolderIsNotFollowed) {
  const fs::path victim = m_tmp.Path() / "victim";
  { std::ofstream(victim) << "keep me"; }
  // The link sits where a copy written straight into the temporary folder would land; following it
  // would overwrite the victim's text.
  fs::create_symlink(victim, m_tmp.Path() / "Exchange.tmp");
  CMemoryStream data = StreamOf(10, 'e');
  ExchangeFile file;
  file.SetSource(&data);
  ASSERT_EQ(file.WriteStream(), 0);
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
  EXPECT_NE(PathOf(file), m_tmp.Path() / "Exchange.tmp");
}

TEST_F(ExchangeFileTest, NothingStaysAfterThePreviewCloses) {
  fs::path folder;
  {
    CMemoryStream data = StreamOf(10, 'f');
    ExchangeFile file;
    file.SetSource(&data);
    ASSERT_EQ(file.WriteStream(), 0);
    file.SetExtension(L"docx");
    // Taken while the object lives, because the folder is looked for after its destructor has run.
    folder = file.GetFolder();
    ASSERT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(m_tmp.Path()));
}

TEST_F(ExchangeFileTest, NothingStaysAfterTheProcessExits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    static CMemoryStream data = StreamOf(10, 'g');
    auto* file = new ExchangeFile;  // still open when the process ends
    file->SetSource(&data);
    file->WriteStream();
    const std::string folder = file->GetFolder();
    (void)!::write(fds[1], folder.data(), folder.size());
    ::close(fds[1]);
    // std::exit runs exit handlers and static destructors but does not delete the heap object, so
    // the cleanup cannot come from its destructor.
    std::exit(0);
  }
  ::close(fds[1]);
  char buffer[512] = {};
  // The parent has closed its own write end, so a child that dies before writing gives end of file
  // and n is 0, not a read that blocks.
  const ssize_t n = ::read(fds[0], buffer, sizeof(buffer) - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(n, 0);
  // Checked only after waitpid, when the child's exit cleanup is over.
  EXPECT_FALSE(fs::exists(std::string(buffer, static_cast<size_t>(n))));
}

}  // namespace

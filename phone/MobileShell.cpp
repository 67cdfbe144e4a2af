/*
 * Drives a phone through adb and judges each step by the text it prints. RunCommand starts a
 * one-off adb process or types a line into one long-lived phone session; a reader thread for that
 * process adds the output to m_output, and RunCommand hands it to ParseReply until there is a
 * verdict. When a process ends its output, its reader appends m_szPrompt, which is how the parser
 * knows a step is over. Cd must therefore come first, since it sets that prompt, and Shell must
 * come before lines typed on the phone. Receive differs: it reads a forwarded port into a file
 * itself and uses no child process.
 */
#include "phone/MobileShell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwctype>

#include "common/language/language.h"
#include "common/ui_format.h"
#include "platform/qx_folders.h"
#include "platform/qx_process.h"
#include "platform/qx_strings.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::Utf8ToWide;
using qx::WideToUtf8;

constexpr const char* kAdb = "adb";
// Folder on the phone that links three steps: RootCat writes its copy here, and Pull and Remove
// address the same file by name.
constexpr const wchar_t* kStaging = L"/mnt/sdcard";
constexpr const char* kHelperPackage = "com.qxrecovery.helper";
constexpr const char* kHelperActivity = "com.qxrecovery.helper/com.qxrecovery.helper.MainActivity";

bool Has(const std::wstring& text, const wchar_t* pattern) {
  return text.find(pattern) != std::wstring::npos;
}

// Whitespace-separated fields of one line.
std::vector<std::wstring> Fields(const std::wstring& line) {
  std::vector<std::wstring> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::iswspace(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !std::iswspace(line[j])) ++j;
    // The test skips the empty field that blanks at the end of a line would otherwise add.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Splits at each CR and each LF, so "\r\n" yields an extra empty line and empty text yields one
// empty line. The parsers need no special case for these, because such a line has no fields and
// fails their checks.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A size as df prints it: a number of 1K blocks, or a number with a K, M, G or T suffix.
bool ReadDfSize(const std::wstring& field, int64_t* kib) {
  // Example: "1.5G" leaves the number 1.5 with unit 1048576, giving 1572864 KiB, while a bare
  // "2048" stays 2048. On failure kib is left untouched.
  if (field.empty()) return false;
  double unit = 1;
  std::wstring number = field;
  switch (std::towupper(field.back())) {
    case L'K':
      unit = 1;
      number.pop_back();
      break;
    case L'M':
      unit = 1024;
      number.pop_back();
      break;
    case L'G':
      unit = 1048576;
      number.pop_back();
      break;
    case L'T':
      unit = 1073741824.0;
      number.pop_back();
      break;
    default:
      break;
  }
  // Refuses signs and words, so a heading such as "Size" in the same column is not taken for a
  // number.
  if (number.empty() || number.find_first_not_of(L"0123456789.") != std::wstring::npos) return false;
  double value = 0;
  try {
    // std::stod throws on text that passes the character test but holds no number, such as a lone
    // ".".
    value = std::stod(WideToUtf8(number));
  } catch (...) {
    return false;
  }
  *kib = static_cast<int64_t>(value * unit);
  return true;
}

}  // namespace

// Creates the folder on first use, open to its owner only. An empty result means there is no
// usable folder, and RunCommand turns that into a failed Cd.
std::string MobileToolsFolder() {
  const qx::FolderInfo data = qx::GetAppDataFolder();
  if (data.path.empty()) return {};
  const std::string folder = data.path + "/ADBshell";
  if (!qx::CreateFolderPath(folder, 0700)) return {};
  return folder;
}

size_t FindLast(const std::wstring& text, const std::wstring& pattern) {
  // Without this test an empty pattern would count as found, as rfind then returns the text's
  // length.
  if (text.empty() || pattern.empty()) return std::wstring::npos;
  return text.rfind(pattern);
}

// Accepts by allow-list, because a device path can end up in a shell line, where blanks, quotes,
// ";" or "$" would change the command. "/dev/block/dm-0" passes; "/dev/block/" alone, "/dev/fuse"
// and anything containing ".." do not.
bool IsSafeDevicePath(const std::wstring& path) {
  const std::wstring prefix = L"/dev/block/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.find(L"..") != std::wstring::npos) return false;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    const wchar_t c = path[i];
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'.' || c == L'_' || c == L'-' || c == L'/';
    if (!ok) return false;
  }
  return true;
}

CMobileShell::CMobileShell(qx::WindowId window, uint64_t expectedKiB, const std::wstring& receivedPath)
    : m_hWnd(window), m_nExpectedKiB(expectedKiB), m_szReceivedPath(receivedPath) {}

// Close joins the reader threads, which hold this pointer; destroying a std::thread that is still
// joinable would end the program.
CMobileShell::~CMobileShell() { Close(); }

// For steps that run adb on the computer this text is only a record of the command. For RootCat,
// ExitShell, Su, ExitSu, NcListen and TransferEnd it is the very line RunCommand types into the
// phone, so a change here changes what runs. Arguments not given become empty strings.
std::wstring CMobileShell::MakeCommandText(MobileReply kind, const std::vector<std::wstring>& args) const {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::wstring(); };
  switch (kind) {
    case MobileReply::ExitPipe:
      return L"ExitPipe";
    case MobileReply::Cd:
      return L"cd " + Utf8ToWide(m_toolsFolder);
    case MobileReply::RootCat:
      return L"cat " + arg(0) + L" > " + kStaging + L"/" + arg(1);
    case MobileReply::Pull:
      return L"adb pull " + std::wstring(kStaging) + L"/" + arg(0) + L" \"" + arg(1) + L"\"";
    case MobileReply::Remove:
      return L"adb shell rm " + std::wstring(kStaging) + L"/" + arg(0);
    case MobileReply::StartServer:
      return L"adb start-server";
    case MobileReply::KillServer:
      return L"adb kill-server";
    case MobileReply::Shell:
      return L"adb shell";
    // Both leave one shell level with the same word; ParseReply tells them apart, expecting the
    // session to end for ExitShell and a phone prompt for ExitSu.
    case MobileReply::ExitShell:
    case MobileReply::ExitSu:
      return L"exit";
    case MobileReply::Su:
      return L"su";
    case MobileReply::Busybox:
      return L"adb shell busybox";
    case MobileReply::Install:
      return L"adb install busybox.apk";
    case MobileReply::Uninstall:
      return L"adb uninstall " + arg(0);
    case MobileReply::StartActivity:
      return L"adb shell am start -n " + Utf8ToWide(kHelperActivity);
    case MobileReply::Forward:
      return L"adb forward tcp:52330 tcp:52330";
    case MobileReply::NcListen:
      // Bound to the phone's loopback: only the forward from our computer reaches it, never
      // the phone's network.
      return L"busybox nc -l -s 127.0.0.1 -p 52330 -e dd if=" + arg(0);
    // Only the newline that RunCommand adds is sent. It makes the phone's shell show its prompt
    // again once the listener has ended.
    case MobileReply::TransferEnd:
      return L"";
    case MobileReply::NcReceive:
      return L"nc 127.0.0.1 52330 > \"" + arg(0) + L"\"";
    case MobileReply::Partitions:
      return L"adb shell cat /proc/partitions";
    case MobileReply::Mount:
      return L"adb shell mount";
    case MobileReply::Df:
      return L"adb shell df";
    case MobileReply::SdcardCheck:
      return L"adb shell /mnt/sdcard";
  }
  return L"";
}

void CMobileShell::AppendOutput(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Taking the smaller value first keeps the unsigned subtraction from wrapping; once the limit
    // is reached the room is 0 and further text is dropped.
    const size_t room = kMobileOutputChars - std::min(m_output.size(), kMobileOutputChars);
    m_output.append(text, 0, std::min(room, text.size()));
  }
  m_cond.notify_all();
}

// Runs on the child's own thread until the output ends. A read can stop in the middle of a
// character, so bytes are converted only up to the last complete one.
void CMobileShell::ReaderLoop(Child* child, bool hostStep) {
  char buf[4096];
  std::string pending;  // an incomplete UTF-8 sequence at the end of the last read
  for (;;) {
    const ssize_t n = read(child->outputFd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t keep = 0;  // bytes of a sequence cut at the end
    // Steps back over continuation bytes to the last lead byte. If the data ends in E2 82, the
    // byte E2 is found at back = 2 and needs 3, so both bytes are kept for the next read.
    for (size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
      const unsigned char c = static_cast<unsigned char>(pending[pending.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > back) keep = back;
      break;
    }
    const std::wstring text = Utf8ToWide(pending.data(), pending.size() - keep);
    pending.erase(0, pending.size() - keep);
    AppendOutput(text);
  }
  // No more bytes will come to complete the sequence, so what is left is converted as it is.
  if (!pending.empty()) AppendOutput(Utf8ToWide(pending.data(), pending.size()));
  (void)hostStep;
  // The process has ended its output: the computer's prompt is back.
  AppendOutput(L"\r\n" + m_szPrompt);
}

// Must not be called with m_lock held: it takes the lock itself, and the reader it joins needs the
// lock to add its last output. The output descriptor is closed only after the join, since the
// reader is still using it until then. A pid of -1 makes later calls and Stop pass over this
// child.
void CMobileShell::EndChild(Child* child) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    pid = child->pid;
  }
  if (pid > 0) qx::EndChildProcess(pid, 300);
  qx::CloseFd(&child->inputFd);
  if (child->reader.joinable()) child->reader.join();
  qx::CloseFd(&child->outputFd);
  std::lock_guard<std::mutex> lock(m_lock);
  child->pid = -1;
}

bool CMobileShell::StartHostStep(const std::vector<std::string>& argv) {
  // The previous step has to be joined first, because assigning to a std::thread that is still
  // running ends the program.
  EndChild(&m_step);
  qx::ChildProcess p;
  if (!qx::StartChildProcess(argv, &p)) return false;
  // Nothing is ever typed into a host step; only the session keeps its input open.
  qx::CloseFd(&p.inputFd);
  m_step.pid = p.pid;
  m_step.outputFd = p.outputFd;
  m_step.reader = std::thread([this] { ReaderLoop(&m_step, true); });
  return true;
}

bool CMobileShell::StartSession() {
  EndChild(&m_session);
  qx::ChildProcess p;
  // Giving -t twice makes adb allocate a terminal although our input is a pipe. The phone's shell
  // then echoes lines and prints the "$" and "#" prompts that ParseReply looks for.
  if (!qx::StartChildProcess({kAdb, "shell", "-t", "-t"}, &p)) return false;
  m_session.pid = p.pid;
  m_session.inputFd = p.inputFd;
  m_session.outputFd = p.outputFd;
  m_session.reader = std::thread([this] { ReaderLoop(&m_session, false); });
  return true;
}

// Returns 1 for success and 0 for failure, stop or timeout; m_szError holds text only when the
// cause was recognised. A negative timeoutSec selects m_nTimeout, and 0 waits without a limit.
int CMobileShell::RunCommand(MobileReply kind, const std::vector<std::wstring>& args, int timeoutSec) {
  if (m_bStop.load()) return 0;
  if (timeoutSec < 0) timeoutSec = m_nTimeout;
  m_nReply = kind;
  m_szError.clear();
  // Starts a new list, so Mount and Df have to run after Partitions or their data record is lost.
  if (kind == MobileReply::Partitions) m_partitions.clear();
  auto arg = [&](size_t i) { return i < args.size() ? WideToUtf8(args[i]) : std::string(); };

  if (kind == MobileReply::Cd) {
    // The shell works in the tools folder; a missing one is reported at once.
    m_toolsFolder = MobileToolsFolder();
    m_szLastCommand = MakeCommandText(kind, args);
    if (m_toolsFolder.empty()) {
      m_szError = kMobileNoToolsFolder;
      return 0;
    }
    m_szPrompt = Utf8ToWide(m_toolsFolder) + L">";
    return 1;
  }
  if (m_szPrompt.empty() && kind != MobileReply::ExitPipe) {
    // Every reply test needs the prompt: without the tools folder no step can be judged.
    m_szError = kMobileNoToolsFolder;
    return 0;
  }
  // Has to be set before the typed branch below, which sends this text to the phone.
  m_szLastCommand = MakeCommandText(kind, args);
  std::vector<std::string> argv;
  const std::string staged = WideToUtf8(kStaging) + "/" + arg(0);
  switch (kind) {
    case MobileReply::ExitPipe:
      // Both readers are joined before the output is cleared, so the prompts they append on ending
      // cannot be taken for the next step's reply.
      EndChild(&m_session);
      EndChild(&m_step);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_output.clear();
      }
      return 1;
    case MobileReply::NcReceive:
      return Receive(args.empty() ? L"" : args[0]);
    case MobileReply::Pull:
      argv = {kAdb, "pull", staged, arg(1)};
      break;
    case MobileReply::Remove:
      argv = {kAdb, "shell", "rm", staged};
      break;
    case MobileReply::StartServer:
      argv = {kAdb, "start-server"};
      break;
    case MobileReply::KillServer:
      argv = {kAdb, "kill-server"};
      break;
    case MobileReply::Busybox:
      argv = {kAdb, "shell", "busybox"};
      break;
    case MobileReply::Install:
      argv = {kAdb, "install", m_toolsFolder + "/busybox.apk"};
      break;
    case MobileReply::Uninstall:
      argv = {kAdb, "uninstall", args.empty() ? std::string(kHelperPackage) : arg(0)};
      break;
    case MobileReply::StartActivity:
      argv = {kAdb, "shell", "am", "start", "-n", std::string(kHelperActivity)};
      break;
    case MobileReply::Forward:
      argv = {kAdb, "forward", "tcp:52330", "tcp:52330"};
      break;
    case MobileReply::Partitions:
      argv = {kAdb, "shell", "cat", "/proc/partitions"};
      break;
    case MobileReply::Mount:
      argv = {kAdb, "shell", "mount"};
      break;
    case MobileReply::Df:
      argv = {kAdb, "shell", "df"};
      break;
    case MobileReply::SdcardCheck:
      argv = {kAdb, "shell", "/mnt/sdcard"};
      break;
    // Leaves argv empty, which marks Shell and the kinds that are typed into the session.
    default:
      break;
  }
  if (!argv.empty()) {
    if (!StartHostStep(argv)) return 0;
  } else if (kind == MobileReply::Shell) {
    if (!StartSession()) return 0;
  } else {
    // A line typed into the phone session.
    if (m_session.inputFd < 0) return 0;
    // The newline makes the phone's shell run the line. A write that takes only part of it counts
    // as a failure.
    const std::string line = WideToUtf8(m_szLastCommand) + "\n";
    if (write(m_session.inputFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 0;
  }

  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSec);
  // ParseReply reads and clears m_output, so the lock is held throughout the loop; only the wait
  // lets it go, which is when the readers can add text.
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    if (m_bStop.load()) return 0;
    if (timeoutSec != 0 && Clock::now() >= deadline) {
      // Drops the partial reply so that the next step is not judged by it.
      m_output.clear();
      m_szError.clear();
      return 0;
    }
    // Tested before the first wait, so a reply that is already there returns at once; -1 means the
    // text does not decide yet.
    const int r = ParseReply(kind);
    if (r >= 0) return r;
    // Blocks until the reader adds output, the stop, or the time limit.
    m_cond.wait_for(lock, std::chrono::milliseconds(200));
  }
}

// When leaving a shell gets no good reply, ExitPipe ends both children instead. The result is
// still that of the exit, but m_szError is cleared by the second call.
int CMobileShell::RunExit(MobileReply kind) {
  const int r = RunCommand(kind, {}, kMobileExitTimeout);
  if (!r) RunCommand(MobileReply::ExitPipe);
  return r;
}

// Can be called while another thread waits in RunCommand. That loop looks at the flag at least
// every 200 ms, so a notification sent just before it starts to wait costs only a short delay.
void CMobileShell::Stop() {
  m_bStop.store(true);
  m_cond.notify_all();
  pid_t pids[2];
  {
    std::lock_guard<std::mutex> lock(m_lock);
    pids[0] = m_step.pid;
    pids[1] = m_session.pid;
  }
  // Only the processes this shell started, by their ids; they are reaped in Close.
  for (pid_t pid : pids)
    if (pid > 0) kill(pid, SIGTERM);
}

void CMobileShell::Close() {
  // Set before the children are ended, so a RunCommand or Receive still running gives up rather
  // than waiting for output.
  m_bStop.store(true);
  m_cond.notify_all();
  EndChild(&m_session);
  EndChild(&m_step);
  m_partitions.clear();
}

bool CMobileShell::PromptSeen(const std::wstring& out) const {
  // The empty test matters: searching for an empty prompt would succeed at once and every step
  // would look finished.
  return !m_szPrompt.empty() && out.find(m_szPrompt) != std::wstring::npos;
}

// Finds or creates the single data record, so Mount and Df fill the same entry in either order.
// The reference is valid only until m_partitions grows again.
MobilePartition& CMobileShell::DataRecord() {
  for (MobilePartition& p : m_partitions)
    if (p.kind == MobilePartitionData) return p;
  MobilePartition record;
  record.kind = MobilePartitionData;
  m_partitions.push_back(record);
  return m_partitions.back();
}

bool CMobileShell::ParsePartitions(const std::wstring& out) {
  // "major minor #blocks name": the first line of each card gives its size in KiB.
  const wchar_t* names[2] = {L"mmcblk0", L"mmcblk1"};
  // Going by name first puts mmcblk0 ahead of mmcblk1 whatever the order of the lines, and the
  // index doubles as the record's kind.
  for (int kind = 0; kind < 2; ++kind) {
    for (const std::wstring& line : Lines(out)) {
      const std::vector<std::wstring> f = Fields(line);
      // The whole last field must match, which keeps out partitions such as mmcblk0p1. From "179 0
      // 15388672 mmcblk0" the field before the name gives 15388672 KiB.
      if (f.size() < 2 || f.back() != names[kind]) continue;
      int64_t kib = 0;
      if (!ReadDfSize(f[f.size() - 2], &kib)) continue;
      MobilePartition p;
      p.sizeKiB = kib;
      p.devicePath = std::wstring(L"/dev/block/") + names[kind];
      p.kind = kind;
      m_partitions.push_back(p);
      break;
    }
  }
  // Finding neither card still counts as a successful read; the list is then just empty.
  return true;
}

bool CMobileShell::ParseMount(const std::wstring& out) {
  // "DEVICE /data TYPE OPTIONS 0 0" (older phones) or "DEVICE on /data type TYPE (OPTIONS)".
  for (const std::wstring& line : Lines(out)) {
    // "/dev/block/dm-0 on /data type ext4 (rw)" has "on" and "/data" as its second and third
    // fields, so the first is the device. The exact comparison passes over mounts below it, such
    // as /data/media.
    const std::vector<std::wstring> f = Fields(line);
    std::wstring device;
    if (f.size() >= 2 && f[1] == L"/data")
      device = f[0];
    else if (f.size() >= 3 && f[1] == L"on" && f[2] == L"/data")
      device = f[0];
    if (device.empty()) continue;
    // Goes on to the next line, so a rejected device does not hide a later acceptable one.
    if (!IsSafeDevicePath(device)) continue;
    DataRecord().devicePath = device;
    return true;
  }
  return false;
}

bool CMobileShell::ParseDf(const std::wstring& out) {
  // "/data SIZE USED FREE BLKSIZE" (older phones, sizes with K, M or G) or "FILESYSTEM
  // 1K-BLOCKS USED AVAILABLE USE% /data" (the size in 1K blocks).
  for (const std::wstring& line : Lines(out)) {
    const std::vector<std::wstring> f = Fields(line);
    if (f.size() < 2) continue;
    int64_t kib = 0;
    if (f[0] == L"/data" || f.back() == L"/data") {
      // Both layouts carry the size in the second field: "/data 12G 3G 9G 4096" gives 12582912
      // KiB.
      if (!ReadDfSize(f[1], &kib)) continue;
      DataRecord().sizeKiB = kib;
      return true;
    }
  }
  return false;
}

// Returns 1 for success, 0 for failure and -1 while more output is needed. The caller holds
// m_lock. Tests search all the text gathered since the last verdict, so their order decides when
// several phrases are present.
int CMobileShell::ParseReply(MobileReply kind) {
  const std::wstring& out = m_output;
  const bool prompt = PromptSeen(out);
  int r = -1;
  auto fail = [&](const wchar_t* text) {
    m_szError = text ? text : L"";
    r = 0;
  };
  const bool noDevice = Has(out, L"device not found") || Has(out, L"no devices/emulators found");
  switch (kind) {
    case MobileReply::ExitPipe:
      r = 1;
      break;
    case MobileReply::Cd:
      r = prompt ? 1 : -1;
      break;
    case MobileReply::RootCat:
      // Errors are tested before "#", because the root prompt also comes back after a failed cat.
      if (Has(out, L"error:"))
        fail(L"error:");
      else if (Has(out, L"Permission denied"))
        fail(L"Permission denied");
      else if (Has(out, L"No such file or directory"))
        fail(L"No such file or directory");
      else if (Has(out, L"#"))
        r = 1;
      else if (prompt)
        fail(nullptr);  // the phone session ended
      break;
    case MobileReply::Pull:
      if (!prompt) break;
      if (Has(out, L"error:"))
        fail(L"error:");
      else if (Has(out, L"Permission denied"))
        fail(L"Permission denied");
      else if (Has(out, L"No such file or directory"))
        fail(L"No such file or directory");
      else
        r = 1;
      break;
    case MobileReply::Shell:
      // The computer's prompt here means adb itself has ended, so no session exists. Otherwise
      // either phone prompt will do, "$" for a normal user or "#" for root.
      if (Has(out, L"error:") || noDevice || prompt) {
        if (noDevice)
          fail(L"device not found");
        else if (Has(out, L"device offline"))
          fail(L"device offline");
        else
          fail(nullptr);
      } else if (Has(out, L"$") || Has(out, L"#")) {
        r = 1;
      }
      break;
    case MobileReply::Su:
      // A "$" shows that the shell is still the normal user's, so it is reported like a missing
      // su, and it is tested before "#".
      if (Has(out, L"su: not found") || Has(out, L"$") || prompt)
        fail(L"su: not found");
      else if (Has(out, L"#"))
        r = 1;
      break;
    case MobileReply::ExitSu:
      if (Has(out, L"$") || Has(out, L"#"))
        r = 1;
      else if (prompt)
        fail(nullptr);
      break;
    case MobileReply::Busybox:
      // Started without arguments, busybox prints a banner with its version; its absence once the
      // step is over means the program is not there.
      if (prompt) Has(out, L"BusyBox v") ? void(r = 1) : fail(L"busybox: not found");
      break;
    case MobileReply::Install:
      if (!prompt) break;
      if (Has(out, L"Success"))
        r = 1;
      else if (Has(out, L"INSTALL_CANCELED_BY_USER"))
        fail(L"INSTALL_CANCELED_BY_USER");
      else if (Has(out, L"INSTALL_FAILED_ALREADY_EXISTS"))
        fail(L"INSTALL_FAILED_ALREADY_EXISTS");
      else if (Has(out, L"can't find"))
        fail(L"can't find");
      else
        fail(nullptr);
      break;
    case MobileReply::StartActivity:
      if (prompt) Has(out, L"does not exist.") ? fail(L"does not exist.") : void(r = 1);
      break;
    case MobileReply::NcListen:
      // The listener prints nothing while it waits, so the terminal's echo of the typed line is
      // the sign. It shows that the line arrived, not that the port is open yet, which is why
      // Receive retries.
      if (Has(out, L"busybox nc"))
        r = 1;
      else if (prompt)
        fail(nullptr);
      break;
    case MobileReply::TransferEnd:
      // Here the computer's prompt means the session broke off during the copy; the phone's "#"
      // means the listener has finished.
      if (prompt)
        fail(L"copy file error");
      else if (Has(out, L"#"))
        r = 1;
      break;
    case MobileReply::Partitions:
      if (!prompt) break;
      if (noDevice)
        fail(L"device not found");
      else
        r = ParsePartitions(out) ? 1 : 0;
      break;
    case MobileReply::Mount:
    case MobileReply::Df:
      if (!prompt) break;
      if (noDevice)
        fail(L"device not found");
      else if (kind == MobileReply::Mount ? ParseMount(out) : ParseDf(out))
        r = 1;
      else
        fail(nullptr);
      break;
    case MobileReply::SdcardCheck:
      // Tries to run the folder as a command: the shell's refusal, saying it is a directory,
      // proves that /mnt/sdcard exists.
      if (prompt) Has(out, L"can't execute: Is a directory") ? void(r = 1) : fail(nullptr);
      break;
    case MobileReply::Remove:
    case MobileReply::StartServer:
    case MobileReply::KillServer:
    case MobileReply::ExitShell:
    case MobileReply::Uninstall:
    case MobileReply::Forward:
    case MobileReply::NcReceive:
      // For these kinds the end of the output is enough; their text is not examined.
      if (prompt) r = 1;
      break;
  }
  // Clearing along with the verdict gives the next step an empty buffer.
  if (r >= 0) m_output.clear();
  return r;
}

// Blocks the calling thread and returns 1 when the sender closed the connection after a transfer,
// else 0. An existing file at path is emptied first.
int CMobileShell::Receive(const std::wstring& path) {
  // Our own receiver: connects to the forwarded port on the computer's loopback and writes
  // what arrives into the file. The phone's listener may not be up yet when we connect (the
  // forward then closes at once): connecting is tried again until bytes arrive, the time
  // limit passes or the shell is stopped.
  m_nReceived.store(0);
  const std::string target = WideToUtf8(path);
  if (target.empty()) return 0;
  const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return 0;
  // Limits only the attempts to get data. The inner loop does not look at it, so a long transfer
  // is not cut off.
  const auto connectDeadline = Clock::now() + std::chrono::seconds(m_nTimeout);
  auto lastReport = Clock::now();
  int result = 0;
  while (!m_bStop.load()) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kMobilePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ended means the other side closed in good order; failed means a stop or an error. If
    // connecting is refused both stay false and the outer loop tries again.
    bool ended = false, failed = false;
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      char buf[65536];
      for (;;) {
        if (m_bStop.load()) {
          failed = true;
          break;
        }
        pollfd pfd{sock, POLLIN, 0};
        // The 200 ms limit brings the loop back to the stop flag even when no data arrives.
        const int pr = poll(&pfd, 1, 200);
        if (pr < 0 && errno != EINTR) {
          failed = true;
          break;
        }
        if (pr <= 0) continue;
        const ssize_t n = recv(sock, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failed = true;
          break;
        }
        if (n == 0) {
          ended = true;
          break;
        }
        ssize_t done = 0;
        // write may take only part of the buffer, so the rest is offered again until all n bytes
        // are in the file.
        while (done < n) {
          const ssize_t w = write(file, buf + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            failed = true;
            break;
          }
          done += w;
        }
        if (failed) break;
        m_nReceived += static_cast<uint64_t>(n);
        // Reports at most once a second, and not before the first full MiB. An expected 15388672
        // KiB gives a range of 15028 MiB, shown in the title as about 14.7 GiB.
        if (m_hWnd != qx::kNoWindow && Clock::now() - lastReport >= std::chrono::seconds(1)) {
          lastReport = Clock::now();
          const int mib = static_cast<int>(m_nReceived.load() / 1024 / 1024);
          const int range = static_cast<int>(m_nExpectedKiB / 1024);
          if (mib != 0)
            PostMobileProgress(m_hWnd, mib, range,
                               FormatUiText(GetUIText(L"MobileImageTitle"), {range / 1024.0, mib}), 0, 0);
        }
      }
    }
    close(sock);
    // No new attempt after a failure, since a second connection would append to what is already
    // written.
    if (failed) break;
    if (ended && m_nReceived.load() > 0) {
      result = 1;
      break;
    }
    // A close without data may only mean that the listener was not up yet. It is accepted as a
    // result only when nothing was expected and the time for retries has run out.
    if (ended && m_nExpectedKiB == 0 && Clock::now() >= connectDeadline) {
      result = 1;  // an empty source
      break;
    }
    if (Clock::now() >= connectDeadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(file);
  // A stop overrides the result, even if the last bytes had just arrived.
  return m_bStop.load() ? 0 : result;
}

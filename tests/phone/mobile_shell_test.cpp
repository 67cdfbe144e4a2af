// The phone command shell against the fake adb: the reply tests of each step, the parsers on
// the outputs of real phones, time limits and stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fake_phone.h"
#include "phone/MobileShell.h"

namespace {

using phonetest::FakePhone;
using Clock = std::chrono::steady_clock;

struct DeviceCase {
  const char* device;
  int64_t internalKiB, externalKiB;  // -1: no record
  const wchar_t* dataDevice;
  int64_t dataKiB;
};

TEST(MobileShell, ReadsThePartitionsOfRealPhones) {
  const DeviceCase cases[] = {
      {"android4", 7634944, 15558144, L"/dev/block/mmcblk0p10", 5557452},    // df "5.3G"
      {"android9", 30535680, -1, L"/dev/block/by-name/userdata", 24590024},  // df in 1K blocks
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.device);
    FakePhone phone("rooted", c.device);
    CMobileShell shell;
    ASSERT_EQ(shell.RunCommand(MobileReply::Cd), 1);
    ASSERT_EQ(shell.RunCommand(MobileReply::Partitions), 1);
    ASSERT_EQ(shell.RunCommand(MobileReply::Mount), 1);
    ASSERT_EQ(shell.RunCommand(MobileReply::Df), 1);
    std::vector<MobilePartition> list(shell.GetPartitions().begin(), shell.GetPartitions().end());
    size_t i = 0;
    ASSERT_EQ(list.size(), c.externalKiB < 0 ? 2u : 3u);
    EXPECT_EQ(list[i].kind, MobilePartitionInternal);
    EXPECT_EQ(list[i].devicePath, L"/dev/block/mmcblk0");
    EXPECT_EQ(list[i++].sizeKiB, c.internalKiB);
    if (c.externalKiB >= 0) {
      EXPECT_EQ(list[i].kind, MobilePartitionExternal);
      EXPECT_EQ(list[i++].sizeKiB, c.externalKiB);
    }
    EXPECT_EQ(list[i].kind, MobilePartitionData);
    EXPECT_EQ(list[i].devicePath, c.dataDevice);
    EXPECT_EQ(list[i].sizeKiB, c.dataKiB);
    // Each step is its own adb call with its own arguments.
    EXPECT_EQ(phone.Calls(),
              (std::vector<std::string>{"shell|cat|/proc/partitions", "shell|mount", "shell|df"}));
  }
}

struct ParseCase {
  const char* name;
  MobileReply kind;
  const wchar_t* output;
  int result;
  int64_t dataKiB;  // expected size of the data record, -1 to skip
  const wchar_t* dataDevice;
};

TEST(MobileShell, ParsersTakeOnlyWhatMatchesExactly) {
  const ParseCase cases[] = {
      {"mount /data on the first line", MobileReply::Mount,
       L"/dev/block/mmcblk0p2 /data ext4 rw 0 0\n/dev/block/mmcblk0p1 /system ext4 ro 0 0\n", 1, -1,
       L"/dev/block/mmcblk0p2"},
      {"mount only /data-like points", MobileReply::Mount,
       L"/dev/block/sda1 /data2 ext4 rw 0 0\n/dev/fuse /data/media fuse rw 0 0\n/dev/block/x /mnt/data ext4 "
       L"rw 0 0\n",
       0, -1, nullptr},
      {"mount device outside /dev/block", MobileReply::Mount, L"/sdcard/evil /data ext4 rw 0 0\n", 0, -1,
       nullptr},
      {"mount device with shell characters", MobileReply::Mount, L"/dev/block/a;reboot /data ext4 rw 0 0\n",
       0, -1, nullptr},
      {"mount device climbing out", MobileReply::Mount, L"/dev/block/../../sdcard/x /data ext4 rw 0 0\n", 0,
       -1, nullptr},
      {"df in G", MobileReply::Df, L"Filesystem Size Used Free Blksize\n/data 12.5G 1.0G 11.5G 4096\n", 1,
       13107200, nullptr},
      {"df in M", MobileReply::Df, L"/data 800M 10M 790M 4096\n", 1, 819200, nullptr},
      {"df in 1K blocks", MobileReply::Df, L"/dev/block/dm-2 24590024 9801232 14657720 41% /data\n", 1,
       24590024, nullptr},
      {"df /data/media only", MobileReply::Df, L"/data/media 1000 10 990 1% /storage/emulated\n", 0, -1,
       nullptr},
      {"df without /data", MobileReply::Df, L"/system 1.2G 0.8G 0.4G 4096\n", 0, -1, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMobileShell shell;
    shell.SetPromptForTest(L"TOOLS>");
    shell.AppendOutput(c.output);
    EXPECT_EQ(shell.ParseReply(c.kind), -1) << "no answer before the prompt";
    shell.AppendOutput(L"\r\nTOOLS>");
    EXPECT_EQ(shell.ParseReply(c.kind), c.result);
    if (c.result != 1) continue;
    ASSERT_EQ(shell.GetPartitions().size(), 1u);
    if (c.dataKiB >= 0) {
      EXPECT_EQ(shell.GetPartitions().front().sizeKiB, c.dataKiB);
    }
    if (c.dataDevice) {
      EXPECT_EQ(shell.GetPartitions().front().devicePath, c.dataDevice);
    }
  }
}

TEST(MobileShell, PartitionsWithoutInternalCardOrSpaces) {
  CMobileShell shell;
  shell.SetPromptForTest(L"TOOLS>");
  shell.AppendOutput(
      L"major minor  #blocks  name\r\nmmcblk0\r\n 179 32 3872256 mmcblk1\r\n 179 33 3868160 "
      L"mmcblk1p1\r\nTOOLS>");
  ASSERT_EQ(shell.ParseReply(MobileReply::Partitions), 1);
  ASSERT_EQ(shell.GetPartitions().size(), 1u);
  EXPECT_EQ(shell.GetPartitions().front().kind, MobilePartitionExternal);
  EXPECT_EQ(shell.GetPartitions().front().sizeKiB, 3872256);

  shell.AppendOutput(L"major minor  #blocks  name\r\n 8 0 1000 sda\r\nTOOLS>");
  EXPECT_EQ(shell.ParseReply(MobileReply::Partitions), 1);
}

TEST(MobileShell, OutputIsCountedInCharacters) {
  // 4000 three-byte characters come before the /data line: 12000 bytes, but 4000 characters
  // of the 10239 kept.
  FakePhone phone("rooted");
  std::string df;
  for (int i = 0; i < 4000; ++i) df += "\xe4\xb8\xad";
  df += "\n/data 2.0G 1.0G 1.0G 4096\n";
  std::ofstream(phone.PhoneFolder() / "df.txt") << df;
  CMobileShell shell;
  ASSERT_EQ(shell.RunCommand(MobileReply::Cd), 1);
  ASSERT_EQ(shell.RunCommand(MobileReply::Df), 1);
  EXPECT_EQ(shell.GetPartitions().front().sizeKiB, 2097152);
}

struct SessionCase {
  const char* state;
  int shellResult;
  const wchar_t* shellError;
  int suResult;
  const wchar_t* suError;
};

TEST(MobileShell, PhoneSessionByPhoneState) {
  const SessionCase cases[] = {
      {"nodevice", 0, L"device not found", 0, L""},
      {"offline", 0, L"device offline", 0, L""},
      {"unrooted", 1, L"", 0, L"su: not found"},
      {"rooted", 1, L"", 1, L""},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.state);
    FakePhone phone(c.state);
    CMobileShell shell;
    ASSERT_EQ(shell.RunCommand(MobileReply::Cd), 1);
    EXPECT_EQ(shell.RunCommand(MobileReply::Shell, {}, 10), c.shellResult);
    EXPECT_EQ(shell.GetErrorText(), c.shellError);
    if (!c.shellResult) continue;
    EXPECT_EQ(shell.RunCommand(MobileReply::Su, {}, 10), c.suResult);
    EXPECT_EQ(shell.GetErrorText(), c.suError);
    if (c.suResult) {
      EXPECT_EQ(shell.RunExit(MobileReply::ExitSu), 1);
    }
    EXPECT_EQ(shell.RunExit(MobileReply::ExitShell), 1);
    EXPECT_EQ(phone.Calls(), (std::vector<std::string>{"shell|-t|-t"}));
  }
}

TEST(MobileShell, ArgumentsStayWholeWithoutAShellLine) {
  FakePhone phone("rooted");
  phone.PutFile("/mnt/sdcard/qxr_s.db", "db");
  const std::string target = (phone.Root() / "a b; rm -rf x").string();
  CMobileShell shell;
  ASSERT_EQ(shell.RunCommand(MobileReply::Cd), 1);
  ASSERT_EQ(shell.RunCommand(MobileReply::Pull, {L"qxr_s.db", std::wstring(target.begin(), target.end())}),
            1);
  EXPECT_EQ(phone.Calls(), (std::vector<std::string>{"pull|/mnt/sdcard/qxr_s.db|" + target}));
  EXPECT_TRUE(std::filesystem::exists(target));
  // A pull of a file the phone lacks fails with adb's "error:".
  EXPECT_EQ(shell.RunCommand(MobileReply::Pull, {L"none.db", L"/nonexistent/x"}), 0);
  EXPECT_EQ(shell.GetErrorText(), L"error:");
}

TEST(MobileShell, NoToolsFolderFailsAtOnceWithOurMessage) {
  FakePhone phone("rooted");
  CMobileShell shell;  // no Cd: the prompt is unknown
  const auto start = Clock::now();
  EXPECT_EQ(shell.RunCommand(MobileReply::KillServer), 0);
  EXPECT_EQ(shell.GetErrorText(), kMobileNoToolsFolder);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(phone.Calls().empty());
}

// The pulled databases and images pass through the tools folder: only its owner may enter it.
TEST(MobileShell, ToolsFolderIsMadeForItsOwnerOnly) {
  FakePhone phone("rooted");
  std::filesystem::remove_all(phone.ToolsFolder());
  const std::string folder = MobileToolsFolder();
  ASSERT_EQ(folder, phone.ToolsFolder().string());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MobileShell, TimeLimitAndStopEndTheWait) {
  FakePhone phone("rooted");
  phone.Set("FAKE_ADB_SLEEP", "5");
  {
    CMobileShell shell;
    ASSERT_EQ(shell.RunCommand(MobileReply::Cd), 1);
    const auto start = Clock::now();
    EXPECT_EQ(shell.RunCommand(MobileReply::Partitions, {}, 1), 0);
    EXPECT_EQ(shell.GetErrorText(), L"");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
  CMobileShell shell;
  ASSERT_EQ(shell.RunCommand(MobileReply::Cd), 1);
  const auto start = Clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shell.Stop();
  });
  EXPECT_EQ(shell.RunCommand(MobileReply::Partitions, {}, 0), 0);  // no time limit: only the stop ends it
  stopper.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(shell.RunCommand(MobileReply::KillServer), 0) << "a stopped shell fails at once";
}

}  // namespace

// mirel-completion-check: completion on Windows (ShellExecuteOpen, DebugTrace,
// HandOver), the setup file's names only Windows refuses, and a statement from
// scripts/publish checked by Windows' own Ed25519 and SHA-512, under Wine.
//
//   mirel-completion-check [GTEST FLAGS] KEY METAINFO SIGFILE
//       runs the tests; KEY, METAINFO and SIGFILE come from scripts/publish
//       (completion-check.sh).
//   mirel-completion-check mark FILE     leaves FILE (what ShellExecuteOpen starts)
//   mirel-completion-check trace TEXT    DebugTrace(TEXT)
//   mirel-completion-check hold EVENT    runs until EVENT is set (at most a minute)
//
// Started with no arguments while MIREL_COMPLETION_MARK is set, it leaves
// that file too: ShellExecuteOpen passes no arguments to a program.
#include "app/Handoff.h"
#include "pattern.h"
#include "platform/DebugTrace.h"
#include "platform/FileAt.h"
#include "platform/SetupFile.h"
#include "platform/ShellOpen.h"
#include "platform/Utf16_win32.h"
#include "trust/Signature.h"
#include "trust/Statement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;
using mirel::toUtf16;
using mirel::toUtf8;

namespace {

// What the command line gives: the publisher's key, its metainfo and
// signature file; and a work folder of this run.
std::string publisherKey;
fs::path publishedMetainfo;
fs::path publishedSignature;
fs::path work;

std::wstring SelfPath() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return self;
}

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Leaves the mark file whole: written beside it, then renamed.
int LeaveMark(const std::wstring &file, const std::string &text) {
  const std::wstring temp = file + L".tmp";
  WriteAll(temp, text);
  return MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

// Waits for a file that another process leaves, at most a minute.
bool WaitForFile(const fs::path &path) {
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(path))
      return true;
    Sleep(100);
  }
  return false;
}

// A child process, ended and waited for when the object goes away.
class Child {
public:
  explicit Child(std::wstring commandLine, DWORD flags = 0) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    Started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             nullptr, &si, &Info) != 0;
  }
  ~Child() {
    if (!Started)
      return;
    if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(Info.hProcess, 99);
      WaitForSingleObject(Info.hProcess, 30000);
    }
    CloseHandle(Info.hThread);
    CloseHandle(Info.hProcess);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  bool Started = false;
  PROCESS_INFORMATION Info = {};
};

class Handle {
public:
  explicit Handle(HANDLE h = nullptr) : H(h) {}
  ~Handle() {
    if (H != nullptr && H != INVALID_HANDLE_VALUE)
      CloseHandle(H);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE H;
};

std::wstring Quote(const std::wstring &s) {
  return L"\"" + s + L"\"";
}

// --- ShellExecuteOpen ---------------------------------------------------------

// A program starts (> 32); what is no file gives an error.
TEST(ShellExecuteOpen, StartsProgramsAndScriptsAndRefusesTheRest) {
  const std::wstring self = SelfPath();
  // A copy of this check under a Korean name with a blank, started as it is:
  // it finds its mark file in the environment.
  const fs::path program = work / L"미렐 설치.exe";
  fs::copy_file(self, program, fs::copy_options::overwrite_existing);
  const fs::path programMark = work / L"program.mark";
  // A command script that starts this check with arguments.
  const fs::path script = work / L"run check.cmd";
  const fs::path scriptMark = work / L"script.mark";
  WriteAll(script,
           "@" + toUtf8(Quote(self)) + " mark " + toUtf8(Quote(scriptMark.wstring())) + "\r\n");
  fs::create_directory(work / L"a folder");
  WriteAll(work / L"no-association.mirelnoassoc", "nothing opens this");

  struct Case {
    const char *name;
    std::string path;
    bool opens;
    fs::path mark; // empty: nothing to wait for
  };
  const std::array<Case, 6> cases{{
      {"program (Korean name, blank)", toUtf8(program.wstring()), true, programMark},
      {"command script, with arguments", toUtf8(script.wstring()), true, scriptMark},
      {"missing file", toUtf8((work / L"missing.exe").wstring()), false, {}},
      {"a folder", toUtf8((work / L"a folder").wstring()), false, {}},
      {"empty path", "", false, {}},
      {"no program for the type",
       toUtf8((work / L"no-association.mirelnoassoc").wstring()),
       false,
       {}},
  }};
  SetEnvironmentVariableW(L"MIREL_COMPLETION_MARK", programMark.c_str());
  for (const Case &c : cases) {
    const int result = mirel::ShellExecuteOpen(c.path);
    if (!c.opens) {
      EXPECT_LE(result, 32) << c.name;
      continue;
    }
    EXPECT_GT(result, 32) << c.name;
    if (result > 32 && !c.mark.empty()) {
      EXPECT_TRUE(WaitForFile(c.mark)) << c.name << ": no mark file";
      std::printf("%s: started, %s\n", c.name, ReadAll(c.mark).c_str());
    }
  }
  SetEnvironmentVariableW(L"MIREL_COMPLETION_MARK", nullptr);
  EXPECT_EQ(mirel::ShellExecuteOpen(toUtf8((work / L"missing.exe").wstring())), 2)
      << "a missing file is error 2 (file not found)";
}

// --- DebugTrace ---------------------------------------------------------------

// Runs "trace TEXT" under this process as its debugger, with standard error
// going to a file; returns what reached the debugger.
std::string TraceInChild(const std::string &text, const fs::path &errFile, bool &exited) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Handle err(CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err.H;
  si.hStdOutput = err.H;
  si.hStdInput = nullptr;
  std::wstring cmd = Quote(SelfPath()) + L" trace " + Quote(toUtf16(text));
  PROCESS_INFORMATION pi = {};
  exited = false;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &si, &pi))
    return "(not started)";
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  std::string seen;
  // Bounded: a few hundred events at most (process, threads, DLLs, output).
  for (int i = 0; i < 2000 && !exited; ++i) {
    DEBUG_EVENT event = {};
    if (!WaitForDebugEvent(&event, 30000))
      break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT: {
      const Handle image(event.u.CreateProcessInfo.hFile); // ours to close
      break;
    }
    case LOAD_DLL_DEBUG_EVENT: {
      const Handle dll(event.u.LoadDll.hFile); // ours to close
      break;
    }
    case OUTPUT_DEBUG_STRING_EVENT: {
      const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
      const size_t unit = info.fUnicode ? 2 : 1;
      std::string bytes(info.nDebugStringLength * unit, '\0');
      SIZE_T read = 0;
      ReadProcessMemory(process.H, info.lpDebugStringData, bytes.data(), bytes.size(), &read);
      bytes.resize(read);
      if (info.fUnicode) {
        std::wstring wide(bytes.size() / 2, L'\0');
        memcpy(wide.data(), bytes.data(), wide.size() * 2);
        seen += toUtf8(wide.c_str());
      } else {
        seen += bytes.c_str();
      }
      break;
    }
    case EXCEPTION_DEBUG_EVENT:
      if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
        status = DBG_EXCEPTION_NOT_HANDLED;
      break;
    case EXIT_PROCESS_DEBUG_EVENT:
      exited = true;
      break;
    default:
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (!exited)
    TerminateProcess(process.H, 99);
  WaitForSingleObject(process.H, 30000);
  return seen;
}

// The debugger and standard error get the line.
TEST(DebugTrace, ReachesTheDebuggerAndStandardError) {
  const std::string text = "DebugTrace check: setup finished";
  bool exited = false;
  const std::string debugger = TraceInChild(text, work / L"trace.err", exited);
  EXPECT_TRUE(exited) << "the traced child ran to its end";
  EXPECT_EQ(debugger, text + "\n") << "what the debugger got";
  // Standard error is in text mode: the line ends in CR LF.
  EXPECT_EQ(ReadAll(work / L"trace.err"), text + "\r\n") << "what standard error got";
}

// --- HandOver -----------------------------------------------------------------

// The verified file (a copy of this check, which leaves its mark when
// started) is placed next to the downloader and started; where it cannot
// be placed, the work folder's file starts. A file planted at "<setup>.part"
// is never touched, and no temporary file is left.
enum class Dst { Old, None, FolderMissing, OpenWithoutDeleteSharing };
struct HandOverCase {
  const char *name;
  int n; // names the files
  Dst dst;
  bool placed;

  friend void PrintTo(const HandOverCase &c, std::ostream *os) { *os << c.name; }
};

const HandOverCase handOverCases[] = {
    {"ReplacesAnOlderFile", 1, Dst::Old, true},
    {"NewDestination", 2, Dst::None, true},
    {"DestinationFolderMissing", 3, Dst::FolderMissing, false},
    {"DestinationOpenWithoutDeleteSharing", 4, Dst::OpenWithoutDeleteSharing, false},
};

struct NoView : mirel::IHandoffView {
  void CopyProgress(uint64_t, uint64_t) override {}
  void Placed() override { Seen = true; }
  bool Seen = false;
};

class HandOverRow : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOverRow, PlacesAndStartsOrStartsTheVerifiedFile) {
  const HandOverCase &c = GetParam();
  const fs::path workFolder = work / (L"work 작업 " + std::to_wstring(c.n));
  const fs::path app = c.dst == Dst::FolderMissing ? work / L"no such folder"
                                                   : work / (L"app 미렐 " + std::to_wstring(c.n));
  fs::create_directories(workFolder);
  if (c.dst != Dst::FolderMissing)
    fs::create_directories(app);
  const std::wstring name = L"설치 " + std::to_wstring(c.n) + L".exe";
  fs::copy_file(SelfPath(), workFolder / name);
  const std::string verified = ReadAll(workFolder / name);
  const std::string old = mirel::test::Pattern((3 << 20) + 5, 7);
  if (c.dst == Dst::Old || c.dst == Dst::OpenWithoutDeleteSharing)
    WriteAll(app / name, old);
  fs::path part = app / name;
  part += L".part";
  if (c.dst != Dst::FolderMissing)
    WriteAll(part, "planted");
  const fs::path mark = work / (L"handover " + std::to_wstring(c.n) + L".mark");
  SetEnvironmentVariableW(L"MIREL_COMPLETION_MARK", mark.c_str());
  const int workFd = mirel::OpenFolder(toUtf8(workFolder.wstring()));
  ASSERT_GE(workFd, 0);
  NoView view;
  mirel::THandoffResult result;
  {
    // As the loader holds a running program: reading shared, no deleting.
    Handle holder(c.dst == Dst::OpenWithoutDeleteSharing
                      ? CreateFileW((app / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                      : nullptr);
    result = mirel::HandOver(workFd, toUtf8(workFolder.wstring()) + "\\",
                             toUtf8(app.wstring()) + "\\", toUtf8(name), view, [] { return 0u; });
  }
  mirel::CloseFile(workFd);
  SetEnvironmentVariableW(L"MIREL_COMPLETION_MARK", nullptr);
  EXPECT_TRUE(view.Seen) << "the window was told";
  EXPECT_GT(result.ShellResult, 32) << "something started";
  EXPECT_TRUE(WaitForFile(mark)) << "no mark file";
  if (c.placed) {
    EXPECT_TRUE(result.Way == mirel::THandoffWay::Linked ||
                result.Way == mirel::THandoffWay::Copied)
        << "placed";
    EXPECT_TRUE(ReadAll(app / name) == verified) << "the placed file has the verified bytes";
    std::printf("%s: %s\n", c.name,
                result.Way == mirel::THandoffWay::Linked ? "a hard link" : "a copy");
  } else {
    EXPECT_EQ(result.Way, mirel::THandoffWay::WorkFile) << "the work folder's file started";
    if (c.dst == Dst::OpenWithoutDeleteSharing) {
      EXPECT_TRUE(ReadAll(app / name) == old) << "the old file is kept";
    }
  }
  if (c.dst != Dst::FolderMissing) {
    EXPECT_EQ(ReadAll(part), "planted") << "a planted .part was written";
    size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(app)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 2u) << "a temporary file is left";
  } else {
    EXPECT_FALSE(fs::exists(app)) << "the folder was made";
  }
  EXPECT_TRUE(ReadAll(workFolder / name) == verified) << "the verified file changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, HandOverRow, testing::ValuesIn(handOverCases),
                         [](const auto &row) { return std::string(row.param.name); });

// --- IsSafeSetupFileName ------------------------------------------------------

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// The names every system refuses or takes are in
// tests/platform/SetupFileTest.cpp; these only Windows refuses.
TEST(IsSafeSetupFileName, WindowsRulesOnTopOfTheLinuxOnes) {
  const std::array<std::string, 21> refused{{
      // Windows only: reserved characters.
      "a<b",
      "a>b",
      "C:setup.exe",
      "setup.exe:stream",
      "a\"b",
      "a|b",
      "setup?.exe",
      "*.exe",
      // Trailing dot or space.
      "setup.exe.",
      "setup.exe ",
      // Device names, any case, with or without an extension.
      "CON",
      "nul.exe",
      "Aux.tar.gz",
      "prn",
      "COM1.exe",
      "lpt9",
      "CON .txt",
      "COM\xC2\xB9.exe",
      // Not UTF-8, and too long for one Windows name.
      "setup\xff.exe",
      std::string(256, 'a'),
      Repeat("미", 256),
  }};
  for (const std::string &name : refused) {
    // Shown cut after 40 bytes (not inside a UTF-8 sequence), bytes below
    // blank as hexadecimal.
    size_t cut = std::min<size_t>(name.size(), 40);
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    std::string shown;
    for (const char c : name.substr(0, cut)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      shown +=
          static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? std::string(hex) : std::string(1, c);
    }
    if (name.size() > cut)
      shown += "... (" + std::to_string(name.size()) + " bytes)";
    EXPECT_FALSE(mirel::IsSafeSetupFileName(name)) << "should be refused: \"" << shown << "\"";
  }
}

// --- The statement of a metainfo from scripts/publish --------------------------

// (VerifyEd25519 and SHA-512 on Windows' own code: tests/trust/SignatureTest.cpp.)

std::string FlipBit(std::string bytes, size_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
  return bytes;
}

// A metainfo and its statement by scripts/publish with a --new-key key
// (serial 1, expiring in 30 days), checked as the downloader checks them.
TEST(CheckStatement, OnAMetainfoFromPublish) {
  const std::string metainfo = ReadAll(publishedMetainfo);
  const std::string file = ReadAll(publishedSignature);
  ASSERT_FALSE(metainfo.empty()) << "no metainfo at " << publishedMetainfo.string();
  const mirel::TStatementParse parsed = mirel::ParseStatement(file);
  ASSERT_TRUE(parsed.Statement.has_value()) << parsed.Error;
  const auto keys = mirel::ParseAcceptedKeys(publisherKey);
  ASSERT_TRUE(keys.has_value() && keys->size() == 1) << publisherKey;
  std::string otherKey = (*keys)[0].Key;
  otherKey[0] = static_cast<char>(otherKey[0] ^ 1);
  const std::int64_t now = std::time(nullptr);
  using mirel::TStatementVerdict;
  struct Case {
    const char *name;
    std::vector<mirel::TAcceptedKey> keys;
    std::string product, metainfo;
    std::int64_t now;
    std::uint64_t highest;
    TStatementVerdict verdict;
  };
  const std::string id = (*keys)[0].Id;
  const std::array<Case, 8> cases{{
      {"as published", *keys, "mirelS", metainfo, now, 0, TStatementVerdict::Accepted},
      {"the same serial again", *keys, "mirelS", metainfo, now, 1, TStatementVerdict::Accepted},
      {"after a higher serial", *keys, "mirelS", metainfo, now, 2, TStatementVerdict::OlderSerial},
      {"one metainfo bit flipped", *keys, "mirelS", FlipBit(metainfo, metainfo.size() * 4), now, 0,
       TStatementVerdict::HashMismatch},
      {"another product", *keys, "otherS", metainfo, now, 0, TStatementVerdict::OtherProduct},
      {"31 days on", *keys, "mirelS", metainfo, now + 31 * 86400, 0, TStatementVerdict::Expired},
      {"another key under its id",
       {{id, otherKey}},
       "mirelS",
       metainfo,
       now,
       0,
       TStatementVerdict::BadSignature},
      {"only another id",
       {{"other", (*keys)[0].Key}},
       "mirelS",
       metainfo,
       now,
       0,
       TStatementVerdict::KeyNotAccepted},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(static_cast<int>(mirel::CheckStatement(*parsed.Statement, c.keys, c.product,
                                                     c.metainfo, c.now, c.highest)),
              static_cast<int>(c.verdict))
        << c.name;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"mark")
    return LeaveMark(argv[2], "with arguments");
  if (argc == 3 && std::wstring(argv[1]) == L"trace") {
    mirel::DebugTrace(toUtf8(argv[2]));
    return 0;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"hold") {
    Handle event(OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
    WaitForSingleObject(event.H, 60000);
    return 0;
  }
  wchar_t mark[MAX_PATH] = {};
  if (argc == 1 && GetEnvironmentVariableW(L"MIREL_COMPLETION_MARK", mark, MAX_PATH) > 0)
    return LeaveMark(mark, "as a program, as " + toUtf8(fs::path(SelfPath()).filename().wstring()));

  testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: mirel-completion-check [GTEST FLAGS] KEY METAINFO SIGFILE\n");
    return 2;
  }
  publisherKey = toUtf8(argv[1]);
  publishedMetainfo = argv[2];
  publishedSignature = argv[3];
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  work = fs::path(temp) / (L"mirel-completion-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(work);
  fs::create_directories(work);

  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return result;
}

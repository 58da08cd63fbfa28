// The preparation with publisher keys: the metainfo is used only when a
// statement signed by an accepted key names exactly its bytes, this product,
// an expiry still ahead and a serial no lower than one accepted before;
// otherwise the window says why, nothing starts and nothing but the fetched
// files is written.
#include "windowtest.h"

#include "app/SignedMetainfo.h"
#include "metainfo/TorrentFile.h"
#include "platform/FolderFile.h"
#include "trust/Signature.h"
#include "trust/Statement.h"

#include "ed25519signer.h"
#include "httpservers.h"
#include "sandbox.h"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mirel::test;
using mirel::TfMain;

namespace {

constexpr const char *RefusedBox =
    "서버에서 받은 파일이 배포자의 것임을 확인할 수 없습니다.\r\n잠시 후에 다시 실행하세요.";
constexpr const char *RefusedStatus = "서버에서 받은 파일이 배포자의 것임을 확인할 수 없습니다.";
constexpr const char *MetainfoName = "mirelS.setup.exe.torrent";
constexpr const char *SignatureName = "mirelS.setup.exe.torrent.sig";

// A publisher key made from a fixed seed, signing statements in memory.
class Publisher {
public:
  explicit Publisher(unsigned char seedByte, std::string id = "k1")
      : id_(std::move(id)), signer_(seedByte) {}
  // The accepted-keys entry for it, "ID=BASE64".
  std::string PublicKey() const { return id_ + "=" + mirel::EncodeBase64(signer_.PublicKey()); }
  // The statement file for bytes; change adjusts the statement first.
  std::string SignatureFile(const std::string &bytes,
                            const std::function<void(mirel::TStatement &)> &change = {}) const {
    mirel::TStatement statement;
    statement.Product = "mirelS";
    statement.Serial = 5;
    statement.Expires = std::time(nullptr) + 86400;
    statement.MetainfoSha512 = mirel::Sha512(bytes);
    statement.KeyId = id_;
    if (change)
      change(statement);
    return signer_.StatementFile(mirel::StatementBody(statement));
  }

private:
  std::string id_;
  Ed25519Signer signer_;
};

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto &entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Refusal {
  const char *what;
  // The signature file the server publishes for the metainfo; nullopt: none.
  std::function<std::optional<std::string>(const std::string &metainfo)> signature;
  std::string key; // the keys the downloader is built with
  const char *status = RefusedStatus;
  // The highest serial recorded before the run; 0: none.
  std::uint64_t recorded = 0;
};

std::string BoxOf(const char *status) {
  return std::string(status) + "\r\n잠시 후에 다시 실행하세요.";
}

// The folder "work" of the sandbox, made as the run makes its work folder.
std::string MakeWorkFolder(Sandbox &box) {
  const std::string dir = box.file("work");
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  return dir;
}

} // namespace

TEST(SignedWindow, RefusesWhatIsNotThePublishers) {
  const Publisher publisher(7), stranger(8, "k9"), impostor(8);
  const std::string key = publisher.PublicKey();
  const auto change = [](const Publisher &by, std::function<void(mirel::TStatement &)> how) {
    return [&by, how](const std::string &m) -> std::optional<std::string> {
      return by.SignatureFile(m, how);
    };
  };
  const std::vector<Refusal> cases{
      {"signed with a key not accepted", change(stranger, {}), key,
       "서버에서 받은 파일의 서명 키를 신뢰할 수 없습니다."},
      {"signed with another key under the accepted id", change(impostor, {}), key},
      {"no signature file", [](const std::string &) { return std::nullopt; }, key},
      {"the statement of other bytes",
       [&](const std::string &m) { return publisher.SignatureFile(m + " "); }, key,
       "서버에서 받은 파일이 서명된 파일과 다릅니다."},
      {"for another product", change(publisher, [](mirel::TStatement &s) { s.Product = "otherS"; }),
       key, "서버에서 받은 파일이 이 프로그램의 것이 아닙니다."},
      {"expired",
       change(publisher, [](mirel::TStatement &s) { s.Expires = std::time(nullptr) - 60; }), key,
       "서버에서 받은 파일의 서명 기한이 지났습니다."},
      {"a serial lower than the one accepted before", change(publisher, {}), key,
       "서버에서 받은 파일이 이전에 받은 것보다 오래된 버전입니다.", 6},
      {"one byte of the statement changed",
       [&](const std::string &m) {
         std::string file = publisher.SignatureFile(m);
         file[file.find("serial 5") + 7] = '9';
         return file;
       },
       key},
      {"the old bare signature line",
       [&](const std::string &m) {
         const std::string file = publisher.SignatureFile(m);
         return file.substr(file.find("signature ") + 10);
       },
       key},
      {"not a statement", [](const std::string &) { return std::string("<html>404</html>\n"); },
       key},
      {"too long",
       [&](const std::string &m) { return publisher.SignatureFile(m) + std::string(1100, 'A'); },
       key},
      {"empty", [](const std::string &) { return std::string(); }, key},
      // Keys of the wrong form check nothing, so they confirm nothing.
      {"keys that are no keys", change(publisher, {}), "not-a-key"},
      {"a key without its id", change(publisher, {}), key.substr(3)},
      {"a key of 31 bytes", change(publisher, {}),
       "k1=" + mirel::EncodeBase64(std::string(31, 'k'))},
  };
  bool shot = false;
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.what);
    RunFolders run;
    const std::string metainfo =
        MakeMetainfo("setup.sh", "#!/bin/sh\nexit 0\n", "http://127.0.0.1:1/announce");
    WriteFile(run.Server + MetainfoName, metainfo);
    WriteFile(run.Server + "Download.ini", "[Connection]\r\nWaitTime=5\r\n");
    if (const auto signature = c.signature(metainfo))
      WriteFile(run.Server + SignatureName, *signature);
    std::vector<std::string> expectedWork{"Download.ini", "mirelS_TXDownTemp"};
    if (c.recorded > 0) {
      fs::create_directories(run.Work());
      fs::permissions(run.Work(), fs::perms::owner_all);
      WriteFile(run.Work() + "mirelS.serial", "mirelS " + std::to_string(c.recorded) + "\n");
      expectedWork = {"Download.ini", "mirelS.serial", "mirelS_TXDownTemp"};
    }
    NginxServer server(run.Server);
    MessageBoxAnswerer answerer;
    StderrCapture err(run.Box.file("stderr"));
    TfMain w({server.url(), run.Own, false, c.key});
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!shot && w.isVisible() && Text(w.lbTranDes) == RefusedStatus) {
        shot = true;
        SaveScreenshot(w, "not-publisher");
      }
    });
    watch.start(1);
    w.show();
    ASSERT_TRUE(Until([&] { return w.Core.EndRequested(); }));
    const std::string trace = err.Restore();
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Text, BoxOf(c.status));
    EXPECT_EQ(answerer.Seen[0].Caption, "경고");
    EXPECT_EQ(answerer.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Text(w.lbTranDes), c.status);
    EXPECT_NE(trace.find("metainfo refused: "), std::string::npos) << trace;
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.timerUpdateMonitor->isActive());
    EXPECT_EQ(w.Core.CloseCount(), 0);
    EXPECT_EQ(w.Core.Metainfo(), nullptr);
    for (const auto &slot : w.Core.Engines().Slots)
      EXPECT_FALSE(slot.Active);
    // Only the fetched files: no bundle, no setup file, nothing next to us,
    // and the record of the serial as it was.
    EXPECT_TRUE(fs::is_empty(run.Own));
    EXPECT_EQ(Names(run.Work()), expectedWork);
    if (c.recorded > 0) {
      EXPECT_EQ(readFile(run.Work() + "mirelS.serial"),
                "mirelS " + std::to_string(c.recorded) + "\n");
    }
    for (const std::string &name : Names(run.Engine()))
      EXPECT_TRUE(name == MetainfoName || name == SignatureName) << name;
  }
  EXPECT_TRUE(shot);
}

TEST(SignedWindow, SignedMetainfoIsLoadedAndHandedOnAsChecked) {
  const Publisher publisher(7);
  RunFolders run;
  const std::string metainfo =
      MakeMetainfo("setup.sh", std::string(70000, 's'), "http://127.0.0.1:1/announce");
  WriteFile(run.Server + MetainfoName, metainfo);
  WriteFile(run.Server + SignatureName, publisher.SignatureFile(metainfo));
  NginxServer server(run.Server);
  MessageBoxAnswerer answerer;
  StderrCapture err(run.Box.file("stderr"));
  TfMain w({server.url(), run.Own, false, publisher.PublicKey()});
  w.show();
  ASSERT_TRUE(Until([&] { return w.timerUpdateMonitor->isActive() || w.Core.EndRequested(); }));
  const std::string trace = err.Restore();
  EXPECT_FALSE(w.Core.EndRequested());
  EXPECT_NE(trace.find("metainfo checked: signed by the publisher, key k1, serial 5, expires "),
            std::string::npos)
      << trace;
  // The serial is recorded in the work folder before the engine starts.
  EXPECT_EQ(readFile(run.Work() + "mirelS.serial"), "mirelS 5\n");
  EXPECT_EQ(Text(w.lbTranDes), "서버에 접속중입니다. 잠시만 기다려 주세요.");
  ASSERT_NE(w.Core.Metainfo(), nullptr);
  EXPECT_EQ(w.Core.Metainfo()->Name, "setup.sh");
  EXPECT_EQ(w.Core.Metainfo()->TotalLength, 70000);
  EXPECT_EQ(w.Gauge1->maximum(), 70000);
  // The engine's metainfo is in place, private to the user (that it holds
  // the checked bytes whatever the fetched file became is shown below).
  EXPECT_EQ(readFile(w.Core.Paths().MetainfoPath), metainfo);
  struct stat st {};
  ASSERT_EQ(stat(w.Core.Paths().MetainfoPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The only box possible is the engine start failure of a build without one.
  for (const SeenBox &box : answerer.Seen)
    EXPECT_EQ(box.Caption, "오류");
  w.close();
  // The close removes the engine folder, signature included.
  EXPECT_FALSE(fs::exists(run.Engine()));
}

TEST(SignedWindow, WithoutAKeyNoSignatureIsFetchedAndTheTraceSaysSo) {
  RunFolders run;
  const std::string metainfo =
      MakeMetainfo("setup.sh", std::string(1000, 's'), "http://127.0.0.1:1/announce");
  WriteFile(run.Server + MetainfoName, metainfo);
  WriteFile(run.Server + SignatureName, "garbage that is never read\n");
  NginxServer server(run.Server);
  MessageBoxAnswerer answerer;
  StderrCapture err(run.Box.file("stderr"));
  TfMain w({server.url(), run.Own, false});
  w.show();
  ASSERT_TRUE(Until([&] { return w.timerUpdateMonitor->isActive() || w.Core.EndRequested(); }));
  const std::string trace = err.Restore();
  EXPECT_FALSE(w.Core.EndRequested());
  EXPECT_NE(trace.find("metainfo not checked: no publisher key is set (MIREL_PUBLISHER_KEYS)\n"),
            std::string::npos)
      << trace;
  EXPECT_FALSE(fs::exists(run.Engine() + SignatureName));
  EXPECT_EQ(server.accessLog().find(SignatureName), std::string::npos);
  EXPECT_EQ(readFile(w.Core.Paths().MetainfoPath), metainfo);
  w.close();
}

// The fetched files are read through the folder's descriptor: a link in
// the metainfo's or the signature's place is never followed.
TEST(SignedMetainfo, ReadsOnlyPlainFilesOfTheFolderAndWithinTheLimit) {
  Sandbox box;
  const std::string outside = box.file("outside");
  WriteFile(outside, "secret");
  const std::string dir = MakeWorkFolder(box);
  const mirel::TPrivateFolder folder = mirel::TPrivateFolder::Open(box.file(""), "work");
  ASSERT_TRUE(folder.IsOpen());
  WriteFile(dir + "/small", std::string(1024, 'x'));
  WriteFile(dir + "/large", std::string(1025, 'x'));
  fs::create_symlink(outside, dir + "/link");
  EXPECT_EQ(mirel::ReadFolderFile(folder, "small", 1024), std::string(1024, 'x'));
  EXPECT_EQ(mirel::ReadFolderFile(folder, "large", 1024), std::nullopt);
  EXPECT_EQ(mirel::ReadFolderFile(folder, "large", 1025), std::string(1025, 'x'));
  EXPECT_EQ(mirel::ReadFolderFile(folder, "link", 1024), std::nullopt);
  EXPECT_EQ(mirel::ReadFolderFile(folder, "missing", 1024), std::nullopt);

  // Writing replaces the link with a file of our own; the target is untouched.
  mirel::TFileIdentity written;
  ASSERT_TRUE(mirel::WriteFolderFile(folder, "link", "checked bytes", written));
  EXPECT_FALSE(fs::is_symlink(dir + "/link"));
  EXPECT_EQ(readFile(dir + "/link"), "checked bytes");
  EXPECT_EQ(readFile(outside), "secret");
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_EQ(written.Inode, st.st_ino);
}

// The bytes handed on are the ones read once and checked: a fetched file
// that changes after the check (another metainfo put in its place) changes
// neither what was checked nor what is written for the engine.
TEST(SignedMetainfo, WhatIsHandedOnIsWhatWasChecked) {
  const Publisher publisher(7);
  Sandbox box;
  const std::string dir = MakeWorkFolder(box);
  const mirel::TPrivateFolder folder = mirel::TPrivateFolder::Open(box.file(""), "work");
  ASSERT_TRUE(folder.IsOpen());
  const std::string metainfo =
      MakeMetainfo("setup.sh", std::string(5000, 's'), "http://127.0.0.1:1/announce");
  const std::string other =
      MakeMetainfo("setup.sh", std::string(5000, 'o'), "http://127.0.0.1:1/announce");
  WriteFile(dir + "/" + MetainfoName, metainfo);
  WriteFile(dir + "/" + SignatureName, publisher.SignatureFile(metainfo));

  const mirel::TFetchedMetainfo fetched =
      mirel::CheckFetchedMetainfo(folder, MetainfoName, SignatureName, publisher.PublicKey(),
                                  folder, "mirelS", std::time(nullptr));
  ASSERT_EQ(fetched.Trust, mirel::TMetainfoTrust::Signed) << fetched.Trace;
  WriteFile(dir + "/" + MetainfoName, other);
  EXPECT_EQ(fetched.Bytes, metainfo);
  mirel::TFileIdentity written;
  ASSERT_TRUE(mirel::WriteFolderFile(folder, MetainfoName, fetched.Bytes, written));
  EXPECT_EQ(readFile(dir + "/" + MetainfoName), metainfo);

  // The same file read again is refused: its signature is not over it.
  WriteFile(dir + "/" + MetainfoName, other);
  EXPECT_EQ(mirel::CheckFetchedMetainfo(folder, MetainfoName, SignatureName, publisher.PublicKey(),
                                        folder, "mirelS", std::time(nullptr))
                .Trust,
            mirel::TMetainfoTrust::Refused);
}

// The highest serial: recorded when a higher one is accepted, the same one
// accepted again, a lower one refused; the record is replaced whole and a
// link in its place is never followed.
TEST(SignedMetainfo, KeepsTheHighestSerialAccepted) {
  const Publisher publisher(7);
  Sandbox box;
  const std::string dir = MakeWorkFolder(box);
  const mirel::TPrivateFolder folder = mirel::TPrivateFolder::Open(box.file(""), "work");
  ASSERT_TRUE(folder.IsOpen());
  const std::string metainfo =
      MakeMetainfo("setup.sh", std::string(5000, 's'), "http://127.0.0.1:1/announce");
  WriteFile(dir + "/" + MetainfoName, metainfo);
  const std::string outside = box.file("outside");
  WriteFile(outside, "mirelS 1\n");
  fs::create_symlink(outside, dir + "/mirelS.serial");
  EXPECT_EQ(mirel::ReadHighestSerial(folder, "mirelS"), 0u);
  struct Step {
    std::uint64_t serial;
    mirel::TMetainfoTrust trust;
    std::uint64_t recorded;
  };
  const std::array<Step, 6> steps{{
      {5, mirel::TMetainfoTrust::Signed, 5},
      {5, mirel::TMetainfoTrust::Signed, 5},
      {4, mirel::TMetainfoTrust::Refused, 5},
      {18446744073709551615u, mirel::TMetainfoTrust::Signed, 18446744073709551615u},
      {18446744073709551614u, mirel::TMetainfoTrust::Refused, 18446744073709551615u},
      {0, mirel::TMetainfoTrust::Refused, 18446744073709551615u},
  }};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.serial);
    WriteFile(
        dir + "/" + SignatureName,
        publisher.SignatureFile(metainfo, [&](mirel::TStatement &s) { s.Serial = step.serial; }));
    const mirel::TFetchedMetainfo fetched =
        mirel::CheckFetchedMetainfo(folder, MetainfoName, SignatureName, publisher.PublicKey(),
                                    folder, "mirelS", std::time(nullptr));
    EXPECT_EQ(fetched.Trust, step.trust) << fetched.Trace;
    if (step.trust == mirel::TMetainfoTrust::Refused) {
      EXPECT_EQ(fetched.Refusal, mirel::TMetainfoRefusal::OlderSerial);
    }
    EXPECT_EQ(mirel::ReadHighestSerial(folder, "mirelS"), step.recorded);
    EXPECT_FALSE(fs::is_symlink(dir + "/mirelS.serial"));
    EXPECT_FALSE(fs::exists(dir + "/mirelS.serial.new"));
  }
  EXPECT_EQ(readFile(outside), "mirelS 1\n");
  // Another product's record, or one that is not a number, counts as none.
  for (const char *record :
       {"otherS 9\n", "mirelS nine\n", "mirelS 9", "mirelS \n", "mirelS 99999999999999999999\n"}) {
    WriteFile(dir + "/mirelS.serial", record);
    EXPECT_EQ(mirel::ReadHighestSerial(folder, "mirelS"), 0u) << record;
  }
}

// An accepted serial that cannot be recorded (a folder in the record's
// place) starts nothing: a later older release could not be told.
TEST(SignedWindow, ASerialThatCannotBeRecordedStartsNothing) {
  const Publisher publisher(7);
  RunFolders run;
  const std::string metainfo =
      MakeMetainfo("setup.sh", std::string(1000, 's'), "http://127.0.0.1:1/announce");
  WriteFile(run.Server + MetainfoName, metainfo);
  WriteFile(run.Server + SignatureName, publisher.SignatureFile(metainfo));
  fs::create_directories(run.Work() + "mirelS.serial");
  fs::permissions(run.Work(), fs::perms::owner_all);
  NginxServer server(run.Server);
  MessageBoxAnswerer answerer;
  StderrCapture err(run.Box.file("stderr"));
  TfMain w({server.url(), run.Own, false, publisher.PublicKey()});
  w.show();
  ASSERT_TRUE(Until([&] { return w.Core.EndRequested(); }));
  const std::string trace = err.Restore();
  ASSERT_EQ(answerer.Seen.size(), 1u);
  EXPECT_EQ(answerer.Seen[0].Text,
            "선택한 경로에 파일을 받을 수 없습니다.\r\n다시 실행한 후 다른 경로를 지정해 주세요.");
  EXPECT_NE(trace.find("metainfo refused: serial 5 could not be recorded in mirelS.serial\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(w.Core.Metainfo(), nullptr);
  for (const auto &slot : w.Core.Engines().Slots)
    EXPECT_FALSE(slot.Active);
  EXPECT_FALSE(fs::exists(run.Work() + "mirelS.serial.new"));
  EXPECT_TRUE(fs::is_directory(run.Work() + "mirelS.serial"));
}

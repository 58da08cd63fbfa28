#include "WorkFolder.h"

#include "platform/FileAt.h"
#include "platform/TempFolder.h"

namespace mirel {

TPrivateFolder MakeWorkFolder(const std::string &tempFolder, const std::string &productId) {
  return TPrivateFolder::Open(tempFolder, productId);
}

TPrivateFolder MakeEngineFolder(const TPrivateFolder &workFolder,
                                const std::string &engineFolderName) {
  TPrivateFolder engine = workFolder.OpenSub(engineFolderName);
  TFileStatus st;
  const bool folderInPlace = workFolder.IsOpen() && StatAt(workFolder.Fd(), engineFolderName, st) &&
                             st.Kind == TFileKind::Folder;
  // A folder there that is not private is refused; a file in the way means
  // the work folder serves, as when the subfolder cannot be made.
  if (engine.IsOpen() || (engine.Refused() && folderInPlace))
    return engine;
  return workFolder.Duplicate();
}

namespace {

class TSystemFolders : public IRunFolders {
public:
  std::string TempFolder() override { return GetTempFolder(); }
  TPrivateFolder MakeWorkFolder(const std::string &productId) override {
    return mirel::MakeWorkFolder(GetTempFolder(), productId);
  }
  TPrivateFolder MakeEngineFolder(const TPrivateFolder &workFolder,
                                  const std::string &name) override {
    return mirel::MakeEngineFolder(workFolder, name);
  }
};

} // namespace

IRunFolders &SystemFolders() {
  static TSystemFolders folders;
  return folders;
}

} // namespace mirel

#include "Resources.h"

#include <QLocale>
#include <QResource>
#include <QString>

// Resources of a static library are registered by an explicit call, which
// also keeps the linker from dropping them.
static void InitMirelAppResources() {
  Q_INIT_RESOURCE(mirel_app);
}

namespace mirel {

void InitAppResources() {
  static const bool done = (InitMirelAppResources(), true);
  (void)done;
}

std::optional<std::string> FindResourceBytes(const std::string &name, const std::string &type) {
  InitAppResources();
  const QString path = QStringLiteral(":/bundle/%1.%2")
                           .arg(QString::fromStdString(name), QString::fromStdString(type));
  QResource res(path, QLocale(QLocale::Korean, QLocale::SouthKorea));
  if (!res.isValid())
    return std::nullopt;
  const QByteArray bytes = res.uncompressedData();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace mirel

#include "desk-kit/qt/tool_start.h"

#include <QApplication>
#include <iostream>

#include "desk-kit/logic/texts.h"
#include "desk-kit/qt/message_box.h"
#include "desk-kit/qt/tool_window.h"

namespace deskqt {

std::unique_ptr<QWidget> StartTool(const QString &folder, const FormFactory &makeForm) {
  std::string error;
  std::optional<desk::TelvoroApi> api =
      desk::LoadTelvoro(std::filesystem::path(folder.toStdString()), &error);
  if (!api) {
    std::cerr << error << std::endl;
    messageBox(nullptr, QString::fromUtf8(desk::kAppTitle), QString::fromStdString(error),
               desk::Icon::kError);
    return nullptr;
  }
  return makeForm(*api, folder);
}

int RunTool(int argc, char **argv, const FormFactory &makeForm) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(desk::kAppTitle));
  InstallFontFallbacks();
  if (!InstallQtTranslations()) {
    std::cerr << "Qt's Chinese texts are not installed (Debian package qt6-translations-l10n); "
                 "message boxes show English buttons."
              << std::endl;
  }
  std::unique_ptr<QWidget> form = StartTool(QApplication::applicationDirPath(), makeForm);
  if (!form) return 1;
  form->show();
  return QApplication::exec();
}

}  // namespace deskqt

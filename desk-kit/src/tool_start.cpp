/*
 * Starts a tool: sets up the application, loads the encoder library, builds the window through
 * makeForm and runs the event loop. If the library fails to load, the user sees why and RunTool
 * returns 1.
 */
#include "desk-kit/tool_start.h"

#include <QApplication>
#include <iostream>

#include "desk-kit/message_box.h"
#include "desk-kit/tool_window.h"

namespace desk {

std::unique_ptr<QWidget> StartTool(const QString &folder, const FormFactory &makeForm) {
  QString error;
  std::optional<TelvoroApi> api = LoadTelvoro(folder, &error);
  if (!api) {
    std::cerr << error.toStdString() << std::endl;
    messageBox(nullptr, AppTitle(), error, Icon::kError);
    return nullptr;
  }
  return makeForm(*api, folder);
}

int RunTool(int argc, char **argv, const FormFactory &makeForm) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(AppTitle());
  // Comes before makeForm, whose window asks for these font names.
  InstallFontFallbacks();
  if (!InstallQtTranslations()) {
    std::cerr << "Qt's Chinese texts are not installed (Debian package qt6-translations-l10n); "
                 "message boxes show English buttons."
              << std::endl;
  }
  // Declared after app, so the window is destroyed before it.
  std::unique_ptr<QWidget> form = StartTool(QApplication::applicationDirPath(), makeForm);
  if (!form) return 1;
  form->show();
  return QApplication::exec();
}

}  // namespace desk

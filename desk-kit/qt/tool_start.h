// How a desk tool starts in Qt: the application, Telvoro from the tool's
// own folder, then its window.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "desk-kit/logic/telvoro_api.h"

namespace deskqt {

using FormFactory =
    std::function<std::unique_ptr<QWidget>(const desk::TelvoroApi &api, const QString &folder)>;

// Loads Telvoro from `folder` and makes the window; on failure shows why
// and returns null.
std::unique_ptr<QWidget> StartTool(const QString &folder, const FormFactory &makeForm);

// main() of a tool: the application, its title, then StartTool with the
// executable's own folder.
int RunTool(int argc, char **argv, const FormFactory &makeForm);

}  // namespace deskqt

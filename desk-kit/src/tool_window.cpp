#include "desk-kit/tool_window.h"

#include <dlfcn.h>

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTranslator>
#include <cstring>
#include <iostream>

#include "common/text.h"

namespace desk {
namespace {

void ShowQtMessageBox(QWidget *parent, const QString &caption, const QString &text, Icon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  switch (icon) {
    case Icon::kNone:
      break;
    case Icon::kInformation:
      qtIcon = QMessageBox::Information;
      break;
    case Icon::kWarning:
      qtIcon = QMessageBox::Warning;
      break;
    case Icon::kError:
      qtIcon = QMessageBox::Critical;
      break;
  }
  QMessageBox box(qtIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

// Clicks its button on Return or Enter; a held key presses only once.
class ReturnPresses : public QObject {
 public:
  ReturnPresses(QObject *target, QAbstractButton *button) : QObject(target), button_(button) {}

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    if (!key->isAutoRepeat() && button_ != nullptr && button_->isEnabled()) button_->click();
    return true;
  }

 private:
  QPointer<QAbstractButton> button_;
};

template <typename Fn>
bool Resolve(void *handle, const char *name, Fn *slot, QString *missing) {
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    *missing += (missing->isEmpty() ? "" : ", ") + QString::fromLatin1(name);
    return false;
  }
  *slot = reinterpret_cast<Fn>(symbol);
  return true;
}

// Restores the cursor on every path out of ReadAndCheckCard.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;
};

QFont PixelFont(const QString &family, int pixels) {
  QFont font(family);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

MessageBoxFn messageBox = ShowQtMessageBox;

void Tell(QWidget *parent, const QString &text, Icon icon) {
  messageBox(parent, QStringLiteral("提示"), text, icon);
}

QString AppTitle() { return QStringLiteral("感应卡Demo演示系统"); }

std::string SettingsTextToUtf8(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.substr(0, kBom.size()) == kBom) {
    const std::string_view text = bytes.substr(kBom.size());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
  }
  if (zv::IsUtf8(bytes) && !zv::IsGb2312(bytes)) return std::string(bytes);
  return FromGb(bytes).toStdString();
}

QString FromGb(std::string_view bytes) {
  return QString::fromStdString(zv::Gb2312ToUtf8(bytes, "\xEF\xBF\xBD"));
}

std::string ToGb(const QString &text) { return zv::Utf8ToGb2312(text.toStdString()); }

QString BufferText(const char *buffer, std::size_t size) {
  return FromGb(std::string_view(buffer, strnlen(buffer, size)));
}

int32_t ToInt32(const QString &text) {
  static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
  if (!whole.match(text).hasMatch()) return 0;
  bool ok = false;
  int value = text.toInt(&ok, 10);
  return ok ? value : 0;
}

QString TimeText(const QDateTime &moment) { return moment.toString(QStringLiteral("yyMMddHHmm")); }

std::optional<TelvoroApi> LoadTelvoro(const QString &folder, QString *error) {
  QString path = folder + "/" + kTelvoroFile;
  void *handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = QStringLiteral(
                 "无法加载发卡器函数库 %1：\n%2\n请把 %3 放在程序所在的文件夹，然后重新启动程序。")
                 .arg(path, QString::fromLocal8Bit(dlerror()), kTelvoroFile);
    return std::nullopt;
  }
  TelvoroApi api;
  QString missing;
  bool ok = Resolve(handle, "initializeUSB", &api.initializeUSB, &missing);
  ok &= Resolve(handle, "CloseUSB", &api.CloseUSB, &missing);
  ok &= Resolve(handle, "Buzzer", &api.Buzzer, &missing);
  ok &= Resolve(handle, "ReadCard", &api.ReadCard, &missing);
  ok &= Resolve(handle, "GuestCard", &api.GuestCard, &missing);
  ok &= Resolve(handle, "LimitCard", &api.LimitCard, &missing);
  ok &= Resolve(handle, "CardErase", &api.CardErase, &missing);
  ok &= Resolve(handle, "GetCardTypeByCardDataStr", &api.GetCardTypeByCardDataStr, &missing);
  ok &= Resolve(handle, "GetGuestLockNoByCardDataStr", &api.GetGuestLockNoByCardDataStr, &missing);
  ok &= Resolve(handle, "GetGuestETimeByCardDataStr", &api.GetGuestETimeByCardDataStr, &missing);
  ok &= Resolve(handle, "GetDLLVersion", &api.GetDLLVersion, &missing);
  if (!ok) {
    dlclose(handle);
    *error =
        QStringLiteral("发卡器函数库 %1 缺少函数：%2\n请换用与本程序配套的 %3，然后重新启动程序。")
            .arg(path, missing, kTelvoroFile);
    return std::nullopt;
  }
  return api;
}

QString Encoder::CardDataChars(int from, int count) const {
  return CardDataText().mid(from - 1, count);
}

bool Encoder::ReadAndCheckCard(QWidget *parent) {
  BusyCursor busy;
  cardData.fill('\0');
  int32_t result = api_.ReadCard(kind, cardData.data());
  if (result != 0) {
    Tell(parent, QStringLiteral("读卡失败\n") + QString::number(result), Icon::kError);
    return false;
  }
  if (CardDataChars(5, 2) == "01" && CardDataChars(7, 8) != "AAAAAAAA") return true;
  Tell(parent, QStringLiteral("发卡器的感应区无卡\n") + CardDataText(), Icon::kWarning);
  return false;
}

void Encoder::WriteGuestCard(QWidget *parent, const GuestFieldsValues &values, QLineEdit *output) {
  std::string bTime = TimeText(QDateTime::currentDateTime()).toStdString();
  std::string eTime = ToGb(values.eTime);
  std::string lockNo = ToGb(values.lockNo);
  const uint8_t optionByte = 0;
  TextBuffer cardHexStr{};
  int32_t result =
      api_.GuestCard(kind, values.coID, values.cardNo, values.dai, values.openDeadlock ? 1 : 0,
                     optionByte, bTime.c_str(), eTime.c_str(), lockNo.c_str(), cardHexStr.data());
  FinishWrite(parent, result, cardHexStr, output, QStringLiteral("调用发卡函数失败\n"),
              QStringLiteral("调用发卡函数成功"));
}

void Encoder::FinishWrite(QWidget *parent, int32_t result, const TextBuffer &cardHexStr,
                          QLineEdit *output, const QString &failText, const QString &okText) {
  api_.Buzzer(kind, 20);
  ShowCardData(output, BufferText(cardHexStr));
  if (result != 0) {
    Tell(parent, failText + QString::number(result), Icon::kWarning);
  } else {
    Tell(parent, okText, Icon::kInformation);
  }
}

void ToolWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void SetUpToolWindow(QWidget *form, int width, int height, const QString &caption) {
  form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint);
  form->setFixedSize(width, height);
  form->setWindowTitle(caption);
  form->setFont(PixelFont(QStringLiteral("宋体"), 12));
  QScreen *screen = form->screen();
  if (screen != nullptr) {
    QRect area = screen->availableGeometry();
    form->move(area.center() - QPoint(width / 2, height / 2));
  }
}

void InstallFontFallbacks() {
  const QString cjk = QStringLiteral("WenQuanYi Zen Hei");
  QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("SimSun"), cjk});
  QFont::insertSubstitutions(QStringLiteral("隶书"), {QStringLiteral("LiSu"), cjk});
  QFont::insertSubstitutions(QStringLiteral("楷体"), {QStringLiteral("KaiTi"), cjk});
}

QLabel *AddLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                 int width, int height) {
  auto *label = new QLabel(text, parent);
  if (width >= 0) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Placed(label, name, left, top, width, height);
  }
  label->adjustSize();
  return Placed(label, name, left, top, label->width(), label->height());
}

bool InstallQtTranslations() {
  auto *translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qt_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

QLocale ChineseLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

void PressOnReturn(QWidget *target, QAbstractButton *button) {
  target->installEventFilter(new ReturnPresses(target, button));
}

void ChainTabs(std::initializer_list<QWidget *> widgets) {
  QWidget *previous = nullptr;
  for (QWidget *widget : widgets) {
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

void ShowCardData(QLineEdit *field, const QString &text) {
  field->setText(text);
  field->setCursorPosition(0);
  field->setToolTip(text);
}

QLineEdit *AddEdit(QWidget *parent, const char *name, const QString &text, int left, int top,
                   int width, int height) {
  return Placed(new QLineEdit(text, parent), name, left, top, width, height);
}

QPushButton *AddButton(QWidget *parent, const char *name, const QString &text, int left, int top,
                       int width, int height) {
  auto *button = new QPushButton(text, parent);
  PressOnReturn(button, button);
  return Placed(button, name, left, top, width, height);
}

QGroupBox *AddGroup(QWidget *parent, const char *name, const QString &title, int left, int top,
                    int width, int height) {
  return Placed(new QGroupBox(title, parent), name, left, top, width, height);
}

QRadioButton *AddRadio(QWidget *parent, const char *name, const QString &text, int left, int top) {
  auto *radio = new QRadioButton(text, parent);
  radio->adjustSize();
  return Placed(radio, name, left, top, radio->width(), radio->height());
}

void SetTextColour(QWidget *widget, const QColor &colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

void SetBackground(QWidget *widget, const QColor &colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

GuestFields AddGuestFields(QGroupBox *group, const QString &lockNo) {
  GuestFields fields{};
  AddLabel(group, "Label13", QStringLiteral("锁号[LockNo]"), 16, 96);
  fields.edt_LockNo = AddEdit(group, "edt_LockNo", lockNo, 184, 96, 97, 20);
  AddLabel(group, "Label6", QStringLiteral("以门锁软件的锁号为准"), 288, 96);
  AddLabel(group, "Label9", QStringLiteral("退房时间[eTime]"), 8, 144);
  AddLabel(group, "Label7", QStringLiteral("客人代[Dai]"), 8, 184);
  fields.edt_Dai = AddEdit(group, "edt_Dai", QStringLiteral("0"), 184, 184, 97, 20);
  AddLabel(group, "Label8", QStringLiteral("（0-255）"), 288, 184);
  fields.RadioButton1 = AddRadio(group, "RadioButton1", QStringLiteral("可以开反锁"), 136, 216);
  fields.RadioButton2 = AddRadio(group, "RadioButton2", QStringLiteral("不能开反锁"), 256, 216);
  fields.RadioButton1->setChecked(true);
  return fields;
}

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

}  // namespace desk

// The dialog shown when the program's skin is missing.
#include "app/skin_lost_dlg.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/common_ui/shell_functions.h"
#include "app/service_settings.h"

// Builds a modal error box from plain widgets: a critical icon beside a column of messages, with a
// close button below. The contact lines are added only when the service settings give a chat
// address or a phone number, and each of the two appears on its own condition. Every widget is a
// child of the dialog, so deleting the dialog frees them all. ShowSkinLostDialog builds it, blocks
// until it closes and then deletes it.
QDialog* CreateSkinLostDialog(QWidget* owner) {
  auto* dlg = new QDialog(owner);
  dlg->setObjectName(QStringLiteral("SkinLostDlg"));
  dlg->setWindowTitle(QStringLiteral("错误"));
  dlg->setModal(true);

  auto* icon = new QLabel(dlg);
  icon->setPixmap(dlg->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->addWidget(new QLabel(QStringLiteral("软件皮肤模块丢失，无法运行，请重新安装！"), dlg));
  // A copy, because the click handler below keeps the address after this function has returned;
  // the phone number is used only while building, so a reference will do.
  const std::wstring chat = g_ServiceSettings.ChatPageUrl();
  const std::wstring& phone = g_ServiceSettings.Phone;
  if (!chat.empty() || !phone.empty()) {
    text->addWidget(new QLabel(QStringLiteral("如果重新安装无法解决，可以联系我们："), dlg));
    auto* contact = new QHBoxLayout;
    if (!chat.empty()) {
      // The chat link: blue, underlined, with the hand cursor.
      auto* link = new QPushButton(QStringLiteral("客服QQ"), dlg);
      link->setObjectName(QStringLiteral("linkChat"));
      link->setFlat(true);
      link->setCursor(Qt::PointingHandCursor);
      link->setStyleSheet(
          QStringLiteral("QPushButton { color: #0000FF; text-decoration: underline; border: none; "
                         "padding: 0; text-align: left; }"));
      // With the dialog as context object, the connection ends when the dialog is destroyed.
      QObject::connect(link, &QPushButton::clicked, dlg, [chat] { OpenUrl(qx::kNoWindow, chat); });
      contact->addWidget(link);
    }
    if (!phone.empty()) {
      contact->addWidget(new QLabel(QStringLiteral("或客服热线："), dlg));
      auto* number = new QLabel(QString::fromStdWString(phone), dlg);
      number->setObjectName(QStringLiteral("labelPhone"));
      number->setStyleSheet(QStringLiteral("color: #008000;"));
      contact->addWidget(number);
    }
    contact->addStretch(1);
    text->addLayout(contact);
  }

  auto* body = new QHBoxLayout;
  body->addWidget(icon);
  body->addLayout(text, 1);

  auto* close = new QPushButton(QStringLiteral("关闭"), dlg);
  close->setObjectName(QStringLiteral("btnClose"));
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, dlg, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(close);

  // Constructed on the dialog, this becomes its top layout; adding the two rows hands their nested
  // layouts over to it.
  auto* layout = new QVBoxLayout(dlg);
  layout->addLayout(body);
  layout->addLayout(buttons);
  return dlg;
}

void ShowSkinLostDialog() {
  QDialog* dlg = CreateSkinLostDialog(QApplication::activeWindow());
  dlg->exec();
  delete dlg;
}

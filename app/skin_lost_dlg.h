// The dialog shown when the program's skin is missing: the program cannot draw its windows,
// so this one is made of plain toolkit widgets. It names the fault, and offers the
// customer-service chat and hotline when the deployment sets them (service_settings.h).
#pragma once

class QDialog;
class QWidget;

// Builds the dialog (not shown). The caller runs it modally and deletes it.
QDialog* CreateSkinLostDialog(QWidget* owner);

// Builds it over the active window, runs it modally and deletes it.
void ShowSkinLostDialog();

#include "platform/ui/ModalForms.h"

#include "platform/ui/Application.h"
#include "platform/ui/FormSupport.h"

#include <QDialog>

namespace kestrom::ui {

namespace {
ModalHandler& Handler() {
  static ModalHandler handler;
  return handler;
}
}  // namespace

int ShowModal(QDialog& form, const QWidget* opener) {
  SetOwner(&form, opener ? opener : MainForm());
  if (Handler()) return Handler()(form);
  return form.exec();
}

void SetModalHandler(ModalHandler handler) { Handler() = std::move(handler); }

}  // namespace kestrom::ui

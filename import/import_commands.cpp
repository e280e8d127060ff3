#include "import_commands.h"

#include "dialogs.h"
#include "import_form.h"
#include "main_window.h"

#include <QAction>
#include <QPointer>
#include <memory>

void addImportCommands(MainWindow &window, TData &data)
{
    // One import window at a time: a new file replaces the one open.
    auto open = std::make_shared<QPointer<TImportForm>>();
    window.addCommand(MainWindow::Place::MoreMenu, QStringLiteral("ButtonImport"), QStringLiteral("导入"),
                      [&window, &data, open] {
                          runAction(window.host(), [&window, &data, open] {
                              const QString path = dialogs().openFileName(window.host(), TImportForm::fileFilter());
                              if (path.isEmpty())
                                  return;
                              // A file that cannot be read opens no window.
                              auto form = std::make_unique<TImportForm>(data, window, window.host());
                              form->openFile(path);
                              delete *open;
                              *open = form.release();
                              dialogs().showModal(*open);
                          });
                      });
}

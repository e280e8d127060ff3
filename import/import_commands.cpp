#include "main_form.h"

#include "dialogs.h"
#include "import_form.h"

#include <memory>

void TMainForm::ButtonImportClick()
{
    runAction(this, [this] {
        const QString path = dialogs().openFileName(this, TImportForm::fileFilter());
        if (path.isEmpty())
            return;
        // A file that cannot be read opens no window.
        auto form = std::make_unique<TImportForm>(this);
        form->openFile(path);
        delete ImportForm;
        ImportForm = form.release();
        dialogs().showModal(ImportForm);
    });
}

#include "main_form.h"

#include "data_module.h"
#include "dialogs.h"
#include "ledger_rows.h"
#include "paths.h"
#include "report_render.h"
#include "report_template.h"

#include <QPageLayout>
#include <QPrinter>

void TMainForm::Button4Click()
{
    runDeviceAction([this] {
        if (!locateSelected())
            return;
        // Read before the preview opens, so that a faulty template is told
        // at once; the preview may draw the sheet several times.
        const report::Sheet sheet = report::readTemplate(paths::reportTemplate());
        // Codes by their names, as the reader knows them.
        const Record record = report::withCodeNames(Query1.current(), ledger::readCodeNames(m_data));
        // Laid out once: the preview draws the pages again at each zoom.
        const report::Layout layout = report::layOut(sheet, record);
        dialogs().printPreview(this, QStringLiteral("场(厂)内专用机动车辆使用登记表"), report::pdfFileName(record),
                               report::pageLayout(), [&layout](QPrinter &printer) {
                                   report::render(layout, report::Target::printer(printer));
                               });
    });
}

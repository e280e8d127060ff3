#include "edit_form.h"

#include "control_text.h"
#include "dialogs.h"
#include "record.h"
#include "schema.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QRadioButton>

void TEditForm::loadDevice(const Record &record)
{
    m_unreadableDates.clear();
    // In the catalogue's order: the category comes before its variety, and
    // the registration code before the variety, which leaves block 1 alone.
    for (const schema::Column &column : schema::columns())
        loadColumn(record, QString::fromLatin1(column.name));
    m_recordLoaded = true;

    if (m_unreadableDates.isEmpty())
        return;
    QStringList lines;
    for (const schema::Column &column : schema::columns()) {
        const QString name = QString::fromLatin1(column.name);
        if (m_unreadableDates.contains(name))
            lines << QStringLiteral("%1：“%2”").arg(caption(name), m_unreadableDates.value(name));
    }
    dialogs().error(this, QStringLiteral("下列日期在台账中的内容无法识别为日期：\n") + lines.join(QLatin1Char('\n'))
                              + QStringLiteral("\n这些日期框显示的是打开时的日期。不重新选择这些日期时，"
                                               "保存会原样保留台账中的内容。"));
}

void TEditForm::loadColumn(const Record &record, const QString &column)
{
    using schema::Role;
    const QString stored = record.text(column);
    switch (schema::find(column)->role) {
    case Role::Key:
    case Role::Text:
        setControlText(control(column), stored);
        return;
    case Role::PickerDate: {
        // A null or empty date leaves the picker at its opening date.
        if (stored.isEmpty())
            return;
        auto *picker = qobject_cast<QDateEdit *>(control(column));
        const std::optional<QDate> date = record.date(column);
        if (date && *date >= picker->minimumDate() && *date <= picker->maximumDate())
            picker->setDate(*date);
        else
            m_unreadableDates.insert(column, stored);
        return;
    }
    case Role::TrailerFlag:
        (stored == SBXH1->text() ? SBXH1 : SBXH2)->setChecked(true);
        return;
    case Role::InspectionUnit:
        // Only the name: JYDWDM shows its own stored text.
        JYDW->setCurrentIndex(JYDW->findText(stored, Qt::MatchFixedString));
        return;
    case Role::Category:
        SMGZS->setCurrentIndex(indexOfCode(CategoryCodes, stored));
        // A failed variety lookup is shown and the load goes on; the save
        // then asks for the variety.
        runAction(this, [this] { SMGZSChange(); });
        return;
    case Role::Variety:
        SBBZ->setCurrentIndex(indexOfCode(VarietyCodes, stored));
        return;
    case Role::Region:
        GSGLDM->setCurrentIndex(indexOfCode(RegionCodes, stored));
        return;
    case Role::RegistrationCode:
        showRegistrationCode(stored);
        return;
    case Role::Plate:
        showPlateNumber(stored);
        return;
    case Role::FixedText:
    case Role::TodayDate:
    case Role::NotEdited:
        return;
    }
}

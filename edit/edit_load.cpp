#include "edit_form.h"

#include "control_text.h"
#include "cp936.h"
#include "date_picker.h"
#include "dialogs.h"
#include "record.h"
#include "schema.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

void TEditForm::loadDevice(const Record &record)
{
    m_unreadableDates.clear();
    m_keptTexts.clear();
    m_loadNotes.clear();
    // In the catalogue's order: the category comes before its variety, and
    // the registration code before the variety, which leaves block 1 alone.
    for (const schema::Column &column : schema::columns())
        loadColumn(record, QString::fromLatin1(column.name));
    // The version the save checks: a change by another computer since is refused.
    m_rowVersion = ledger::rowVersionOf(record);
    m_recordLoaded = true;

    if (m_loadNotes.isEmpty())
        return;
    dialogs().notice(this, QStringLiteral("下列内容在台账中的写法无法在本窗口中原样显示：\n") + m_loadNotes.join(QLatin1Char('\n'))
                              + QStringLiteral("\n不改动这些内容时，保存会原样保留台账中的写法。"));
}

void TEditForm::noteStored(const QString &column, const QString &stored, const QString &how)
{
    // A column split over several controls is named by the label of its first.
    const QString name = control(column) ? column : column + QLatin1Char('1');
    m_loadNotes << QStringLiteral("%1：“%2”（%3）").arg(caption(name), stored, how);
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
        auto *picker = qobject_cast<DatePicker *>(control(column));
        // A null or empty date stays empty: shown without a date and saved
        // as it was, until the user sets one.
        if (stored.isEmpty()) {
            picker->setEmpty();
            m_unreadableDates.insert(column, stored);
            return;
        }
        const std::optional<QDate> date = record.date(column);
        if (date && *date > picker->minimumDate() && *date <= picker->maximumDate()) {
            picker->setDate(*date);
        } else {
            m_unreadableDates.insert(column, stored);
            noteStored(column, stored, QStringLiteral("不是可识别的日期，日期框显示的是打开时的日期"));
        }
        return;
    }
    case Role::TrailerFlag: {
        QRadioButton *const yes = flag(u"SBXH1");
        QRadioButton *const no = flag(u"SBXH2");
        (stored == yes->text() ? yes : no)->setChecked(true);
        if (stored != yes->text() && stored != no->text()) {
            m_keptTexts.insert(column, stored);
            // An empty flag shown as "否" hides nothing worth a message.
            if (!stored.isEmpty())
                noteStored(column, stored, QStringLiteral("既不是“是”也不是“否”，显示为“否”"));
        }
        return;
    }
    case Role::InspectionUnit:
        // Only the name: JYDWDM shows its own stored text.
        choice(u"JYDW")->setCurrentIndex(choice(u"JYDW")->findText(stored, Qt::MatchFixedString));
        return;
    case Role::Category:
        choice(u"SMGZS")->setCurrentIndex(indexOfCode(CategoryCodes, stored));
        // A failed variety lookup is shown and the load goes on; the save
        // then asks for the variety.
        runAction(this, [this] { SMGZSChange(); });
        return;
    case Role::Variety:
        choice(u"SBBZ")->setCurrentIndex(indexOfCode(VarietyCodes, stored));
        return;
    case Role::Region:
        choice(u"GSGLDM")->setCurrentIndex(indexOfCode(RegionCodes, stored));
        return;
    case Role::RegistrationCode:
        showRegistrationCode(stored);
        if (cp936::byteLength(stored) > 20)
            noteStored(column, stored, QStringLiteral("长于20位，超出的部分显示在最后一段中"));
        return;
    case Role::Plate:
        if (!showPlateNumber(stored)) {
            m_keptTexts.insert(column, stored);
            noteStored(column, stored,
                       QStringLiteral("不以“%1”开头，整个显示在号码框中").arg(edit(u"CNCLEDZH1")->text()));
        }
        return;
    case Role::FixedText:
    case Role::TodayDate:
    case Role::NotEdited:
        return;
    }
}

#include "edit_form.h"

#include "app_error.h"
#include "control_text.h"
#include "data_module.h"
#include "date_text.h"
#include "dialog_controls.h"
#include "device_file.h"
#include "dialogs.h"
#include "ledger.h"
#include "main_window.h"
#include "schema.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QRadioButton>

void TEditForm::Button1Click()
{
    // A failed save shows its error and leaves the form open with every
    // input, so pressing "保存" again tries anew.
    runAction(this, [this] {
        if (!checkForm())
            return;
        if (beforeWrite)
            beforeWrite();
        saveDevice();
    });
}

QString TEditForm::valueOf(const QString &column) const
{
    using schema::Role;
    const auto kept = m_keptTexts.constFind(column);
    if (kept != m_keptTexts.constEnd())
        return kept.value();
    switch (schema::find(column)->role) {
    case Role::Text:
    case Role::FixedText:
    case Role::InspectionUnit:
        return controlText(control(column));
    case Role::TodayDate:
        return dateText::today();
    case Role::PickerDate: {
        // A stored text that was no readable date goes back as it was,
        // unless the user has set that date.
        const auto unreadable = m_unreadableDates.constFind(column);
        if (unreadable != m_unreadableDates.constEnd())
            return unreadable.value();
        return dateText::format(qobject_cast<const QDateEdit *>(control(column))->date());
    }
    case Role::TrailerFlag:
        return (flag(u"SBXH1")->isChecked() ? flag(u"SBXH1") : flag(u"SBXH2"))->text();
    case Role::Category:
        return codeOfChoice(CategoryCodes, choice(u"SMGZS"), caption(column));
    case Role::Variety:
        return codeOfChoice(VarietyCodes, choice(u"SBBZ"), caption(column));
    case Role::Region:
        return codeOfChoice(RegionCodes, choice(u"GSGLDM"), caption(column));
    case Role::RegistrationCode:
        return registrationCode();
    case Role::Plate:
        return plateNumber();
    case Role::Key:
    case Role::NotEdited:
        break;
    }
    throw AppError(QStringLiteral("登记表不保存字段“%1”。").arg(column));
}

ledger::DeviceValues TEditForm::formValues() const
{
    ledger::DeviceValues values;
    for (const QString &column : schema::formColumnNames())
        values.insert(column, valueOf(column));
    return values;
}

void TEditForm::saveDevice()
{
    const ledger::DeviceValues values = formValues();
    qint64 stored = 0;
    // The device and its newest inspection record are stored together.
    ledger::Transaction transaction(m_data);
    if (Tag == NewDevice) {
        stored = ledger::insertDeviceInTransaction(m_data, values);
    } else if (Tag == ModifyDevice) {
        // A partly loaded form would write its defaults over the stored record.
        if (!m_recordLoaded)
            throw AppError(QStringLiteral("设备记录没有完整读入，不能保存修改，以免覆盖台账中的数据。\n"
                                          "请关闭本窗口，再从设备列表重新打开。"));
        bool isNumber = false;
        stored = ID->text().toLongLong(&isNumber);
        if (!isNumber)
            throw AppError(QStringLiteral("设备序号“%1”不是有效的整数，修改没有保存。").arg(ID->text()));
        if (ledger::updateDeviceInTransaction(m_data, stored, values, m_rowVersion) == 0)
            throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除，修改没有保存。\n"
                                          "窗口中填写的内容仍然保留。")
                               .arg(stored));
    } else {
        throw AppError(QStringLiteral("登记表的打开方式（%1）不明，没有保存。").arg(Tag));
    }
    deviceFile::keepInspectionInTransaction(m_data, stored, values);
    transaction.commit();
    // The row is stored: from here the form closes whatever the refresh
    // does, so that pressing "保存" again cannot store the device twice.
    const bool isNew = Tag == NewDevice;
    const bool refreshed = dialogControls::refreshAfterStore(
        this, stored, [this, stored, isNew] { m_window.ShowStoredDevice(stored, isNew); });
    if (refreshed)
        dialogs().message(this, QStringLiteral("保存成功！"));
    close();
}

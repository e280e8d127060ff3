#include "schema.h"

namespace schema {

namespace {

const std::vector<Column> catalogue = {
    {"ID", Role::Key},
    {"ZCDJJG", Role::FixedText},
    {"GXRQ", Role::TodayDate},
    {"ZCDJRQ", Role::TodayDate},
    {"CCPZBH", Role::Text},
    {"SBCQDW", Role::Text},
    {"CQDWDM", Role::Text},
    {"CQFRDBR", Role::Text},
    {"CQDWGLR", Role::Text},
    {"CQDWDH", Role::Text},
    {"SBSYDD", Role::Text},
    {"SBCZRY", Role::Text},
    {"SBMC", Role::Text},
    {"SBLB", Role::FixedText},
    {"SBXH", Role::TrailerFlag},
    {"SJDW", Role::NotEdited},
    {"SJDWDM", Role::NotEdited},
    {"ZZDW", Role::Text},
    {"ZZDWDM", Role::Text},
    {"ZZDWDH", Role::NotEdited},
    {"ZZZGZS", Role::NotEdited},
    {"CCBH", Role::Text},
    {"AZDW", Role::NotEdited},
    {"AZDWDM", Role::NotEdited},
    {"JGYSRQ", Role::PickerDate},
    {"AZYSJYJG", Role::Text},
    {"WXBYDW", Role::Text},
    {"WBZGZSH", Role::Text},
    {"WBDWDM", Role::Text},
    {"WBZRR", Role::Text},
    {"WBDH", Role::Text},
    {"DXZQ", Role::Text},
    {"QZJXZH", Role::Text},
    {"QZJXTSLJ", Role::Text},
    {"JYDW", Role::InspectionUnit},
    {"JYDWDM", Role::Text},
    {"JYRQ", Role::PickerDate},
    {"JYLB", Role::Text},
    {"ZYWT", Role::Text},
    {"JYJL", Role::Text},
    {"BGSBH", Role::Text},
    {"XCJYRQ", Role::PickerDate},
    {"SBSYDW", Role::Text},
    {"SYDWDM", Role::Text},
    {"SYDWDZ", Role::Text},
    {"AQGLLXDH", Role::Text},
    {"SBZCDB", Role::RegistrationCode},
    {"DWNBBH", Role::Text},
    {"TJYSBKBH", Role::Text},
    {"TYRQ", Role::PickerDate},
    {"WBZQ", Role::Text},
    {"SJFW", Role::Text},
    {"SJYXQZ", Role::Text},
    {"FTYSNL", Role::Text},
    {"ZXJL", Role::Text},
    {"KDFD", Role::Text},
    {"GZJB", Role::Text},
    {"SMGZS", Role::Category},
    {"SBBZ", Role::Variety},
    {"SGLB", Role::Text},
    {"SGFSRQ", Role::Text},
    {"SGCL", Role::Text},
    {"CQDWZC", Role::Text},
    {"CQDWYZBM", Role::Text},
    {"SYDWYZBM", Role::Text},
    {"AQGLBM", Role::Text},
    {"AQGLRY", Role::Text},
    {"ZZZGZSH", Role::NotEdited},
    {"ZZRQ", Role::PickerDate},
    {"SYCH", Role::Text},
    {"QZJTSGD", Role::Text},
    {"TJYSDW", Role::Text},
    {"QZJGZBJ", Role::Text},
    {"CNCLYXSD", Role::Text},
    {"CNCLEDZH", Role::Plate},
    {"CNCLDLFS", Role::Text},
    {"TJDW", Role::Text},
    {"SBBDFS", Role::Text},
    {"BDZYXM", Role::Text},
    {"SBBDRQ", Role::PickerDate},
    {"BDCDDW", Role::Text},
    {"CDDWDM", Role::Text},
    {"GSGLDM", Role::Region},
};

template <typename Keep>
QStringList namesWhere(Keep keep)
{
    QStringList names;
    for (const Column &column : catalogue) {
        if (keep(column))
            names << QString::fromLatin1(column.name);
    }
    return names;
}

} // namespace

const std::vector<Column> &columns()
{
    return catalogue;
}

QStringList allColumnNames()
{
    return namesWhere([](const Column &) { return true; });
}

QStringList dataColumnNames()
{
    return namesWhere([](const Column &column) { return column.role != Role::Key; });
}

QStringList formColumnNames()
{
    return namesWhere(isSavedByForm);
}

const Column *find(const QString &name)
{
    for (const Column &column : catalogue) {
        if (name.compare(QLatin1String(column.name), Qt::CaseInsensitive) == 0)
            return &column;
    }
    return nullptr;
}

QString fixedText(const QString &column)
{
    if (column.compare(QLatin1String("SBLB"), Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(deviceKindText);
    if (column.compare(QLatin1String("ZCDJJG"), Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(registrationBodyText);
    return {};
}

bool isSavedByForm(const Column &column)
{
    return column.role != Role::Key && column.role != Role::NotEdited;
}

QString createTzStatement()
{
    QStringList definitions;
    for (const Column &column : catalogue) {
        const QString name = QString::fromLatin1(column.name);
        definitions << (column.role == Role::Key ? name + QStringLiteral(" integer primary key autoincrement")
                                                 : name + QStringLiteral(" text"));
    }
    return QStringLiteral("create table tz (") + definitions.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace schema

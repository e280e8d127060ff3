#include "schema.h"

namespace schema {

namespace {

constexpr Page none = Page::None;
constexpr Page unit = Page::Unit;
constexpr Page device = Page::Device;
constexpr Page inspection = Page::Inspection;
constexpr bool required = true;
constexpr bool optional = false;

const std::vector<Column> catalogue = {
    {"ID", Role::Key, none, optional},
    {"ZCDJJG", Role::FixedText, unit, optional},
    {"GXRQ", Role::TodayDate, none, optional},
    {"ZCDJRQ", Role::TodayDate, none, optional},
    {"CCPZBH", Role::Text, device, optional},
    {"SBCQDW", Role::Text, unit, optional},
    {"CQDWDM", Role::Text, unit, optional},
    {"CQFRDBR", Role::Text, unit, optional},
    {"CQDWGLR", Role::Text, unit, optional},
    {"CQDWDH", Role::Text, unit, optional},
    {"SBSYDD", Role::Text, device, optional},
    {"SBCZRY", Role::Text, unit, optional},
    {"SBMC", Role::Text, device, required},
    {"SBLB", Role::FixedText, unit, optional},
    {"SBXH", Role::TrailerFlag, device, optional},
    {"SJDW", Role::NotEdited, none, optional},
    {"SJDWDM", Role::NotEdited, none, optional},
    {"ZZDW", Role::Text, device, optional},
    {"ZZDWDM", Role::Text, device, optional},
    {"ZZDWDH", Role::NotEdited, none, optional},
    {"ZZZGZS", Role::NotEdited, none, optional},
    {"CCBH", Role::Text, device, optional},
    {"AZDW", Role::NotEdited, none, optional},
    {"AZDWDM", Role::NotEdited, none, optional},
    {"JGYSRQ", Role::PickerDate, device, optional},
    {"AZYSJYJG", Role::Text, device, optional},
    {"WXBYDW", Role::Text, device, optional},
    {"WBZGZSH", Role::Text, device, optional},
    {"WBDWDM", Role::Text, device, optional},
    {"WBZRR", Role::Text, device, optional},
    {"WBDH", Role::Text, device, optional},
    {"DXZQ", Role::Text, device, optional},
    {"QZJXZH", Role::Text, device, required},
    {"QZJXTSLJ", Role::Text, device, required},
    {"JYDW", Role::InspectionUnit, inspection, required},
    {"JYDWDM", Role::Text, inspection, required},
    {"JYRQ", Role::PickerDate, inspection, optional},
    {"JYLB", Role::Text, inspection, required},
    {"ZYWT", Role::Text, inspection, required},
    {"JYJL", Role::Text, inspection, required},
    {"BGSBH", Role::Text, inspection, required},
    {"XCJYRQ", Role::PickerDate, inspection, optional},
    {"SBSYDW", Role::Text, unit, required},
    {"SYDWDM", Role::Text, unit, required},
    {"SYDWDZ", Role::Text, unit, optional},
    {"AQGLLXDH", Role::Text, unit, optional},
    {"SBZCDB", Role::RegistrationCode, unit, required},
    {"DWNBBH", Role::Text, device, optional},
    {"TJYSBKBH", Role::Text, device, optional},
    {"TYRQ", Role::PickerDate, device, optional},
    {"WBZQ", Role::Text, device, optional},
    {"SJFW", Role::Text, device, optional},
    {"SJYXQZ", Role::Text, device, optional},
    {"FTYSNL", Role::Text, device, optional},
    {"ZXJL", Role::Text, device, required},
    {"KDFD", Role::Text, device, optional},
    {"GZJB", Role::Text, device, required},
    {"SMGZS", Role::Category, unit, required},
    {"SBBZ", Role::Variety, unit, required},
    {"SGLB", Role::Text, inspection, optional},
    {"SGFSRQ", Role::Text, inspection, optional},
    {"SGCL", Role::Text, inspection, optional},
    {"CQDWZC", Role::Text, unit, optional},
    {"CQDWYZBM", Role::Text, unit, optional},
    {"SYDWYZBM", Role::Text, unit, optional},
    {"AQGLBM", Role::Text, unit, optional},
    {"AQGLRY", Role::Text, unit, optional},
    {"ZZZGZSH", Role::NotEdited, none, optional},
    {"ZZRQ", Role::PickerDate, device, optional},
    {"SYCH", Role::Text, device, optional},
    {"QZJTSGD", Role::Text, device, optional},
    {"TJYSDW", Role::Text, unit, optional},
    {"QZJGZBJ", Role::Text, device, optional},
    {"CNCLYXSD", Role::Text, device, optional},
    {"CNCLEDZH", Role::Plate, device, required},
    {"CNCLDLFS", Role::Text, device, optional},
    {"TJDW", Role::Text, unit, optional},
    {"SBBDFS", Role::Text, inspection, optional},
    {"BDZYXM", Role::Text, inspection, optional},
    {"SBBDRQ", Role::PickerDate, inspection, optional},
    {"BDCDDW", Role::Text, inspection, optional},
    {"CDDWDM", Role::Text, inspection, optional},
    {"GSGLDM", Role::Region, unit, required},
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

QStringList listColumnNames()
{
    return {QStringLiteral("ID"), QStringLiteral("SYDWDM"), QStringLiteral("SBSYDW"),
            QStringLiteral("SBLB"), QStringLiteral("GXRQ"), QStringLiteral("SBZCDB")};
}

const Column *find(const QString &name)
{
    for (const Column &column : catalogue) {
        if (name.compare(QLatin1String(column.name), Qt::CaseInsensitive) == 0)
            return &column;
    }
    return nullptr;
}

bool isSavedByForm(const Column &column)
{
    return column.role != Role::Key && column.role != Role::NotEdited;
}

bool isDate(const Column &column)
{
    return column.role == Role::TodayDate || column.role == Role::PickerDate;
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

#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <vector>

// What the program knows of a table of the ledger, written once: its name,
// key and tie to a device, and per column its type, label, role, what may be
// stored, the schema version it came with and, for a table a window edits,
// where the form shows it. Statements, headers, history labels and forms are
// made from it.
namespace table {

// How a column is stored. Id: the integer key the engine assigns.
// Untyped keeps every value with the type and bytes it had.
enum class Type { Id, Integer, Text, Blob, Untyped };

// What a column holds, as the windows and the ledger treat it.
enum class Role {
    Key,              // assigned by the ledger, never written by a form
    Text,             // an edit's text, saved and loaded as text
    FixedText,        // a disabled control with a fixed text: saved, not loaded
    TodayDate,        // today's date text at every save and copy, not loaded
    PickerDate,       // a date picker: saved as date text, loaded as a date
    TrailerFlag,      // "是"/"否" from a radio pair
    InspectionUnit,   // the chosen inspection body's name, loaded by name
    Category,         // code `dm` of the chosen category
    Variety,          // code `dm` of the chosen variety
    Region,           // code `xzqh` of the chosen management area
    RegistrationCode, // four code blocks joined
    Plate,            // the plate prefix joined with the typed number
    NotEdited,        // no control; carried by copy and export only
};

// Where a device's column goes besides the form.
enum Use : unsigned {
    Listed = 1,   // a column of the device list
    Searched = 2, // asked by the combined search
    Copied = 4,   // carried by a copy of the device
    Exported = 8, // written into the hand-in file
    Entered = 16, // a field of the record window
};

// How the record window takes a field.
enum class Input { Text, LongText, Date, Choice, Money, Time };

// A form's cell in its row of three columns; Wide spans the left and middle ones.
enum class Place { Left, Wide, Middle, Right };

// The control a column is edited with. The composite ones stand in one cell:
// CodeBlocks four blocks (name1 … name4), PrefixedEdit a fixed prefix (name1)
// before the edit, RadioPair "是" (name1) and "否" (name2).
enum class Control { None, Edit, ChoiceList, ComboEdit, Date, CodeBlocks, PrefixedEdit, RadioPair };

// The items a drop-down offers from the core.
enum class Items { None, InspectionUnitNames, InspectionUnitCodes };

enum Setting : unsigned {
    Plain = 0,
    SkyBlue = 1,  // a field the save checks (and TYRQ)
    Disabled = 2,
    FitText = 4,  // wide enough for its fixed text
    // A code of widthInDigits digits and capitals, longer than the right
    // column holds: it stands with its label at the end of the Wide cell
    // before it on its row, which gives up the room.
    WideCode = 8,
};

struct Form
{
    int page = 0; // 1, 2, …; 0: not on the form
    int row = 0;
    Place place = Place::Left;
    Control control = Control::None;
    int tab = -1; // place in the page's keyboard order; a composite takes the next ones too
    unsigned settings = Plain;
    int maxLength = 0;     // 0: no limit
    int widthInDigits = 0; // narrow edits: width for this many digits (WideCode: characters)
    // A picker's opening date (yyyy-MM-dd), the fixed prefix before a PrefixedEdit.
    const char *text = "";
    Items items = Items::None;
    const char *controlName = nullptr; // the control's name where it is not the column's
};

struct ListPlace
{
    int order = 0; // 1, 2, … from the left; 0: not listed
    const char *header = "";
    const char *widestText = ""; // the widest text it is expected to hold
};

struct Column
{
    const char *name;
    Type type = Type::Text;
    const char *label = "";
    Role role = Role::Text;
    bool notNull = false;
    bool unique = false;
    const char *defaultValue = nullptr; // an SQL literal
    const char *check = nullptr;        // an SQL condition on the column
    int since = 0;                      // the schema version that added it
    unsigned uses = 0;
    const char *fixedText = nullptr; // the text of a FixedText column
    const char *caption = nullptr;   // the form's label where it differs from `label`
    Input input = Input::Text;
    bool mustFill = false;           // the window refuses the record without it
    const char *choices = nullptr;   // an Input::Choice's choices, parted by "、"
    ListPlace list = {};
    Form form = {};

    constexpr Column notNullDefault(const char *value = nullptr) const
    {
        Column c = *this;
        c.notNull = true;
        c.defaultValue = value;
        return c;
    }
    // A field of the record window.
    constexpr Column field(Input how, bool filled, const char *choiceList = nullptr) const
    {
        Column c = *this;
        c.uses |= Entered;
        c.input = how;
        c.mustFill = filled;
        c.choices = choiceList;
        return c;
    }
    constexpr Column withRole(Role r) const
    {
        Column c = *this;
        c.role = r;
        return c;
    }
    constexpr Column uniqueValue() const
    {
        Column c = *this;
        c.unique = true;
        return c;
    }
    constexpr Column checked(const char *condition) const
    {
        Column c = *this;
        c.check = condition;
        return c;
    }
    constexpr Column fromVersion(int version) const
    {
        Column c = *this;
        c.since = version;
        return c;
    }
    constexpr Column used(unsigned u) const
    {
        Column c = *this;
        c.uses |= u;
        return c;
    }
    constexpr Column fixed(const char *text) const
    {
        Column c = *this;
        c.role = Role::FixedText;
        c.fixedText = text;
        return c;
    }
    constexpr Column listed(int order, const char *header, const char *widestText) const
    {
        Column c = *this;
        c.uses |= Listed;
        c.list = {order, header, widestText};
        return c;
    }
    constexpr Column on(int page, int row, Place place, Control control, int tab, unsigned settings = Plain) const
    {
        Column c = *this;
        c.form.page = page;
        c.form.row = row;
        c.form.place = place;
        c.form.control = control;
        c.form.tab = tab;
        c.form.settings = settings;
        return c;
    }
    constexpr Column sized(int maxLength, int widthInDigits) const
    {
        Column c = *this;
        c.form.maxLength = maxLength;
        c.form.widthInDigits = widthInDigits;
        return c;
    }
    constexpr Column opening(const char *text) const
    {
        Column c = *this;
        c.form.text = text;
        return c;
    }
    constexpr Column offering(Items items) const
    {
        Column c = *this;
        c.form.items = items;
        return c;
    }
    // A row of a window of rows: the control, its name and its length.
    constexpr Column asRow(Control control, const char *name, int maxLength = 0) const
    {
        Column c = *this;
        c.form.control = control;
        c.form.controlName = name;
        c.form.maxLength = maxLength;
        return c;
    }
    constexpr Column captioned(const char *text) const
    {
        Column c = *this;
        c.caption = text;
        return c;
    }

    QString columnName() const { return QString::fromLatin1(name); }
    QString labelText() const { return QString::fromUtf8(label); }
    // The form's label of the column's cell, without a colon.
    QString captionText() const { return QString::fromUtf8(caption ? caption : label); }
    QStringList choiceList() const;
};

constexpr Column column(const char *name, Type type, const char *label = "")
{
    Column c{name};
    c.type = type;
    c.label = label;
    if (type == Type::Id)
        c.role = Role::Key;
    return c;
}
constexpr Column text(const char *name, const char *label = "")
{
    return column(name, Type::Text, label);
}

// A page of a form.
struct Page
{
    const char *name;
    const char *caption;
    // A horizontal rule below this row (0: none), under this control name.
    int ruleBelowRow = 0;
    const char *ruleName = "";
};

struct Index
{
    const char *name;
    // The indexed columns, as the statement names them; on the server where it differs.
    const char *columns;
    const char *serverColumns = nullptr;
    bool unique = false;
    const char *where = nullptr;
    int since = 0; // 0: with its table
};

struct Table
{
    const char *name;
    const char *label; // as the windows call the table
    const char *key;   // the column naming a row; empty where the key is the whole row
    // The column holding the device's ID for a table whose rows belong to a
    // device (kept with the device in the recycle bin, erased with it).
    const char *deviceColumn;
    const Column *columnData;
    std::size_t columnCount;
    int since = 0; // the schema version that created it
    // Kept with the device while it is in the recycle bin, erased with it.
    bool followsDevice = false;
    // The engine gives a new row a key never given before.
    bool autoincrement = false;
    // The primary key of several columns, where `key` is empty.
    const char *compositeKey = nullptr;
    const Index *indexData = nullptr;
    std::size_t indexCount = 0;
    int dropped = 0; // the schema version that dropped it; 0: kept

    const Column *begin() const { return columnData; }
    const Column *end() const { return columnData + columnCount; }
    const Column *data() const { return columnData; }
    std::size_t size() const { return columnCount; }
    const Column &operator[](std::size_t i) const { return columnData[i]; }

    QString tableName() const { return QString::fromLatin1(name); }
    // Case-insensitive; nullptr for a name that is not a column.
    const Column *find(const QString &column) const;
    QStringList names() const;
    bool belongsToDevice() const { return deviceColumn && *deviceColumn; }
};

// The operators' roster, `operators`.
const Table &operators();

// Every table of the ledger, tz first; the migrations create them in this order.
const std::vector<const Table *> &all();
// Case-insensitive; nullptr for a table the program does not keep.
const Table *find(const QString &name);
// The tables whose rows belong to a device and follow it.
std::vector<const Table *> deviceTables();

// The name the windows give a table, empty when it has none.
QString tableLabel(const QString &name);
// The label of a column of a table, empty when it has none.
QString columnLabel(const QString &tableName, const QString &column);

} // namespace table

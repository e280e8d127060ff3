/*
 * Takes a spreadsheet, CSV file or Access database through three stages: tables, a checked
 * preview, and a report of what was stored. openFile fills m_tables, showTable picks one and
 * guesses its header row, and showMapping offers a drop-down for each column with a header. The
 * preview is made from that mapping, and the import works on the preview, not on the file again.
 * The rows on screen are computed on demand from m_preview or m_report, so m_rows has to be
 * cleared or given new rows before either is reset. A change of file, table, header row or mapping
 * drops the preview and disables the import until the check is run again.
 */
#include "import_form.h"

#include "app_error.h"
#include "schema.h"
#include "data_module.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "main_window.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QAbstractTableModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>


namespace {

// This choice carries no UserRole data, so mapping() reads it as empty text, which means the
// column is left out.
const QString notImported = QStringLiteral("（不导入）");

// The columns the preview shows beside each row's result.
const char *const shownColumns[] = {"SBZCDB", "CNCLEDZH", "ZXJL", "SBSYDW"};

} // namespace

// The preview's or the report's rows, each made when the view shows it: a
// file of 100,000 rows is not held again as items.
class TImportRows : public QAbstractTableModel
{
public:
    // What one row shows. The default marked of -1 matches no column, so such a row has neither
    // colour nor tip.
    struct Cells
    {
        // One text for each column; a column past the end of the list shows as empty.
        QStringList texts;
        QColor colour;       // of the marked column, when valid
        int marked = -1;     // the column with the colour and a tip
    };
    using CellsOf = std::function<Cells(int row)>;

    explicit TImportRows(QObject *parent) : QAbstractTableModel(parent) {}

    // Replaces headers, row count and row source together inside one model reset, so the view
    // never pairs the old count with the new source. cellsOf is kept and called later, whenever
    // the view paints, so whatever it refers to must live until the next show() or clear().
    void show(const QStringList &headers, int rows, CellsOf cellsOf)
    {
        beginResetModel();
        m_headers = headers;
        m_rows = rows;
        m_cellsOf = std::move(cellsOf);
        // Row 3 of the new source is not row 3 of the old one, so the cached row must not survive
        // the change.
        m_cachedRow = -1;
        endResetModel();
    }
    // Also lets go of the row source, and with it the reference to the preview or report it was
    // reading.
    void clear() { show({}, 0, {}); }

    // A table's cells have no children, so a valid parent has no rows or columns.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_headers.size()); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
            return m_headers.at(section);
        // Row numbers and the other roles get the base class's answer.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // Builds a whole row at the first cell asked for and serves its other cells and roles from the
    // cache. Only one row is kept, so going back to an earlier row builds it again.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows || !m_cellsOf)
            return {};
        // A view asks for the cells of a row one after another.
        if (index.row() != m_cachedRow) {
            m_cached = m_cellsOf(index.row());
            // Set only after the cells are made: if making them throws, the row does not count as
            // cached.
            m_cachedRow = index.row();
        }
        const bool marked = index.column() == m_cached.marked;
        switch (role) {
        case Qt::DisplayRole:
            return m_cached.texts.value(index.column());
        case Qt::ToolTipRole:
            // The tip repeats the full text of the marked cell, which the column may be too narrow
            // to show.
            return marked ? QVariant(m_cached.texts.value(index.column())) : QVariant();
        case Qt::ForegroundRole:
            return marked && m_cached.colour.isValid() ? QVariant(m_cached.colour) : QVariant();
        default:
            return {};
        }
    }

private:
    QStringList m_headers;
    int m_rows = 0;
    // Reads from the form's m_preview or m_report by reference; it owns neither.
    CellsOf m_cellsOf;
    // The cache is mutable because data() is const. -1 means that no row is cached.
    mutable int m_cachedRow = -1;
    mutable Cells m_cached;
};

// Lays out the window, connects its signals and fills the list of ledger columns. No table is
// loaded yet: openFile has to be called before there is anything to map.
TImportForm::TImportForm(TData &data, MainWindow &window, QWidget *parent)
    : QDialog(parent), m_data(data), m_window(window)
{
    setObjectName(QStringLiteral("ImportForm"));
    setWindowTitle(QStringLiteral("导入设备"));
    // Closing destroys the form, so whoever keeps a pointer to it needs one that notices, such as
    // a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(900, 640);

    auto *layout = new QVBoxLayout(this);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("文件："), this));
    FileName = new QLabel(this);
    FileName->setObjectName(QStringLiteral("FileName"));
    FileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileRow->addWidget(FileName, 1);
    ButtonFile = dialogControls::addRowButton(fileRow, QStringLiteral("ButtonFile"), QStringLiteral("选择文件…"), this);
    layout->addLayout(fileRow);

    auto *sheetRow = new QHBoxLayout;
    auto *sheetLabel = new QLabel(QStringLiteral("工作表或表："), this);
    SheetBox = new QComboBox(this);
    SheetBox->setObjectName(QStringLiteral("SheetBox"));
    SheetBox->setMinimumWidth(200);
    sheetLabel->setBuddy(SheetBox);
    EncodingLabel = new QLabel(this);
    EncodingLabel->setObjectName(QStringLiteral("EncodingLabel"));
    sheetRow->addWidget(sheetLabel);
    sheetRow->addWidget(SheetBox);
    sheetRow->addSpacing(20);
    auto *headerLabel = new QLabel(QStringLiteral("表头所在行："), this);
    HeaderRow = new QSpinBox(this);
    HeaderRow->setObjectName(QStringLiteral("HeaderRow"));
    // Holds a single value until showTable sets the range from the table's size.
    HeaderRow->setRange(1, 1);
    headerLabel->setBuddy(HeaderRow);
    sheetRow->addWidget(headerLabel);
    sheetRow->addWidget(HeaderRow);
    sheetRow->addSpacing(20);
    sheetRow->addWidget(EncodingLabel);
    sheetRow->addStretch(1);
    layout->addLayout(sheetRow);

    Warnings = new QLabel(this);
    Warnings->setObjectName(QStringLiteral("Warnings"));
    Warnings->setWordWrap(true);
    Warnings->hide();
    layout->addWidget(Warnings);

    layout->addWidget(new QLabel(QStringLiteral("各列对应的台账字段（表头是字段名或登记表标签的列已自动对应）："), this));
    MappingTable = new QTableWidget(0, 3, this);
    MappingTable->setObjectName(QStringLiteral("MappingTable"));
    MappingTable->setHorizontalHeaderLabels(
        {QStringLiteral("表格中的列"), QStringLiteral("对应台账字段"), QStringLiteral("第一行内容")});
    MappingTable->horizontalHeader()->setStretchLastSection(true);
    MappingTable->verticalHeader()->hide();
    MappingTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MappingTable->setColumnWidth(0, 200);
    MappingTable->setColumnWidth(1, 260);
    MappingTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    MappingTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 12);
    // The mapping is what the user works on first: a dozen rows of it at least.
    MappingTable->setMinimumHeight(MappingTable->verticalHeader()->defaultSectionSize() * 12
                                   + MappingTable->horizontalHeader()->sizeHint().height());
    // Spare height is shared 3 to 2 between the mapping and the preview.
    layout->addWidget(MappingTable, 3);

    auto *previewRow = new QHBoxLayout;
    ButtonPreview = dialogControls::addRowButton(previewRow, QStringLiteral("ButtonPreview"), QStringLiteral("检查预览"), this);
    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    previewRow->addWidget(Summary, 1);
    layout->addLayout(previewRow);

    m_rows = new TImportRows(this);
    PreviewView = new QTableView(this);
    PreviewView->setObjectName(QStringLiteral("PreviewView"));
    PreviewView->setModel(m_rows);
    PreviewView->verticalHeader()->hide();
    PreviewView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    PreviewView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    PreviewView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PreviewView->setWordWrap(false);
    PreviewView->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(PreviewView, 2);

    auto *buttons = new QHBoxLayout;
    AllOrNothing = new QCheckBox(QStringLiteral("全部无误才导入（有一行不通过就一行也不导入）"), this);
    AllOrNothing->setObjectName(QStringLiteral("AllOrNothing"));
    buttons->addWidget(AllOrNothing);
    ImportNoticed = new QCheckBox(QStringLiteral("也导入有提示的行（注册代码或车辆牌照不是登记表的写法）"), this);
    ImportNoticed->setObjectName(QStringLiteral("ImportNoticed"));
    buttons->addWidget(ImportNoticed);
    buttons->addStretch(1);
    ButtonImport = dialogControls::addRowButton(buttons, QStringLiteral("ButtonImport"), QStringLiteral("导入"), this);
    ButtonReport = dialogControls::addRowButton(buttons, QStringLiteral("ButtonReport"), QStringLiteral("保存报告"), this);
    ButtonClose = dialogControls::addRowButton(buttons, QStringLiteral("ButtonClose"), QStringLiteral("关闭"), this);
    layout->addLayout(buttons);
    // Each button waits for its stage: showMapping enables the preview, showPreview the import,
    // and a finished import the report.
    ButtonImport->setEnabled(false);
    ButtonReport->setEnabled(false);
    ButtonPreview->setEnabled(false);

    connect(ButtonFile, &QPushButton::clicked, this, &TImportForm::ButtonFileClick);
    connect(ButtonPreview, &QPushButton::clicked, this, &TImportForm::ButtonPreviewClick);
    connect(ButtonImport, &QPushButton::clicked, this, &TImportForm::ButtonImportClick);
    connect(ButtonReport, &QPushButton::clicked, this, &TImportForm::ButtonReportClick);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    // m_filling is set while the code itself fills the box. Without the test, clearing it or
    // adding its first entry would run showTable on a half-filled form.
    connect(SheetBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling)
            runAction(this, [this, index] { showTable(index); });
    });
    connect(HeaderRow, &QSpinBox::valueChanged, this, [this] {
        if (!m_filling)
            runAction(this, [this] { showMapping(); });
    });

    // One model serves all the drop-downs, so a file with 50 columns does not hold 50 copies of
    // the list. Entry 0 has to stay the one that imports nothing, since failed look-ups fall back
    // to index 0.
    m_choices = new QStandardItemModel(this);
    m_choices->appendRow(new QStandardItem(notImported));
    for (const schema::Column &column : schema::columns()) {
        // The key column is not offered, so no column of a file can be mapped onto it here.
        if (column.role == schema::Role::Key)
            continue;
        const QString name = QLatin1String(column.name);
        auto *item = new QStandardItem(QStringLiteral("%1（%2）").arg(schema::label(name), name));
        // The column's name goes into UserRole, the role that findData and currentData use by
        // default; the shown text is only for reading.
        item->setData(name, Qt::UserRole);
        m_choices->appendRow(item);
    }
}

QString TImportForm::fileFilter()
{
    return QStringLiteral("可导入的文件 (*.xlsx *.csv *.mdb *.accdb);;Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv);;"
                           "Access 数据库或本程序的台账 (*.mdb *.accdb)");
}

// Empties the form, reads the file into local variables and takes them over only when reading has
// succeeded. If a reader throws on the way, the window stays empty with its preview and import
// buttons disabled.
void TImportForm::openFile(const QString &path)
{
    // A file that cannot be read leaves nothing of the one before it, to be
    // previewed or named again.
    m_path.clear();
    m_tables.clear();
    FileName->clear();
    EncodingLabel->clear();
    m_filling = true;
    SheetBox->clear();
    m_filling = false;
    // The box was cleared with its signal ignored, so the mapping, preview and report of the old
    // file are dropped by this call.
    showTable(-1);

    // Lower case lets “A.XLSX” pass as xlsx. The ending alone chooses the reader, except that
    // Access files are also asked whether they are a ledger.
    const QString suffix = QFileInfo(path).suffix().toLower();
    std::vector<exchange::Table> tables;
    QString encoding;
    if (suffix == QLatin1String("csv")) {
        exchange::CsvTable csv = exchange::readCsv(path);
        encoding = QStringLiteral("文件编码：%1").arg(exchange::encodingName(csv.encoding));
        // The file's name without its last ending stands in the table box: “a.b.csv” gives “a.b”.
        csv.table.name = QFileInfo(path).completeBaseName();
        tables.push_back(std::move(csv.table));
    } else if (suffix == QLatin1String("xlsx")) {
        tables = exchange::readXlsx(path);
    } else if ((suffix == QLatin1String("mdb") || suffix == QLatin1String("accdb")) && exchange::isLedgerFile(path)) {
        // A ledger is tested for first, because the next branch takes every remaining .mdb and
        // .accdb file.
        tables.push_back(exchange::readLedger(path));
    } else if (suffix == QLatin1String("mdb") || suffix == QLatin1String("accdb")) {
        tables = exchange::readMdb(path);
    } else {
        throw AppError(QStringLiteral("不能导入“%1”：只能导入 Excel 工作簿（.xlsx）、CSV 文件（.csv）和 Access 数据库（.mdb、.accdb）。")
                           .arg(exchange::shownPath(path)));
    }
    if (tables.empty())
        throw AppError(QStringLiteral("文件“%1”中没有可导入的工作表或表。").arg(exchange::shownPath(path)));

    // Everything that can refuse the file is behind us, so the form's own fields may change now.
    m_path = path;
    m_tables = std::move(tables);
    FileName->setText(exchange::shownPath(path));
    EncodingLabel->setText(encoding);
    int first = 0;
    m_filling = true;
    SheetBox->clear();
    for (size_t i = 0; i < m_tables.size(); ++i) {
        SheetBox->addItem(m_tables[i].name);
        // An old ledger keeps its devices in `tz`.
        if (m_tables[i].name.compare(QLatin1String("tz"), Qt::CaseInsensitive) == 0)
            first = int(i);
    }
    // addItem has already selected entry 0, so for first = 0 this emits no signal. The explicit
    // showTable below covers that case as well as the others.
    SheetBox->setCurrentIndex(first);
    m_filling = false;
    showTable(first);
}

// Shows the table's warnings and sets the header row to the guessed one, then has showMapping
// rebuild the rest. An index outside m_tables, such as -1, leaves the mapping empty. SheetBox must
// already stand on the same table, since showMapping reads the index from there.
void TImportForm::showTable(int index)
{
    Warnings->clear();
    Warnings->hide();
    MappingTable->setRowCount(0);
    if (index < 0 || size_t(index) >= m_tables.size()) {
        showMapping();
        return;
    }
    const exchange::Table &table = m_tables[size_t(index)];
    Warnings->setText(table.warnings.join(QLatin1Char('\n')));
    Warnings->setVisible(!table.warnings.isEmpty());
    m_filling = true;
    // The headers may stand in one of the first ten rows, or fewer in a short table: 3 rows allow
    // 1 to 4, 50 rows allow 1 to 10. The extra one is there because row 1 is the table's own
    // header line, which is not among table.rows.
    HeaderRow->setRange(1, int(std::min<size_t>(10, table.rows.size() + 1)));
    // The guess counts from 0 and the box from 1. Both calls can emit valueChanged, so m_filling
    // holds the signal back and showMapping runs once, below.
    HeaderRow->setValue(exchange::guessHeaderRow(table) + 1);
    m_filling = false;
    showMapping();
}

// The header row counted from 0, as the exchange functions take it. It is also the index in
// table.rows of the first row of data.
int TImportForm::headerRow() const
{
    return HeaderRow->value() - 1;
}

// Starts the mapping afresh for the chosen table and header row. Preview and report go too, since
// they describe the earlier choice; choices made by hand in the drop-downs are replaced by those
// found from the headers.
void TImportForm::showMapping()
{
    // The view's rows are those of the preview or report: gone first.
    m_rows->clear();
    m_preview.reset();
    m_report.reset();
    Summary->clear();
    ButtonImport->setEnabled(false);
    ButtonReport->setEnabled(false);
    ButtonPreview->setEnabled(false);
    MappingTable->setRowCount(0);
    m_mapped.clear();
    const int index = SheetBox->currentIndex();
    if (index < 0 || size_t(index) >= m_tables.size())
        return;
    const exchange::Table &table = m_tables[size_t(index)];
    const int header = headerRow();
    const QStringList headers = exchange::headerAt(table, header);
    // Columns without a header hold nothing anybody named: none to map.
    for (int c = 0; c < headers.size(); ++c) {
        if (!headers.at(c).trimmed().isEmpty())
            m_mapped.push_back(c);
    }
    const QStringList mapped = exchange::mapByHeader(headers);
    // With the header in row 1 the first data row is rows[0], with it in row 3 rows[2]. A header
    // on the last row leaves no data, and the sample stays empty.
    const QStringList first = size_t(header) < table.rows.size() ? table.rows[size_t(header)] : QStringList();
    MappingTable->setRowCount(int(m_mapped.size()));
    for (int r = 0; r < int(m_mapped.size()); ++r) {
        const int c = m_mapped[size_t(r)];
        MappingTable->setItem(r, 0, new QTableWidgetItem(headers.at(c).left(200)));
        auto *combo = new QComboBox(MappingTable);
        // Named after the file's column, not the table's row: if column 1 has no header, rows 0
        // and 1 hold Mapping0 and Mapping2.
        combo->setObjectName(QStringLiteral("Mapping%1").arg(c));
        combo->setModel(m_choices);
        // findData gives -1 for a header that matched nothing, and max turns that into entry 0,
        // not imported.
        combo->setCurrentIndex(std::max(0, combo->findData(mapped.at(c))));
        // Connected after the first choice is set, so filling the table does not count as a change
        // of mapping.
        connect(combo, &QComboBox::currentIndexChanged, this, &TImportForm::mappingChanged);
        MappingTable->setCellWidget(r, 1, combo);
        // value() rather than at(), because a data row may be shorter than the header row.
        MappingTable->setItem(r, 2, new QTableWidgetItem(first.value(c).left(200)));
    }
    ButtonPreview->setEnabled(true);
    // Rows above the data are not counted: 50 rows with the header in row 3 leave 48. The range of
    // HeaderRow keeps the difference from falling below zero.
    Summary->setText(QStringLiteral("共 %1 行数据。请核对各列的对应，然后按“检查预览”。").arg(table.rows.size() - size_t(header)));
}

// Gives one entry for each column of the header row, not one for each row of MappingTable. With
// headers “A”, “” and “C”, m_mapped is {0, 2}: the second drop-down fills entry 2, and entry 1
// stays empty.
QStringList TImportForm::mapping() const
{
    const int index = SheetBox->currentIndex();
    const qsizetype width = index < 0 || size_t(index) >= m_tables.size()
                                ? 0
                                : exchange::headerAt(m_tables[size_t(index)], headerRow()).size();
    QStringList columns(width, QString());
    for (int r = 0; r < MappingTable->rowCount() && size_t(r) < m_mapped.size(); ++r) {
        const auto *combo = qobject_cast<const QComboBox *>(MappingTable->cellWidget(r, 1));
        if (combo && m_mapped[size_t(r)] < width)
            columns[m_mapped[size_t(r)]] = combo->currentData().toString();
    }
    return columns;
}

// Does what choosing in the drop-down does, so a real change also drops the preview. A source
// column without a header is ignored, and a name not in the list selects not imported.
void TImportForm::setMapping(int sourceColumn, const QString &column)
{
    const auto row = std::find(m_mapped.begin(), m_mapped.end(), sourceColumn);
    if (row == m_mapped.end())
        return;
    auto *combo = qobject_cast<QComboBox *>(MappingTable->cellWidget(int(row - m_mapped.begin()), 1));
    if (combo)
        combo->setCurrentIndex(std::max(0, combo->findData(column)));
}

// Drops the preview but keeps m_report, so the report of an earlier import can still be saved
// although its rows leave the view.
void TImportForm::mappingChanged()
{
    // A preview of another mapping would import what was not checked.
    m_rows->clear();
    m_preview.reset();
    ButtonImport->setEnabled(false);
    Summary->setText(QStringLiteral("对应已改动，请重新“检查预览”。"));
}

QString TImportForm::sourceName() const
{
    const QString file = QFileInfo(m_path).fileName();
    if (m_tables.size() <= 1)
        return file;
    // Messages quote the source in “”: the sheet inside in ‘’.
    return QStringLiteral("%1 的‘%2’").arg(file, SheetBox->currentText());
}

void TImportForm::ButtonFileClick()
{
    runAction(this, [this] {
        const QString path = dialogs().openFileName(this, fileFilter());
        // Cancelling the dialog leaves the open file and its mapping as they are.
        if (!path.isEmpty())
            openFile(path);
    });
}

void TImportForm::ButtonPreviewClick()
{
    runAction(this, [this] {
        const int index = SheetBox->currentIndex();
        if (index < 0 || size_t(index) >= m_tables.size())
            return;
        // Cleared before m_report and m_preview change, because the rows on screen still read from
        // one of them.
        m_rows->clear();
        m_report.reset();
        ButtonReport->setEnabled(false);
        m_preview = exchange::preview(m_data, m_tables[size_t(index)], mapping(), sourceName(), headerRow());
        showPreview();
    });
}

// Needs m_preview to be set. Shows the line number and result of each row, then those of
// shownColumns that the preview contains.
void TImportForm::showPreview()
{
    const exchange::Preview &preview = *m_preview;
    QStringList headers = {QStringLiteral("行号"), QStringLiteral("检查结果")};
    std::vector<int> shown;
    for (const char *name : shownColumns) {
        const int at = int(preview.columns.indexOf(QLatin1String(name)));
        if (at >= 0) {
            shown.push_back(at);
            headers << schema::label(QLatin1String(name));
        }
    }
    // preview is captured by reference and lives in m_preview; shown is a local, so it is copied.
    m_rows->show(headers, int(preview.rows.size()), [&preview, shown](int r) {
        const exchange::PreviewRow &row = preview.rows[size_t(r)];
        TImportRows::Cells cells;
        cells.marked = 1;
        cells.texts << QString::number(row.line)
                    << (!row.problem.isEmpty()  ? row.problem
                        : !row.notice.isEmpty() ? QStringLiteral("提示：%1").arg(row.notice)
                                                : QStringLiteral("可以导入"));
        // A problem outranks a notice for both text and colour. A row with neither is left
        // unmarked.
        if (!row.problem.isEmpty())
            cells.colour = Qt::red;
        else if (!row.notice.isEmpty())
            cells.colour = QColor(0xb0, 0x60, 0x00);
        else
            cells.marked = -1;
        const QStringList values = preview.values(size_t(r));
        // The positions were looked up in preview.columns and index the row's values in the same
        // order. Long values are cut for display only.
        for (const int at : shown)
            cells.texts << values.at(at).left(100);
        return cells;
    });
    PreviewView->setColumnWidth(0, 60);
    PreviewView->setColumnWidth(1, 420);
    // 100 rows with 3 failed and 5 noticed leave 92. Noticed rows are counted apart because they
    // go in only when ImportNoticed is ticked.
    const int good = int(preview.rows.size()) - preview.failed - preview.noticed;
    QString summary = QStringLiteral("共 %1 行：%2 行可以导入，%3 行有问题").arg(preview.rows.size()).arg(good).arg(preview.failed);
    if (preview.noticed > 0)
        summary += QStringLiteral("，%1 行有提示（勾选“也导入有提示的行”才导入）").arg(preview.noticed);
    Summary->setText(summary + QStringLiteral("。"));
    // One row is enough, even one with a problem: which rows go in is decided at the import from
    // the two check boxes.
    ButtonImport->setEnabled(!preview.rows.empty());
}

void TImportForm::ButtonImportClick()
{
    runAction(this, [this] {
        if (!m_preview)
            return;
        // The check boxes are read at this moment, so ticking them after the preview needs no new
        // check.
        m_report = exchange::importRows(m_data, *m_preview, AllOrNothing->isChecked(), ImportNoticed->isChecked());
        ButtonImport->setEnabled(false);
        ButtonReport->setEnabled(true);
        // Has to come before the preview is reset: until then the view's rows still read from it.
        showReport();
        // The preview is spent: importing it again would only meet its own rows.
        m_preview.reset();
        const exchange::ImportReport &report = *m_report;
        const auto done = [this, &report] {
            dialogs().message(this, exchange::reportSummary(report));
        };
        // Nothing was stored, so the device list need not be loaded again.
        if (report.imported == 0) {
            done();
            return;
        }
        // The highest id in the report, or 0 without lines: ids 0, 41 and 42 give 42.
        const qint64 last = report.lines.empty() ? 0 : [&report] {
            qint64 id = 0;
            for (const exchange::ReportLine &line : report.lines)
                id = std::max(id, line.id);
            return id;
        }();
        // The summary appears only when the refresh reports success.
        if (dialogControls::refreshAfterStore(this, last, [this] { m_window.LoadDeviceList(); }))
            done();
    });
}

// Needs m_report to be set. The rows refer to it, so it must not be reset before m_rows is
// cleared.
void TImportForm::showReport()
{
    const exchange::ImportReport &report = *m_report;
    const QStringList headers = exchange::reportHeaders();
    // The last column is marked without a colour, which gives it a tip with the full text and
    // leaves its look unchanged.
    m_rows->show(headers, int(report.lines.size()), [&report, reasonAt = int(headers.size()) - 1](int r) {
        // The reason is often longer than its column.
        return TImportRows::Cells{exchange::reportTexts(report.lines[size_t(r)]), {}, reasonAt};
    });
    Summary->setText(exchange::reportSummary(report));
}

void TImportForm::ButtonReportClick()
{
    runAction(this, [this] {
        if (!m_report)
            return;
        // An empty name means the user cancelled; the report stays and can be saved later.
        const QString target = saveFileNameAsking(this, QStringLiteral("导入报告.csv"),
                                                  QStringLiteral("CSV 文件（逗号分隔） (*.csv)"), QStringLiteral("csv"));
        if (target.isEmpty())
            return;
        exchange::saveReport(*m_report, target);
        dialogs().message(this, QStringLiteral("导入报告已保存。"));
    });
}

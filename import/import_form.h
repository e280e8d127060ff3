#pragma once

#include "import.h"
#include "table.h"

#include <QDialog>
#include <optional>
#include <vector>

class MainWindow;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QStandardItemModel;
class TData;
class TImportRows;

// The import window: a file's sheet or table, its columns mapped onto the
// ledger's, every row checked as the registration form checks it, and the
// rows without a problem stored at once.
class TImportForm : public QDialog
{
    Q_OBJECT

public:
    TImportForm(TData &data, MainWindow &window, QWidget *parent = nullptr);

    // The open dialog's filter of the files that can be imported.
    static QString fileFilter();

    // Reads the file (raising an AppError naming it when it cannot be read
    // as what its name says) and shows its first sheet, or its `tz` table.
    void openFile(const QString &path);
    // The `tz` column each column of the shown table fills, or empty text.
    QStringList mapping() const;
    void setMapping(int sourceColumn, const QString &column);

    void ButtonFileClick();
    void ButtonPreviewClick();
    void ButtonImportClick();
    void ButtonReportClick();

    QLabel *FileName = nullptr;
    QPushButton *ButtonFile = nullptr;
    QComboBox *SheetBox = nullptr;
    QLabel *EncodingLabel = nullptr;
    QSpinBox *HeaderRow = nullptr; // the file's row that holds the headers, from 1
    QLabel *Warnings = nullptr;
    QTableWidget *MappingTable = nullptr;
    QPushButton *ButtonPreview = nullptr;
    QTableView *PreviewView = nullptr;
    QLabel *Summary = nullptr;
    QCheckBox *AllOrNothing = nullptr;
    // Rows whose registration code or plate the form could not have written.
    QCheckBox *ImportNoticed = nullptr;
    QPushButton *ButtonImport = nullptr;
    QPushButton *ButtonReport = nullptr;
    QPushButton *ButtonClose = nullptr;

    const std::optional<exchange::Preview> &currentPreview() const { return m_preview; }
    const std::optional<exchange::ImportReport> &lastReport() const { return m_report; }

private:
    void showTable(int index);
    void showMapping();
    void mappingChanged();
    int headerRow() const;
    void showPreview();
    void showReport();
    QString sourceName() const;

    QString m_path;
    std::vector<exchange::Table> m_tables;
    std::optional<exchange::Preview> m_preview;
    std::optional<exchange::ImportReport> m_report;
    TImportRows *m_rows = nullptr;
    // The `tz` columns to choose from, shared by every column's drop-down.
    QStandardItemModel *m_choices = nullptr;
    // The table's column of each row of MappingTable: only columns with a header are mapped.
    std::vector<int> m_mapped;
    bool m_filling = false;
    TData &m_data;
    MainWindow &m_window;
};

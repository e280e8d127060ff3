#pragma once

#include <QAnyStringView>
#include <QDialog>
#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <functional>

#include "ledger.h"

class QComboBox;
class QDateEdit;
class QKeyEvent;
class MainWindow;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class Record;
class TData;

// The registration form: enters a new device (mode 1) or modifies the
// current one (mode 2). Its controls are named after the columns of `tz`
// they edit; the pages are described with the columns (core/table_tz.h).
class TEditForm : public QDialog
{
    Q_OBJECT

public:
    // Opened by `window`, whose current record a modification loads.
    TEditForm(MainWindow &window, TData &data, QWidget *parent = nullptr);
    ~TEditForm() override;

    // The modes, kept in Tag as the numbers 1 and 2.
    enum Mode { NewDevice = 1, ModifyDevice = 2 };
    // The mode, set after creation, before showing.
    int Tag = 0;

    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();

    void SMGZSChange();
    void SBBZChange();
    void JYDWChange();
    // The digit filter of code blocks 2 to 4: true when the typed character passes.
    bool SBZCDB2KeyPress(const QKeyEvent &event) const;
    void SBZCDB2KeyUp();
    void SBZCDB3KeyUp();
    void Button1Click(); // save
    // Run after the form's checks passed and before the ledger is written:
    // a test makes the ledger fail at that moment.
    std::function<void()> beforeWrite;
    void Button2Click(); // exit without saving
    void OperatorsButtonClick(); // the device's operators (edit_operators.cpp)

    // The control edited under this column or control name, or nullptr.
    QWidget *control(const QString &name) const;
    // The control of that kind made for this column or control name; a name
    // the form has no such control for is the caller's fault and stops the
    // program.
    QLineEdit *edit(QAnyStringView name) const;
    QComboBox *choice(QAnyStringView name) const;
    QDateEdit *date(QAnyStringView name) const;
    QRadioButton *flag(QAnyStringView name) const;
    // The label standing beside a control, without its colon.
    QString caption(const QString &name) const;

    QStringList RegionCodes;
    QStringList CategorySbmCodes;
    QStringList CategoryCodes;
    QStringList VarietyCodes;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QWidget *TabSheet3 = nullptr;
    QWidget *Panel1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QLineEdit *ID = nullptr;
    QPushButton *OperatorsButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    template <class Control> Control *typed(QAnyStringView name) const;
    void connectHandlers();
    void keepTabOnCheckedTrailerFlag();
    void keepWindowFitting();
    void addOperatorsButton();

    // Composition and split of the registration code and the plate number
    // (edit_entry.cpp).
    QString registrationCode() const;
    void showRegistrationCode(const QString &stored);
    // Pasted text passes the digit filter; a whole code (20 digits) or its
    // three typed blocks (16) is spread over blocks 2 to 4.
    void pasteIntoCode(QLineEdit *block, const QString &pasted);
    void showCodeBlockMenu(QLineEdit *block, const QPoint &at);
    QString plateNumber() const;
    // False when the stored text does not begin with the plate prefix: then
    // the whole text is shown.
    bool showPlateNumber(const QString &stored);

    // Lookups (edit_lookups.cpp).
    void loadAreas();
    void loadCategories();

    // Checks of the save button (edit_validation.cpp): false after reporting
    // the first failure.
    bool checkForm();
    QString refusedDateMessage(const QString &name, const QString &typed) const;

    // Saving (edit_save.cpp).
    ledger::DeviceValues formValues() const;
    QString valueOf(const QString &column) const;
    void saveDevice();

    // Loading (edit_load.cpp).
    void loadDevice(const Record &record);
    void loadColumn(const Record &record, const QString &column);
    void noteStored(const QString &column, const QString &stored, const QString &how);

    QHash<QString, QWidget *> m_controls;
    QHash<QString, QString> m_captions;
    // Stored date texts that could not be read as dates, by column: saved
    // back unchanged unless the user sets that date.
    QHash<QString, QString> m_unreadableDates;
    // Other stored texts the form cannot show as they are (a plate without
    // the prefix, a trailer flag other than "是"/"否"), by column: saved back
    // unchanged unless the user changes that field.
    QHash<QString, QString> m_keptTexts;
    // What the load could not show as stored, one line each, for its message.
    QStringList m_loadNotes;
    // The category whose varieties SBBZ offers; -1 for none.
    int m_varietiesOfCategory = -1;
    bool m_shown = false;
    bool m_recordLoaded = false;
    // The row version of the record loaded (on the server), for the save.
    QString m_rowVersion;
    MainWindow &m_window;
    TData &m_data;
};

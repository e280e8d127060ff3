#pragma once

#include "edit_form.h"
#include "test_support.h"
#include "typing.h"

#include <QPointer>
#include <memory>
#include <QVariantMap>

class QComboBox;

// Replaces an edit's text by keys: select all, then type.
void retype(QWidget *edit, const QString &text);
// A key click into whichever widget has the focus.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
QString focusName();

// Chooses an item of a closed drop-down by arrow keys, as the keyboard does:
// each step is the user's choice and runs the change handler.
void chooseItem(QComboBox *dropDown, int index);

// Opens the registration form through the main window's buttons: a new
// device, or the device with this ID (selected, then "设备修改").
QPointer<TEditForm> openNewForm(TestProgram &program);
QPointer<TEditForm> openDevice(TestProgram &program, qint64 id);

// Fills every field the save checks with valid values, through the widgets.
void fillRequiredFields(TEditForm &form);

// A copy of a ledger row with some columns changed, inserted from outside;
// the list is reloaded so it can be opened. Returns its ID.
qint64 insertCopy(TestProgram &program, qint64 sourceId, const QVariantMap &changes);

// While it lives, another connection locks the ledger right after a window
// has stored a row, before the list is refreshed: the refresh fails.
class LockAfterStore
{
public:
    explicit LockAfterStore(TestProgram &program);
    ~LockAfterStore();
    LockAfterStore(const LockAfterStore &) = delete;
    LockAfterStore &operator=(const LockAfterStore &) = delete;
    qint64 storedId() const { return m_storedId; }

private:
    TestProgram &m_program;
    std::unique_ptr<DatabaseReader> m_other;
    qint64 m_storedId = 0;
};

#include "edit_form.h"

#include "data_module.h"
#include "date_picker.h"
#include "date_text.h"
#include "dialogs.h"
#include "form_builder.h"
#include "main_window.h"
#include "next_inspection.h"
#include "program_settings.h"
#include "schema.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setFixedSize(75, 25);
    // Enter in a field must not save the form.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TEditForm::TEditForm(MainWindow &window, TData &data, QWidget *parent)
    : QDialog(parent), m_window(window), m_data(data)
{
    setObjectName(QStringLiteral("EditForm"));
    setWindowTitle(QStringLiteral("场(厂)内专用机动车辆使用登记表"));
    setModal(true);
    buildWindow();
    connectHandlers();
    FormClose();
    FormCreate();
    nextInspection::propose(date(u"JYRQ"), date(u"XCJYRQ"), choice(u"SBBZ"), [this] {
        const int chosen = choice(u"SBBZ")->currentIndex();
        return Tag == NewDevice && chosen >= 0 && chosen < VarietyCodes.size()
                   ? ProgramSettings(m_data).inspectionMonths(VarietyCodes.at(chosen))
                   : 0;
    });
}

TEditForm::~TEditForm()
{
    FormDestroy();
}

void TEditForm::buildWindow()
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    formBuilder::BuiltControls built;
    std::vector<QWidget *> keyboardOrder;
    QWidget **pages[] = {&TabSheet1, &TabSheet2, &TabSheet3};
    int number = 0;
    for (const table::Page &pageEntry : table::tzPages) {
        auto *page = new QWidget(PageControl1);
        page->setObjectName(QString::fromLatin1(pageEntry.name));
        *pages[number] = page;
        ++number;
        PageControl1->addTab(page, QString::fromUtf8(pageEntry.caption));
        const std::vector<QWidget *> order = formBuilder::buildPage(page, table::tz, number, pageEntry, built);
        keyboardOrder.insert(keyboardOrder.end(), order.begin(), order.end());
    }
    m_controls = built.controls;
    m_captions = built.captions;
    addOperatorsButton();

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    Button1 = makeButton(Panel1, QStringLiteral("Button1"), QStringLiteral("保存"));
    Button2 = makeButton(Panel1, QStringLiteral("Button2"), QStringLiteral("退出"));
    auto *bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(16);
    bar->addStretch(1);
    bar->addWidget(Button1);
    bar->addWidget(Button2);
    bar->addStretch(1);

    // The key of the device being modified: never shown, never reached by Tab.
    ID = new QLineEdit(this);
    ID->setObjectName(QStringLiteral("ID"));
    ID->setFocusPolicy(Qt::NoFocus);
    ID->hide();
    m_controls.insert(QStringLiteral("ID"), ID);

    auto *window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addWidget(PageControl1);
    window->addWidget(Panel1);

    // Each page in its own order; the hidden pages' controls are skipped.
    keyboardOrder.push_back(Button1);
    keyboardOrder.push_back(Button2);
    keyboardOrder.push_back(PageControl1);
    for (size_t i = 0; i + 1 < keyboardOrder.size(); ++i)
        setTabOrder(keyboardOrder[i], keyboardOrder[i + 1]);
    edit(u"SBSYDW")->setFocus();

    keepWindowFitting();
}

void TEditForm::keepWindowFitting()
{
    // Fixed size: the designed client area, larger only when a bigger font
    // or a longer drop-down item needs it.
    setFixedSize(QSize(783, 509).expandedTo(minimumSizeHint()));
}

void TEditForm::connectHandlers()
{
    // Picking the category whose varieties are offered already changes
    // nothing: the chosen variety stays.
    connect(choice(u"SMGZS"), &QComboBox::activated, this, [this](int index) {
        if (index != m_varietiesOfCategory)
            runAction(this, [this] { SMGZSChange(); });
    });
    connect(choice(u"SBBZ"), &QComboBox::activated, this, [this] { SBBZChange(); });
    connect(choice(u"JYDW"), &QComboBox::activated, this, [this] { JYDWChange(); });
    for (QLineEdit *block : {edit(u"SBZCDB2"), edit(u"SBZCDB3"), edit(u"SBZCDB4")}) {
        block->installEventFilter(this);
        // Digits only: no input method composes into a code block.
        block->setAttribute(Qt::WA_InputMethodEnabled, false);
        block->setInputMethodHints(Qt::ImhDigitsOnly);
        // Pasting goes through the digit filter (pasteIntoCode); a drop would not.
        block->setAcceptDrops(false);
    }
    connect(flag(u"SBXH1"), &QRadioButton::toggled, this, [this] { keepTabOnCheckedTrailerFlag(); });
    // A stored text the form could not show is saved back until the user
    // changes that field.
    for (QRadioButton *trailer : {flag(u"SBXH1"), flag(u"SBXH2")}) {
        connect(trailer, &QRadioButton::clicked, this, [this] { m_keptTexts.remove(QStringLiteral("SBXH")); });
        connect(trailer, &QRadioButton::toggled, this, [this] { m_keptTexts.remove(QStringLiteral("SBXH")); });
    }
    connect(edit(u"CNCLEDZH"), &QLineEdit::textEdited, this,
            [this] { m_keptTexts.remove(QStringLiteral("CNCLEDZH")); });
    keepTabOnCheckedTrailerFlag();
    for (const schema::Column &column : schema::columns()) {
        if (column.role != schema::Role::PickerDate)
            continue;
        const QString name = QString::fromLatin1(column.name);
        auto *picker = qobject_cast<DatePicker *>(control(name));
        // Once the user sets a date, the picker's date is what is saved.
        connect(picker, &QDateEdit::dateChanged, this, [this, name] { m_unreadableDates.remove(name); });
        connect(picker, &DatePicker::dateTyped, this, [this, name] { m_unreadableDates.remove(name); });
        // Told once the focus has settled in the next field.
        connect(picker, &DatePicker::typedTextRefused, this,
                [this, name](const QString &typed) { dialogs().message(this, refusedDateMessage(name, typed)); },
                Qt::QueuedConnection);
    }
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TEditForm::keepTabOnCheckedTrailerFlag()
{
    // The Tab key reaches the checked one of the pair, whoever checked it.
    for (QRadioButton *trailer : {flag(u"SBXH1"), flag(u"SBXH2")})
        trailer->setFocusPolicy(trailer->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

QString TEditForm::refusedDateMessage(const QString &name, const QString &typed) const
{
    const auto *picker = qobject_cast<const DatePicker *>(control(name));
    return QStringLiteral("%1：输入的“%2”不是日期，没有采用，%3。\n请按“年/月/日”输入，例如 2019/3/15，"
                          "或从日历中选择。")
        .arg(caption(name), typed, picker->dateStill());
}

QWidget *TEditForm::control(const QString &name) const
{
    return m_controls.value(name);
}

template <class Control> Control *TEditForm::typed(QAnyStringView name) const
{
    auto *found = qobject_cast<Control *>(m_controls.value(name.toString()));
    if (!found)
        qFatal("TEditForm has no %s named %s", Control::staticMetaObject.className(), qPrintable(name.toString()));
    return found;
}

QLineEdit *TEditForm::edit(QAnyStringView name) const
{
    return typed<QLineEdit>(name);
}

QComboBox *TEditForm::choice(QAnyStringView name) const
{
    return typed<QComboBox>(name);
}

QDateEdit *TEditForm::date(QAnyStringView name) const
{
    return typed<QDateEdit>(name);
}

QRadioButton *TEditForm::flag(QAnyStringView name) const
{
    return typed<QRadioButton>(name);
}

QString TEditForm::caption(const QString &name) const
{
    return m_captions.value(name, name);
}

void TEditForm::FormCreate()
{
    RegionCodes.clear();
    CategorySbmCodes.clear();
    CategoryCodes.clear();
    VarietyCodes.clear();
    const QDate today = QDate::currentDate();
    // A picker without an opening date of its own opens at today.
    for (const schema::Column &column : schema::columns()) {
        if (column.role == schema::Role::PickerDate && !*column.form.text)
            date(QLatin1String(column.name))->setDate(today);
    }
    // A failed lookup is shown; the form opens with what was read before it.
    runAction(this, [this] {
        loadAreas();
        loadCategories();
    });
}

void TEditForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
}

void TEditForm::FormShow()
{
    if (Tag != 2)
        return;
    runAction(this, [this] { loadDevice(m_window.currentRecord()); });
}

void TEditForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TEditForm::FormClose()
{
    // Every close frees the form (Qt closes a dialog on several paths, not
    // all of them through closeEvent, so this holds from creation on).
    setAttribute(Qt::WA_DeleteOnClose);
}

void TEditForm::FormDestroy()
{
    RegionCodes.clear();
    CategorySbmCodes.clear();
    CategoryCodes.clear();
    VarietyCodes.clear();
}

void TEditForm::keyPressEvent(QKeyEvent *event)
{
    // Escape would throw away everything typed; the form closes only by
    // "退出", the close box or a save.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TEditForm::eventFilter(QObject *watched, QEvent *event)
{
    QLineEdit *const second = edit(u"SBZCDB2");
    QLineEdit *const third = edit(u"SBZCDB3");
    if (watched == second || watched == third || watched == edit(u"SBZCDB4")) {
        auto *block = static_cast<QLineEdit *>(watched);
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
            pasteIntoCode(block, QGuiApplication::clipboard()->text());
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            showCodeBlockMenu(block, static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton) {
            if (QGuiApplication::clipboard()->supportsSelection())
                pasteIntoCode(block, QGuiApplication::clipboard()->text(QClipboard::Selection));
            return true;
        }
        if (event->type() == QEvent::KeyPress && !SBZCDB2KeyPress(*static_cast<QKeyEvent *>(event)))
            return true;
        if (event->type() == QEvent::KeyRelease) {
            if (watched == second)
                SBZCDB2KeyUp();
            else if (watched == third)
                SBZCDB3KeyUp();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TEditForm::Button2Click()
{
    close();
}

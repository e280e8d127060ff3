/*
 * Builds the settings window of the scan-to-check service and drives the service process from it.
 * The constructor lays out the controls, fills them from the stored settings and only then
 * connects the signals. Saving and starting both go through store(), which checks the entries
 * before writing them. The process reports back through stateChanged, and showState turns its
 * state into the status text, the QR code and the enabled buttons. The process belongs to the
 * caller and can outlive the window, so the window reads the current state when it opens.
 */
#include "check_service_form.h"

#include "app_error.h"
#include "check_service_process.h"
#include "data_module.h"
#include "dialect.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "labels.h"
#include "paths.h"
#include "program_settings.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The parent owns the edit, and the object name lets it be found from outside, as by a test or
// style sheet.
QLineEdit *makeEdit(QWidget *parent, const QString &name, int maxLength)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    return edit;
}

QSpinBox *makeSpin(QWidget *parent, const QString &name, int lowest, int highest, const QString &suffix)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(lowest, highest);
    spin->setSuffix(suffix);
    return spin;
}

// A phone on the unit's network reaches an address other than this computer's own.
bool beyondThisComputer(const QString &listen)
{
    const QString host = listen.left(listen.lastIndexOf(QLatin1Char(':')));
    return !host.startsWith(QLatin1String("127.")) && host != QLatin1String("[::1]");
}

QPixmap qrPixmap(const QString &address)
{
    int modules = 0;
    // The path is in units of one module, and the call also sets how many modules a side has. The
    // painter's scale turns units into pixels: 25 modules give an image of 100 by 100.
    const QPainterPath path = labels::qrCode(address, &modules);
    constexpr int pixelsPerModule = 4;
    QImage image(modules * pixelsPerModule, modules * pixelsPerModule, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the path covers only the dark modules.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(pixelsPerModule, pixelsPerModule);
    painter.fillPath(path, Qt::black);
    // Painting must be finished before the image is turned into a pixmap.
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

TCheckServiceForm::TCheckServiceForm(TData &data, CheckServiceProcess &service, QWidget *parent)
    : QDialog(parent), m_data(data), m_service(service)
{
    setObjectName(QStringLiteral("CheckServiceForm"));
    setWindowTitle(QStringLiteral("扫码点检服务"));
    // Closing deletes the form, so it must be created with new and not be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setMinimumWidth(600);

    auto *addresses = new QGroupBox(QStringLiteral("地址"), this);
    BaseAddressEdit = makeEdit(addresses, QStringLiteral("BaseAddressEdit"), 200);
    BaseAddressEdit->setPlaceholderText(QStringLiteral("如 http://192.168.1.10:8088"));
    ListenEdit = makeEdit(addresses, QStringLiteral("ListenEdit"), 60);
    CertificateEdit = makeEdit(addresses, QStringLiteral("CertificateEdit"), 1000);
    KeyEdit = makeEdit(addresses, QStringLiteral("KeyEdit"), 1000);
    QPushButton *certificateBrowse = dialogControls::makeButton(addresses, QStringLiteral("CertificateBrowse"), QStringLiteral("浏览..."));
    QPushButton *keyBrowse = dialogControls::makeButton(addresses, QStringLiteral("KeyBrowse"), QStringLiteral("浏览..."));
    auto *certificateRow = new QHBoxLayout;
    certificateRow->addWidget(CertificateEdit, 1);
    certificateRow->addWidget(certificateBrowse);
    auto *keyRow = new QHBoxLayout;
    keyRow->addWidget(KeyEdit, 1);
    keyRow->addWidget(keyBrowse);
    auto *addressForm = new QFormLayout(addresses);
    addressForm->addRow(QStringLiteral("标签的基础地址(&B)："), BaseAddressEdit);
    addressForm->addRow(QStringLiteral("本机监听地址(&L)："), ListenEdit);
    addressForm->addRow(QStringLiteral("TLS 证书(&C)："), certificateRow);
    addressForm->addRow(QStringLiteral("TLS 私钥(&K)："), keyRow);
    Warning = new QLabel(addresses);
    Warning->setObjectName(QStringLiteral("Warning"));
    Warning->setWordWrap(true);
    Warning->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    // Room for the warning whether shown or not: the window keeps its size.
    Warning->setMinimumHeight(Warning->fontMetrics().lineSpacing() * 2 + 8);
    addressForm->addRow(Warning);

    auto *labelBox = new QGroupBox(QStringLiteral("标签"), this);
    // The two radio buttons exclude each other because they share the parent labelBox, though they
    // sit in different rows. Giving one another parent would let both be checked.
    GridLayoutButton = new QRadioButton(QStringLiteral("A4 纸排列(&G)"), labelBox);
    GridLayoutButton->setObjectName(QStringLiteral("GridLayoutButton"));
    OnePerPageButton = new QRadioButton(QStringLiteral("每页一张(&O)"), labelBox);
    OnePerPageButton->setObjectName(QStringLiteral("OnePerPageButton"));
    ColumnsSpin = makeSpin(labelBox, QStringLiteral("ColumnsSpin"), 1, 20, QStringLiteral(" 列"));
    RowsSpin = makeSpin(labelBox, QStringLiteral("RowsSpin"), 1, 40, QStringLiteral(" 行"));
    WidthSpin = makeSpin(labelBox, QStringLiteral("WidthSpin"), 20, 300, QStringLiteral(" 毫米"));
    HeightSpin = makeSpin(labelBox, QStringLiteral("HeightSpin"), 20, 300, QStringLiteral(" 毫米"));
    auto *labelGrid = new QFormLayout(labelBox);
    auto *gridRow = new QHBoxLayout;
    gridRow->addWidget(GridLayoutButton);
    gridRow->addWidget(ColumnsSpin);
    gridRow->addWidget(new QLabel(QStringLiteral("×"), labelBox));
    gridRow->addWidget(RowsSpin);
    gridRow->addStretch(1);
    auto *pageRow = new QHBoxLayout;
    pageRow->addWidget(OnePerPageButton);
    pageRow->addWidget(new QLabel(QStringLiteral("宽"), labelBox));
    pageRow->addWidget(WidthSpin);
    pageRow->addWidget(new QLabel(QStringLiteral("高"), labelBox));
    pageRow->addWidget(HeightSpin);
    pageRow->addStretch(1);
    labelGrid->addRow(gridRow);
    labelGrid->addRow(pageRow);

    auto *serviceBox = new QGroupBox(QStringLiteral("本机的扫码点检服务"), this);
    StatusLabel = new QLabel(serviceBox);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    // Lets the user select and copy the address or the failure text.
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QrCode = new QLabel(serviceBox);
    QrCode->setObjectName(QStringLiteral("QrCode"));
    // A fixed size keeps the layout still when the code is cleared or drawn.
    QrCode->setFixedSize(140, 140);
    QrCode->setAlignment(Qt::AlignCenter);
    StartButton = dialogControls::makeButton(serviceBox, QStringLiteral("StartButton"), QStringLiteral("启动(&S)"));
    StopButton = dialogControls::makeButton(serviceBox, QStringLiteral("StopButton"), QStringLiteral("停止(&T)"));
    auto *serviceButtons = new QVBoxLayout;
    serviceButtons->addWidget(StartButton);
    serviceButtons->addWidget(StopButton);
    serviceButtons->addStretch(1);
    auto *serviceRow = new QHBoxLayout(serviceBox);
    serviceRow->addWidget(StatusLabel, 1);
    serviceRow->addWidget(QrCode);
    serviceRow->addLayout(serviceButtons);

    SaveButton = dialogControls::makeButton(this, QStringLiteral("SaveButton"), QStringLiteral("保存"));
    // Enter in an edit then saves.
    SaveButton->setDefault(true);
    CloseButton = dialogControls::makeButton(this, QStringLiteral("CloseButton"), QStringLiteral("关闭"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SaveButton);
    buttons->addWidget(CloseButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(addresses);
    layout->addWidget(labelBox);
    layout->addWidget(serviceBox);
    layout->addLayout(buttons);

    // Follows the rows on screen: each browse button comes right after its own edit, although both
    // were created after the edits.
    dialogControls::setKeyboardOrder({BaseAddressEdit, ListenEdit, CertificateEdit, certificateBrowse, KeyEdit, keyBrowse, GridLayoutButton,
                 ColumnsSpin, RowsSpin, OnePerPageButton, WidthSpin, HeightSpin, StartButton, StopButton, SaveButton,
                 CloseButton});

    // Filled in before the signals are connected, so setting the texts does not run showWarning on
    // a half-filled form; it is called once at the end instead.
    const ProgramSettings settings(m_data);
    BaseAddressEdit->setText(settings.checkBaseAddress());
    const ProgramSettings::CheckService local = settings.checkService();
    ListenEdit->setText(local.listen);
    CertificateEdit->setText(local.certificate);
    KeyEdit->setText(local.key);
    const ProgramSettings::LabelLayout labels = settings.labelLayout();
    (labels.onePerPage ? OnePerPageButton : GridLayoutButton)->setChecked(true);
    // A spin box pulls a value into its range: 25 stored columns would show as 20, and saving
    // would then store 20.
    ColumnsSpin->setValue(labels.columns);
    RowsSpin->setValue(labels.rows);
    WidthSpin->setValue(labels.widthMm);
    HeightSpin->setValue(labels.heightMm);

    // Copied into both connections, so it may outlive the constructor. An empty path means no file
    // was chosen, and the edit keeps its text.
    const auto browse = [this](QLineEdit *edit) {
        const QString path = dialogs().openFileName(this, QStringLiteral("PEM 文件 (*.pem *.crt *.key);;所有文件 (*)"));
        if (!path.isEmpty())
            edit->setText(path);
    };
    connect(certificateBrowse, &QPushButton::clicked, this, [browse, this] { browse(CertificateEdit); });
    connect(keyBrowse, &QPushButton::clicked, this, [browse, this] { browse(KeyEdit); });
    // These are the two fields showWarning reads; the key has no part in the warning.
    for (QLineEdit *edit : {ListenEdit, CertificateEdit})
        connect(edit, &QLineEdit::textChanged, this, &TCheckServiceForm::showWarning);
    connect(SaveButton, &QPushButton::clicked, this, &TCheckServiceForm::SaveButtonClick);
    connect(StartButton, &QPushButton::clicked, this, &TCheckServiceForm::StartButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TCheckServiceForm::StopButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    // Having this form as receiver ends the connection when the form is deleted, while the service
    // goes on.
    connect(&m_service, &CheckServiceProcess::stateChanged, this, &TCheckServiceForm::showState);
    // The signals only tell of later changes, so the first display is made by hand; the service
    // may already be running from an earlier opening.
    showWarning();
    showState();
}

// Writes the window's entries to the settings. It shows no errors itself: both callers run it
// inside runAction, and an exception keeps the steps after it from running.
void TCheckServiceForm::store()
{
    // Nothing is stored unless everything can be.
    const ProgramSettings::CheckService local{ListenEdit->text(), CertificateEdit->text(), KeyEdit->text()};
    // Must stay before the first setter: an exception here leaves the base address and the label
    // layout unchanged too.
    ProgramSettings::requireUsable(local);
    ProgramSettings settings(m_data);
    settings.setCheckBaseAddress(BaseAddressEdit->text());
    settings.setCheckService(local);
    settings.setLabelLayout({OnePerPageButton->isChecked(), ColumnsSpin->value(), RowsSpin->value(), WidthSpin->value(),
                             HeightSpin->value()});
}

void TCheckServiceForm::SaveButtonClick()
{
    // Closes only if the action succeeded, so refused entries stay in the window to be corrected.
    if (runAction(this, [this] { store(); }))
        close();
}

void TCheckServiceForm::StartButtonClick()
{
    runAction(this, [this] {
        // Whether the driver keeps backup files serves here as the test for a ledger held in a
        // local file. It comes before store(), so a refused start saves nothing.
        if (!m_data.driver().keepsBackupFiles())
            throw AppError(QStringLiteral("台账在服务器上：扫码点检服务在台账服务器旁运行（见说明中的 systemd 单元），"
                                          "不由本程序启动。"));
        store();
        // Read back from the settings, so the service gets the values as stored, not as typed.
        const ProgramSettings::CheckService local = ProgramSettings(m_data).checkService();
        // The program folder rather than its ledger file: the service then
        // reads this program's user settings too, as luting does.
        QStringList arguments{QStringLiteral("--ledger"), paths::programFolder(), QStringLiteral("--listen"), local.listen};
        // The key goes only together with a certificate; without one neither option is passed.
        if (!local.certificate.isEmpty())
            arguments << QStringLiteral("--certificate") << local.certificate << QStringLiteral("--key") << local.key;
        // Returns without waiting for the service to accept requests. Success or failure arrives
        // later through stateChanged.
        m_service.start(arguments);
    });
}

void TCheckServiceForm::StopButtonClick()
{
    // Blocks until the process has ended or the waits run out; the window is updated by
    // stateChanged, not here.
    runAction(this, [this] { m_service.stop(); });
}

void TCheckServiceForm::showWarning()
{
    const bool open = beyondThisComputer(ListenEdit->text().trimmed()) && CertificateEdit->text().trimmed().isEmpty();
    Warning->setText(open ? QStringLiteral("警告：服务在本机以外可达而未使用 TLS，网络中的人可截取点检的内容。请设置证书和私钥。")
                          : QString());
}

// Redraws the service box from the process's current state. It runs once from the constructor and
// then on each stateChanged, and keeps only m_wasStarting between calls.
void TCheckServiceForm::showState()
{
    const CheckServiceProcess::State state = m_service.state();
    StartButton->setEnabled(state == CheckServiceProcess::State::Stopped);
    // Enabled while starting as well, so a start that hangs can be ended.
    StopButton->setEnabled(state != CheckServiceProcess::State::Stopped);
    // Cleared first, so a code from an earlier run does not stay when the service is not running
    // or no new code can be drawn.
    QrCode->clear();
    if (state == CheckServiceProcess::State::Running) {
        // The phones reach it at the labels' base address, which may differ
        // from where it listens (every address of this computer, a router).
        const QString base = ProgramSettings(m_data).checkBaseAddress();
        const QString reached = base.isEmpty() ? m_service.address() : base;
        StatusLabel->setText(base.isEmpty() ? QStringLiteral("运行中：%1").arg(m_service.address())
                                            : QStringLiteral("运行中：%1\n手机访问：%2").arg(m_service.address(), base));
        // The status text is already set, so a failure to draw the code does not take it away.
        runAction(this, [this, reached] { QrCode->setPixmap(qrPixmap(reached)); });
    } else if (state == CheckServiceProcess::State::Starting) {
        StatusLabel->setText(QStringLiteral("正在启动..."));
    } else {
        // The end of the text is kept, as the last lines of output usually tell why a program
        // ended.
        StatusLabel->setText(m_service.failure().isEmpty() ? QStringLiteral("未启动")
                                                           : QStringLiteral("未启动。上次：%1").arg(m_service.failure().right(300)));
    }
    // True only on the step from Starting to Stopped with a failure text. A service that ends
    // after running is shown in the label alone, and so is an old failure when the window opens,
    // because m_wasStarting begins false.
    const bool failed = m_wasStarting && state == CheckServiceProcess::State::Stopped && !m_service.failure().isEmpty();
    // Updated before the dialog opens, so a state change arriving while it is shown is compared
    // with the current state and does not report the same failure again.
    m_wasStarting = state == CheckServiceProcess::State::Starting;
    if (failed)
        dialogs().error(this, QStringLiteral("扫码点检服务没有启动：\n") + m_service.failure());
}

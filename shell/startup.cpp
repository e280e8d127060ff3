/*
 * Gives the application its name, which message boxes use as caption, and sets its font and
 * Chinese button texts.
 */
#include "startup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

QString applicationName()
{
    return QStringLiteral("鹭汀");
}

void initialiseApplication(QApplication &application)
{
    QApplication::setApplicationName(applicationName());

    QFont font(QStringLiteral("宋体"));
    // Qt tries the families in order, so the later ones serve systems without the first.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(13);
    QApplication::setFont(font);

    // The standard buttons and dialogs speak Chinese (是/否, 确定).
    auto *translator = new QTranslator(&application);
    // If the translation cannot be loaded, the program still starts, with Qt's untranslated button
    // texts.
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

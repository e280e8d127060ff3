// Builds a database file of the program from its text sources: table `tz`
// from the column catalogue, then each SQL script given, in order. A file
// built with scripts is a ledger: the migrations then bring it to the
// program's schema version (or to the one given), as they would a user's.
// Without scripts it is the export template, table tz alone.
#include "app_error.h"
#include "data_module.h"
#include "migrations.h"
#include "schema.h"

#include <QFile>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace {

bool run(sqlite3 *db, const QByteArray &sql, const char *source)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "luting-mkdb: %s: %s\n", source, message ? message : "error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: luting-mkdb [--version N] OUTPUT.mdb [SCRIPT.sql ...]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    int first = 1;
    int version = migrations::latestVersion();
    if (argc > 2 && std::strcmp(argv[1], "--version") == 0) {
        bool ok = false;
        version = QString::fromLocal8Bit(argv[2]).toInt(&ok);
        if (!ok || version < 0 || version > migrations::latestVersion())
            return usage();
        first = 3;
    }
    if (argc <= first)
        return usage();
    const QString output = QString::fromLocal8Bit(argv[first]);
    const QString partial = output + QStringLiteral(".part");
    QFile::remove(partial);

    sqlite3 *db = nullptr;
    try {
        db = ledgerFile::openHandle(partial, ledgerFile::Mode::Create, ledgerFile::Role::Own).release();
    } catch (const AppError &) {
        std::fprintf(stderr, "luting-mkdb: cannot create %s\n", argv[first]);
        return 1;
    }
    bool ok = run(db, "pragma journal_mode=delete; begin", "setup")
              && run(db, schema::createTzStatement().toUtf8(), "table tz");
    for (int i = first + 1; ok && i < argc; ++i) {
        QFile script(QString::fromLocal8Bit(argv[i]));
        if (!script.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "luting-mkdb: cannot read %s\n", argv[i]);
            ok = false;
            break;
        }
        ok = run(db, script.readAll(), argv[i]);
    }
    ok = ok && run(db, "commit", "commit");
    if (ok && argc > first + 1) {
        try {
            migrations::upgrade(db, version);
        } catch (const AppError &error) {
            std::fprintf(stderr, "luting-mkdb: %s\n", error.what());
            ok = false;
        }
    }
    sqlite3_close(db);
    // Only a complete file takes the output's name.
    if (!ok || (QFile::exists(output) && !QFile::remove(output)) || !QFile::rename(partial, output)) {
        QFile::remove(partial);
        return 1;
    }
    return 0;
}

// Builds a database file of the program from its text sources: table `tz`
// from the column catalogue, then each SQL script given, in order.
#include "schema.h"

#include <QFile>
#include <QTextStream>
#include <sqlite3.h>

#include <cstdio>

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

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: luting-mkdb OUTPUT.mdb [SCRIPT.sql ...]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString partial = output + QStringLiteral(".part");
    QFile::remove(partial);

    sqlite3 *db = nullptr;
    if (sqlite3_open(partial.toUtf8().constData(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "luting-mkdb: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = run(db, "pragma journal_mode=delete; begin", "setup")
              && run(db, schema::createTzStatement().toUtf8(), "table tz");
    for (int i = 2; ok && i < argc; ++i) {
        QFile script(QString::fromLocal8Bit(argv[i]));
        if (!script.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "luting-mkdb: cannot read %s\n", argv[i]);
            ok = false;
            break;
        }
        ok = run(db, script.readAll(), argv[i]);
    }
    ok = ok && run(db, "commit", "commit");
    sqlite3_close(db);
    // Only a complete file takes the output's name.
    if (!ok || (QFile::exists(output) && !QFile::remove(output)) || !QFile::rename(partial, output)) {
        QFile::remove(partial);
        return 1;
    }
    return 0;
}
